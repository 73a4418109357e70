#pragma once

#include "ui/Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The one appearance of the whole UI: dark blue, warm orange accents, one typeface.
namespace varnel
{
    // Outline of cards, combo boxes and knobs at rest.
    inline const juce::Colour cardLine2 { 0xff2f5f9e };
    // Hover and selection accent.
    inline const juce::Colour softBlue { 0xff2aa7ff };
    // Secondary text; pointer of a disabled knob.
    inline const juce::Colour cardText { 0xffa9bbd6 };

    // Text styles of font(): bit 0 bold, 2 and above italic.
    enum FontStyle : int
    {
        regular = 0,
        bold = 1,
        italic = 2,
        boldItalic = 3
    };

    // The family every text is set in: "Avenir Next" on macOS, the embedded Lato elsewhere.
    const juce::String& fontFamily();

    // Style name that font() asks for: "Regular", "Bold", "Italic" or "Bold Italic".
    juce::String styleName(int style);

    // The one font factory of all painting code.
    juce::Font font(float height, int style);
}

namespace ui
{
    // Section caption: caption blue, 11.5 bold with wide spacing, always centred-left, with an
    // ellipsis when too long. Leaves the colour and font of g changed.
    void heading(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                 juce::Justification justification = juce::Justification::centredLeft);

    // A panel card: translucent dark fill and a 1 px outline, both with corner 12. Leaves the
    // colour of g changed.
    void paintCard(juce::Graphics& g, juce::Rectangle<float> area);

    // Frequency text: "999 Hz", "1.50 kHz", "12.5 kHz". The unit follows the unrounded value,
    // so 999.6 Hz reads "1000 Hz" and 9999 Hz "10.00 kHz".
    juce::String hz(float hz);

    // The font at its own height, or smaller in half-pixel steps down to minHeight, whose one
    // line of text fits the width unsqueezed; minHeight when nothing larger fits.
    juce::Font fittingFont(juce::Font font, const juce::String& text, float width, float minHeight);

    // One decimal with a point; values that would read "-0.0" read "0.0".
    juce::String oneDecimal(float value);

    // Where a rotary knob draws its arcs; pure, so the drawing rules can be checked without pixels.
    struct KnobGeometry
    {
        juce::Point<float> centre;
        float radius = 0.0f;
        float lineWidth = 4.0f;
        float arcRadius = 0.0f;
        float bodyRadius = 0.0f;
        float toAngle = 0.0f;
        float fromAngle = 0.0f;
        bool valueArc = false;
    };

    KnobGeometry knobGeometry(juce::Rectangle<float> bounds, float sliderPosProportional,
                              float rotaryStartAngle, float rotaryEndAngle,
                              double rangeMinimum, double rangeMaximum, bool enabled);
}

// While one exists, JUCE's default look and feel draws its text in Lato as well (see Fonts.h).
class VarnelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VarnelLookAndFeel();
    ~VarnelLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font&) override;

    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX,
                      int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    juce::Font getLabelFont(juce::Label&) override;
    // Labels and button captions never squeeze their letters: a caption too long for one
    // line takes a smaller size (down to 80 %), then wraps where there is room for it.
    void drawLabel(juce::Graphics&, juce::Label&) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                          juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height,
                          float sliderPosProportional, float rotaryStartAngle,
                          float rotaryEndAngle, juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;

private:
    varnel::ScopedDefaultFonts defaultFonts;
};
