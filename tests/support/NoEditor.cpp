// Headless processor tests link this instead of the editor library.
#include "processor/GlimmerhainProcessor.h"

juce::AudioProcessorEditor* GlimmerhainProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}
