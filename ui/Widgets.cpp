#include "ui/Widgets.h"

#include "ui/VarnelLookAndFeel.h"

namespace ui
{
//==============================================================================
Knob::Knob(const juce::String& name, const juce::String& tooltip)
{
    slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 88, 18);
    slider.setTooltip(tooltip);
    // Angles run clockwise from twelve o'clock: 225 to 495 degrees, a 270 degree sweep with the
    // gap at the bottom. The final true stops the drag at both ends instead of wrapping.
    slider.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f,
                               juce::MathConstants<float>::pi * 2.75f, true);
    addAndMakeVisible(slider);

    label.setText(name, juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centred);
    label.setFont(varnel::font(12.5f, varnel::bold));
    label.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(label);
}

Knob::~Knob()
{
    attachment.reset();
}

void Knob::attach(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID)
{
    attachment.reset();
    // A misspelt ID would leave a control that moves nothing: loud in debug builds, unbound in
    // a release (the editor test checks every control's binding).
    jassert(state.getParameter(parameterID) != nullptr);
    if (state.getParameter(parameterID) == nullptr)
        return;
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, parameterID, slider);
}

void Knob::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // A height below 16 goes wholly to the label, so the slider's height reaches 0 but never turns
    // negative.
    const int lh = juce::jmin(h, 16);
    label.setBounds(0, 0, w, lh);
    slider.setBounds(0, lh, w, h - lh);
}

//==============================================================================
Segmented::Segmented(juce::RangedAudioParameter& parameter, const juce::StringArray& labels)
{
    const auto texts = labels.isEmpty() ? parameter.getAllValueStrings() : labels;
    const int n = texts.size();

    // An integer parameter may start above 0. With a range of 1 to 4, button 0 sends 1, and a
    // value of 3 lights button 2.
    int offset = 0;
    if (dynamic_cast<juce::AudioParameterInt*>(&parameter) != nullptr)
        offset = juce::roundToInt(parameter.getNormalisableRange().start);

    attachment = std::make_unique<juce::ParameterAttachment>(
        parameter,
        [this, offset](float value)
        {
            const int lit = juce::roundToInt(value) - offset;
            // Setting the state silently keeps this update from firing onClick and writing back to
            // the parameter. A value without a button leaves all unlit.
            for (size_t i = 0; i < buttons.size(); ++i)
                buttons[i]->setToggleState(static_cast<int>(i) == lit, juce::dontSendNotification);
        },
        nullptr);

    for (int i = 0; i < n; ++i)
    {
        auto button = std::make_unique<juce::TextButton>(texts[i]);
        int edges = 0;
        if (i > 0)
            edges |= juce::Button::ConnectedOnLeft;
        if (i < n - 1)
            edges |= juce::Button::ConnectedOnRight;
        button->setConnectedEdges(edges);
        // A click only writes the parameter, as one complete gesture for the host; the callback
        // above then moves the light.
        button->onClick = [this, value = offset + i]
        {
            attachment->setValueAsCompleteGesture(static_cast<float>(value));
        };
        addAndMakeVisible(*button);
        buttons.push_back(std::move(button));
    }

    // Must follow the loop, since the callback can only light buttons that already exist.
    attachment->sendInitialUpdate();
}

Segmented::~Segmented()
{
    attachment.reset();
}

void Segmented::resized()
{
    const int n = static_cast<int>(buttons.size());
    if (n == 0)
        return;

    const int w = getWidth();
    const int h = getHeight();
    for (int i = 0; i < n; ++i)
    {
        // Taking both edges from the full width spreads the rounding without gaps: 100 px over 3
        // buttons gives widths 33, 33 and 34.
        const int x = w * i / n;
        buttons[static_cast<size_t>(i)]->setBounds(x, 0, w * (i + 1) / n - x, h);
    }
}

//==============================================================================
Choice::Choice(const juce::String& name, const juce::String& tooltip)
{
    label.setText(name, juce::dontSendNotification);
    label.setFont(varnel::font(12.5f, varnel::bold));
    label.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(label);

    combo.setTooltip(tooltip);
    addAndMakeVisible(combo);
}

Choice::~Choice()
{
    attachment.reset();
}

void Choice::attach(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID)
{
    attachment.reset();
    auto* parameter = state.getParameter(parameterID);
    jassert(parameter != nullptr);   // as for the knob
    if (parameter == nullptr)
        return;

    if (combo.getNumItems() == 0)
        combo.addItemList(parameter->getAllValueStrings(), 1);

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(state, parameterID, combo);
}

void Choice::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (labelWidth >= 1)
    {
        // The label takes the space first: at width 50 and labelWidth 70 the combo box gets 0.
        const int c = juce::jmin(w, labelWidth);
        label.setBounds(0, 0, c, h);
        combo.setBounds(c, 0, w - c, h);
    }
    else
    {
        combo.setBounds(0, 0, w, h);
    }
}
}
