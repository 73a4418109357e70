#include "editor/GlimmerhainEditor.h"

#include "processor/GlimmerhainProcessor.h"

GlimmerhainEditor::GlimmerhainEditor(GlimmerhainProcessor& p)
    : juce::AudioProcessorEditor(p), processorRef(p), generic(p)
{
    addAndMakeVisible(generic);
    setResizable(true, true);
    setSize(1100, 760);
}

GlimmerhainEditor::~GlimmerhainEditor() = default;

void GlimmerhainEditor::paint(juce::Graphics& g) { g.fillAll(juce::Colours::black); }
void GlimmerhainEditor::resized() { generic.setBounds(getLocalBounds()); }
