#include "processor/GlimmerhainProcessor.h"

GlimmerhainProcessor::GlimmerhainProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

GlimmerhainProcessor::~GlimmerhainProcessor() = default;
