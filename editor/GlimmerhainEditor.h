#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class GlimmerhainProcessor;

class GlimmerhainEditor : public juce::AudioProcessorEditor
{
public:
    explicit GlimmerhainEditor(GlimmerhainProcessor& processor);
    ~GlimmerhainEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    GlimmerhainProcessor& processorRef;
    juce::GenericAudioProcessorEditor generic;
};
