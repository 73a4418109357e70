/*
 * Gives JUCE's plugin wrapper a new processor per call, owned by the caller.
 */
#include "processor/GlimmerhainProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GlimmerhainProcessor();
}
