// The processor's editor factory lives apart from the processor library, so that headless
// processor tests link without any UI; the plug-in and the editor tests link this object.
#include "editor/GlimmerhainEditor.h"
#include "processor/GlimmerhainProcessor.h"

juce::AudioProcessorEditor* GlimmerhainProcessor::createEditor()
{
    return new GlimmerhainEditor(*this);
}
