#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace ui
{
    // A rotary control with its name above and its value below, bound to one parameter.
    class Knob : public juce::Component
    {
    public:
        Knob(const juce::String& name, const juce::String& tooltip);
        ~Knob() override;

        // Binds the knob to another parameter; the old binding is gone before the new one exists.
        // An ID the tree does not hold asserts, and leaves the knob unbound in a release build.
        void attach(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID);

        void resized() override;

        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Knob)
    };

    // A row of joined buttons, one per choice; the lit button always follows the parameter.
    class Segmented : public juce::Component
    {
    public:
        Segmented(juce::RangedAudioParameter& parameter, const juce::StringArray& labels);
        ~Segmented() override;

        void resized() override;

        std::vector<std::unique_ptr<juce::TextButton>> buttons;
        std::unique_ptr<juce::ParameterAttachment> attachment;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Segmented)
    };

    // A name and a combo box side by side, bound to one choice parameter.
    class Choice : public juce::Component
    {
    public:
        Choice(const juce::String& name, const juce::String& tooltip);
        ~Choice() override;

        // Fills the box with the parameter's texts unless its owner filled it, then binds it.
        void attach(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID);

        void resized() override;

        juce::Label label;
        juce::ComboBox combo;
        int labelWidth = 70;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Choice)
    };
}
