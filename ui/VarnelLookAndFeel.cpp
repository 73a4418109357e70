#include "ui/VarnelLookAndFeel.h"

#include "processor/Formatters.h"

#include <cmath>

namespace
{
    const juce::Colour background { 0xff061430 };
    const juce::Colour captionBlue { 0xff8fd0ff };
    const juce::Colour track { 0xff1d3b66 };
    // The two ends of the warm gradient on slider bars and knob arcs, the same pair
    // strokeCorrectionCurve uses for its line.
    const juce::Colour warmStart { 0xffffcf3f };
    const juce::Colour warmEnd { 0xffff7a2a };
}

namespace varnel
{
// The string is a function static, so it is built once and the returned reference stays valid for
// later callers.
const juce::String& fontFamily()
{
   #if JUCE_MAC
    static const juce::String family("Avenir Next");
   #else
    static const juce::String family("Lato");
   #endif
    return family;
}

juce::String styleName(int style)
{
    // Bit 0 means bold and any value from 2 up means italic, so 0 is regular, 1 bold, 2 italic and
    // 3 both.
    const bool isBold = (style & 1) != 0;
    const bool isItalic = static_cast<unsigned>(style) >= 2u;

    if (isBold && isItalic)
        return "Bold Italic";
    if (isBold)
        return "Bold";
    if (isItalic)
        return "Italic";
    return "Regular";
}

juce::Font font(float height, int style)
{
    // The style is passed by name, so the typeface lookup works with a family and a style such as
    // "Bold Italic" and not with JUCE's style flags.
    return juce::Font(fontFamily(), styleName(style), height);
}
}

namespace ui
{
void heading(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
             juce::Justification)
{
    g.setColour(captionBlue);
    // The kerning factor is a share of the font height, so 0.3 spreads the letters by about 3.5 px
    // at this size. Leave room for that when choosing the area; text that is too long ends in an
    // ellipsis.
    g.setFont(varnel::font(11.5f, varnel::bold).withExtraKerningFactor(0.3f));
    g.drawText(text, area, juce::Justification::centredLeft, true);
}

void paintCard(juce::Graphics& g, juce::Rectangle<float> area)
{
    // The fill is about 55 % opaque, so what lies behind the card shows through. The outline is
    // drawn after it, half a pixel further in, so that its 1 px stroke stays within the area.
    g.setColour(juce::Colour(0x8c061430));
    g.fillRoundedRectangle(area, 12.0f);
    g.setColour(track);
    g.drawRoundedRectangle(area.reduced(0.5f), 12.0f, 1.0f);
}

// The parameters' own value texts, so a frequency or a level reads the same on every control.
juce::String hz(float value)
{
    return params::hzText(value, 0);
}

juce::String oneDecimal(float value)
{
    return params::plainText(value, 0);
}

// Works out all measures of a knob without painting. An 80 x 80 area gives radius 37, line width
// 5, arc radius 34.5 and body radius 28.5; a 40 x 40 area gives 17, 4, 15 and 9.5. Very small
// areas can give a radius of 0 or a negative body radius, which the caller has to check before it
// draws.
KnobGeometry knobGeometry(juce::Rectangle<float> bounds, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, double rangeMinimum,
                          double rangeMaximum, bool enabled)
{
    KnobGeometry k;
    // The margin is at most half of each side, so the area shrinks to nothing but never gets a
    // negative size.
    const auto area = bounds.reduced(juce::jmin(3.0f, bounds.getWidth() * 0.5f),
                                     juce::jmin(3.0f, bounds.getHeight() * 0.5f));
    k.radius = juce::jmin(area.getWidth(), area.getHeight()) * 0.5f;
    k.lineWidth = k.radius > 30.0f ? 5.0f : 4.0f;
    k.centre = area.getCentre();
    // A stroke is centred on its path, so half the line width comes off to keep the arc's outer
    // edge at the radius.
    k.arcRadius = k.radius - k.lineWidth * 0.5f;
    k.bodyRadius = k.radius - k.lineWidth - 3.5f;
    k.toAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    // A range such as -12 to +12 counts as symmetric and its arc grows from the middle of the
    // sweep to either side. With -12 to +6 the sum is not 0, so the arc starts at the lower end
    // like that of a range from 0 up.
    const bool symmetric = rangeMinimum < 0.0 && std::abs(rangeMinimum + rangeMaximum) < 1e-6;
    k.fromAngle = symmetric ? (rotaryStartAngle + rotaryEndAngle) * 0.5f : rotaryStartAngle;
    // At its resting point the arc has no length, but the rounded stroke ends would still paint a
    // dot, so angles within 0.01 radians are left out.
    k.valueArc = enabled && std::abs(k.toAngle - k.fromAngle) > 0.01f;
    return k;
}
}

VarnelLookAndFeel::VarnelLookAndFeel()
{
    // These are fallbacks: a component that sets one of these colours itself keeps its own. The
    // text box outline and background are fully transparent, so slider values stand directly on
    // the card.
    setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xffcfe3ff));
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00000000));
    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x00000000));
    setColour(juce::Slider::textBoxHighlightColourId, juce::Colour(0x662aa7ff));
    setColour(juce::Label::textColourId, juce::Colour(0xff8fd0ff));
    setColour(juce::Label::textWhenEditingColourId, juce::Colour(0xffffffff));
    setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0xff2aa7ff));
    setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff061430));
    setColour(juce::CaretComponent::caretColourId, juce::Colour(0xffffffff));
    setColour(juce::TextButton::buttonColourId, juce::Colour(0x14ffffff));
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff2aa7ff));
    setColour(juce::TextButton::textColourOffId, juce::Colour(0xffcfe3ff));
    setColour(juce::TextButton::textColourOnId, juce::Colour(0xffffffff));
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff2f5f9e));
    setColour(juce::ComboBox::textColourId, juce::Colour(0xffffffff));
    setColour(juce::ComboBox::arrowColourId, juce::Colour(0xff8fd0ff));
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xff061430));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xffcfe3ff));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff2aa7ff));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xffffffff));
    setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xff8fd0ff));
    setColour(juce::TooltipWindow::backgroundColourId, juce::Colour(0xff061430));
    setColour(juce::TooltipWindow::textColourId, juce::Colour(0xffcfe3ff));
    setColour(juce::TooltipWindow::outlineColourId, juce::Colour(0xff2f5f9e));
}

juce::Font ui::fittingFont(juce::Font font, const juce::String& text, float width, float minHeight)
{
    // Half a pixel to spare: the glyph layout measures a line a little differently.
    while (font.getHeight() - 0.5f >= minHeight && font.getStringWidthFloat(text.trim()) > width - 0.5f)
        font.setHeight(font.getHeight() - 0.5f);
    return font;
}

void VarnelLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.fillAll(label.findColour(juce::Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const juce::Font font(getLabelFont(label));
        const auto textArea = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
        const int lines = juce::jmax(1, static_cast<int>(static_cast<float>(textArea.getHeight()) / font.getHeight()));

        g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
        g.setFont(ui::fittingFont(font, label.getText(), static_cast<float>(textArea.getWidth()), font.getHeight() * 0.8f));
        g.drawFittedText(label.getText(), textArea, label.getJustificationType(), lines, 1.0f);
        g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour(label.findColour(juce::Label::outlineColourId));
    }

    g.drawRect(label.getLocalBounds());
}

void VarnelLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The indents of JUCE's own button text.
    const auto font = getTextButtonFont(button, button.getHeight());
    const int yIndent = juce::jmin(4, button.proportionOfHeight(0.3f));
    const int cornerSize = juce::jmin(button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;
    if (textWidth <= 0)
        return;

    g.setFont(ui::fittingFont(font, button.getButtonText(), static_cast<float>(textWidth), font.getHeight() * 0.8f));
    g.setColour(button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    g.drawFittedText(button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                     juce::Justification::centred, 2, 1.0f);
}

VarnelLookAndFeel::~VarnelLookAndFeel() = default;

juce::Typeface::Ptr VarnelLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    return varnel::typefaceForFont(*this, font);
}

juce::Font VarnelLookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    return varnel::font(13.0f, varnel::bold);
}

juce::Font VarnelLookAndFeel::getPopupMenuFont()
{
    return varnel::font(14.0f, varnel::regular);
}

void VarnelLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int,
                                     int, int, juce::ComboBox& box)
{
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    // Half a pixel keeps the 1 px outline inside the box; the limit protects boxes less than 1 px
    // wide or high.
    const auto body = juce::Rectangle<float>(0.0f, 0.0f, w, h)
                          .reduced(juce::jmin(0.5f, w * 0.5f), juce::jmin(0.5f, h * 0.5f));

    g.setGradientFill(juce::ColourGradient::vertical(juce::Colour(0xff12386e), 0.0f,
                                                     juce::Colour(0xff0a2147), h));
    g.fillRoundedRectangle(body, 6.0f);

    // Passing true counts child components too. The box's text label is a child that covers much
    // of it, and without this the highlight would go out over the text.
    const bool hot = box.isEnabled() && box.isMouseOver(true);
    g.setColour(hot ? varnel::softBlue : varnel::cardLine2);
    g.drawRoundedRectangle(body, 6.0f, 1.0f);

    juce::Path arrow;
    // A downward triangle 9 px wide and 5 px high, placed from the right edge, so it stays put
    // whatever the width of the box.
    arrow.addTriangle(w - 18.5f, h * 0.5f - 2.0f, w - 9.5f, h * 0.5f - 2.0f, w - 14.0f, h * 0.5f + 3.0f);
    g.setColour(captionBlue);
    g.fillPath(arrow);
}

// JUCE gives this font to the label inside the box, and getLabelFont then keeps it because it
// differs from a label's starting font.
juce::Font VarnelLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return varnel::font(13.0f, varnel::bold);
}

juce::Font VarnelLookAndFeel::getLabelFont(juce::Label& label)
{
    // JUCE draws every label, combo-box texts included, with this font: a label that chose a
    // font of its own (knob names, combo boxes) keeps it; the others get the UI's default.
    const auto own = label.getFont();
    // The comparison is by value, so a label explicitly set to this same plain 15 px font also
    // gets the 12.5 px default.
    if (own != juce::Font(15.0f))   // what juce::Label starts with
        return own;
    return varnel::font(12.5f, varnel::regular);
}

// sliderPos is an x coordinate in the slider, not a proportion, and is used as the end of the bar
// and the centre of the thumb.
void VarnelLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPos, float, float, juce::Slider::SliderStyle,
                                         juce::Slider& slider)
{
    const auto fx = static_cast<float>(x);
    // Centres the 6 px track in the height: 24 px leave 9 px above and below.
    const auto trackY = static_cast<float>(y) + static_cast<float>(height - 6) * 0.5f;

    g.setColour(track);
    g.fillRoundedRectangle(fx, trackY, static_cast<float>(width), 6.0f, 3.0f);

    const auto barWidth = juce::jmax(0.0f, sliderPos - fx);
    if (barWidth > 0.0f)
    {
        // The gradient spans the whole track and not just the filled part, so the bar turns more
        // orange as the value rises.
        g.setGradientFill(juce::ColourGradient::horizontal(warmStart, fx, warmEnd,
                                                           fx + static_cast<float>(width)));
        g.fillRoundedRectangle(juce::jmin(sliderPos, fx), trackY, barWidth, 6.0f, 3.0f);
    }

    const bool hot = slider.isMouseOverOrDragging();
    g.setColour(hot ? varnel::softBlue : juce::Colours::white);
    // The thumb reaches 8 px to each side of sliderPos, the amount getSliderLayout insets the bar.
    // Change the two together, or the thumb is cut off at the ends.
    g.fillEllipse(sliderPos - 8.0f, static_cast<float>(y) + static_cast<float>(height) * 0.5f - 8.0f,
                  16.0f, 16.0f);
}

void VarnelLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPosProportional, float rotaryStartAngle,
                                         float rotaryEndAngle, juce::Slider& slider)
{
    const auto range = slider.getRange();
    const auto k = ui::knobGeometry(juce::Rectangle<int>(x, y, width, height).toFloat(),
                                    sliderPosProportional, rotaryStartAngle, rotaryEndAngle,
                                    range.getStart(), range.getEnd(), slider.isEnabled());
    // An area of 6 px or less in either direction is used up by the margin, and there is nothing
    // to draw.
    if (k.radius <= 0.0f)
        return;

    const juce::PathStrokeType stroke(k.lineWidth, juce::PathStrokeType::curved,
                                      juce::PathStrokeType::rounded);

    juce::Path trackArc;
    // JUCE measures these angles in radians clockwise from the top, as the rotary start and end
    // angles are.
    trackArc.addCentredArc(k.centre.x, k.centre.y, k.arcRadius, k.arcRadius, 0.0f,
                           rotaryStartAngle, rotaryEndAngle, true);
    g.setColour(track);
    g.strokePath(trackArc, stroke);

    if (k.valueArc)
    {
        juce::Path valueArc;
        // For a value below the middle of a symmetric range toAngle is the smaller angle, so the
        // two are sorted and the arc runs clockwise in both cases.
        valueArc.addCentredArc(k.centre.x, k.centre.y, k.arcRadius, k.arcRadius, 0.0f,
                               juce::jmin(k.fromAngle, k.toAngle), juce::jmax(k.fromAngle, k.toAngle), true);
        // Runs from the lower left to the upper right corner of the knob, so the arc gets warmer
        // along the sweep.
        g.setGradientFill(juce::ColourGradient(warmStart, k.centre.x - k.radius, k.centre.y + k.radius,
                                               warmEnd, k.centre.x + k.radius, k.centre.y - k.radius, false));
        g.strokePath(valueArc, stroke);
    }

    const auto r2 = k.bodyRadius;
    // The body radius is 7.5 or 8.5 px less than the knob's, so a tiny knob shows its arcs alone.
    if (r2 > 0.0f)
    {
        g.setGradientFill(juce::ColourGradient::vertical(juce::Colour(0xff415f8b), k.centre.y - r2,
                                                         background, k.centre.y + r2));
        g.fillEllipse(k.centre.x - r2, k.centre.y - r2, r2 * 2.0f, r2 * 2.0f);
        g.setColour(slider.isMouseOverOrDragging() ? varnel::softBlue : varnel::cardLine2);
        g.drawEllipse(k.centre.x - r2, k.centre.y - r2, r2 * 2.0f, r2 * 2.0f, 1.0f);

        juce::Path pointer;
        // Built around the origin pointing straight up, 3 px inside the body's edge: with a body
        // radius of 28.5 it starts at y = -25.5 and is about 15.7 px long.
        pointer.addRoundedRectangle(-1.5f, 3.0f - r2, 3.0f, 0.55f * r2, 1.5f);
        // Rotation must come before translation, because it turns about the origin; the other way
        // round the pointer would swing away from the knob.
        pointer.applyTransform(juce::AffineTransform::rotation(k.toAngle).translated(k.centre));
        g.setColour(slider.isEnabled() ? juce::Colours::white : varnel::cardText);
        g.fillPath(pointer);
    }
}

// The sizes here decide the layout, not the text box size passed to setTextBoxStyle. Horizontal
// sliders get their value on the right, other styles get it below.
juce::Slider::SliderLayout VarnelLookAndFeel::getSliderLayout(juce::Slider& slider)
{
    const int w = slider.getWidth();
    const int h = slider.getHeight();
    juce::Slider::SliderLayout layout;

    if (slider.getSliderStyle() == juce::Slider::LinearHorizontal)
    {
        // A slider narrower than 64 px gives all its width to the text. At 240 px the bar has 176
        // px, or 160 px after the inset.
        const int t = juce::jmin(w, 64);
        juce::Rectangle<int> bar { 0, 0, w - t, h };
        // The 16 px thumb is centred on the value: inset the bar so it stays whole at both ends.
        if (bar.getWidth() > 16)
            bar = bar.reduced(8, 0);
        layout.sliderBounds = bar;
        layout.textBoxBounds = { w - t, 0, t, h };
    }
    else
    {
        // The value line takes up to 18 px at the bottom, so an 80 x 98 knob keeps a square 80 x
        // 80 area for drawRotarySlider.
        const int t = juce::jmin(h, 18);
        layout.sliderBounds = { 0, 0, w, h - t };
        layout.textBoxBounds = { 0, h - t, w, t };
    }
    return layout;
}
