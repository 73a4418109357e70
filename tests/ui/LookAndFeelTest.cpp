/*
 * Checks how the UI writes numbers, which font faces it draws with, and how its controls are laid
 * out and painted. Text is drawn into an off-screen image and its alpha summed, so weight and
 * slant are compared as measured ink and not just by font name. Font lookups run while a
 * ScopedDefaultFonts or a VarnelLookAndFeel is alive, since either one installs the UI's default
 * look in JUCE; the DefaultLook tests follow that installation until its last holder goes. The
 * knob and slider tests use sizes and values at which the expected layout changes.
 */
#include "UiTestSupport.h"

#include "bridge_common/BridgeCommon.h"
#include "ui/Fonts.h"
#include "ui/VarnelLookAndFeel.h"
#include "ui/Widgets.h"

#include <cmath>
#include <memory>

namespace
{
    // Ink of a text drawn in white on transparent black: the summed alpha of every pixel.
    double inkOf(const juce::Image& image)
    {
        // Partly covered edge pixels count by their coverage, so a heavier stroke gives a larger
        // sum even where it touches the same pixels.
        double sum = 0.0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                sum += image.getPixelAt(x, y).getFloatAlpha();
        return sum;
    }

    // The image starts transparent, so the alpha found in it afterwards comes from the text. The
    // baseline lies at three quarters of the height, y = 60 for the default 80, which leaves room
    // for descenders. Compare the ink of two results only for the same text and font height.
    juce::Image textImage(const juce::Font& font, const juce::String& text, int w = 400, int h = 80)
    {
        juce::Image image(juce::Image::ARGB, w, h, true);
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.setFont(font);
        g.drawSingleLineText(text, 10, h * 3 / 4);
        return image;
    }

    // Mean x of the ink in one pixel row.
    double inkCentreOfRow(const juce::Image& image, int y)
    {
        double sum = 0.0, weighted = 0.0;
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto a = image.getPixelAt(x, y).getFloatAlpha();
            sum += a;
            weighted += a * x;
        }
        // An empty row gives -1, which no inked row can give because x starts at 0. Callers test
        // for >= 0 to find the rows that hold ink.
        return sum > 0.0 ? weighted / sum : -1.0;
    }

    // Rounds to the nearest pixel, so points computed from float geometry can be looked up
    // directly.
    juce::Colour pixelAt(const juce::Image& image, juce::Point<float> p)
    {
        return image.getPixelAt(juce::roundToInt(p.x), juce::roundToInt(p.y));
    }
}

TEST(FrequencyTexts, ChooseTheUnitBeforeRoundingAndAlwaysUseAPoint)
{
    struct Case { float hz; const char* text; };
    // Unit and decimals go by the unrounded value: 999.5 stays in Hz and reads 1000 Hz, and 9999
    // keeps two decimals and reads 10.00 kHz, while 10000 gets one. Halves go to the even number,
    // so 249.5 and 250.5 both read 250 Hz.
    const Case cases[] = {
        { 20.0f, "20 Hz" },       { 249.6f, "250 Hz" },      { 249.5f, "250 Hz" },    { 250.5f, "250 Hz" },
        { 999.4f, "999 Hz" },     { 999.5f, "1000 Hz" },     { 999.6f, "1000 Hz" },  { 1000.0f, "1.00 kHz" },
        { 1500.0f, "1.50 kHz" },  { 9994.0f, "9.99 kHz" },   { 9999.0f, "10.00 kHz" }, { 10000.0f, "10.0 kHz" },
        { 12500.0f, "12.5 kHz" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::hz(c.hz), c.text) << c.hz;
}

TEST(NumberTexts, OneDecimalNeverReadsMinusZero)
{
    // Rounding -0.04 to one decimal gives a negative zero, whose sign must not reach the text.
    // -14.24 shows that the sign stays when the rounded value is not zero.
    EXPECT_EQ(ui::oneDecimal(-0.04f), "0.0");
    EXPECT_EQ(ui::oneDecimal(0.04f), "0.0");
    EXPECT_EQ(ui::oneDecimal(-14.24f), "-14.2");
    EXPECT_EQ(ui::oneDecimal(3.0f), "3.0");
}

namespace
{
    // The fonts as the UI sees them while it is open.
    class Fonts : public ::testing::Test
    {
    protected:
        // Built before the body of each test in this fixture and released after it, so the
        // embedded faces are in place for the whole test.
        varnel::ScopedDefaultFonts fonts;

        // The face JUCE draws with is the embedded one, not a Lato that happens to be installed.
        static void expectEmbeddedFace(const juce::Font& font, const char* style)
        {
            const auto face = font.getTypefacePtr();
            // A failed ASSERT returns from this helper only and the calling test goes on. That is
            // enough to keep a null face from being dereferenced below.
            ASSERT_NE(face, nullptr) << style;
            // Compares the objects themselves, because an installed font could pass the name and
            // style checks that follow.
            EXPECT_EQ(face, varnel::embeddedTypefaceFor(font)) << style;
            EXPECT_EQ(face->getName(), "Lato") << style;
            EXPECT_EQ(face->getStyle(), style);
        }
    };
}

TEST_F(Fonts, StyleNumbersSelectTheFourFaces)
{
    struct Case { int style; const char* name; };
    // The last three rows lie outside 0 to 3 and still need a name. The low bit decides on bold
    // and they all count as italic, so 4 reads Italic while 5 and -1 read Bold Italic.
    const Case cases[] = { { 0, "Regular" }, { 1, "Bold" }, { 2, "Italic" }, { 3, "Bold Italic" },
                           { 4, "Italic" }, { 5, "Bold Italic" }, { -1, "Bold Italic" } };
    for (const auto& c : cases)
        EXPECT_EQ(varnel::styleName(c.style), c.name) << c.style;
}

TEST_F(Fonts, EveryStyleResolvesToTheEmbeddedLatoFace)
{
    for (int style = 0; style < 4; ++style)
    {
        ASSERT_NE(varnel::embeddedTypefaceFor(varnel::font(14.0f, style)), nullptr) << style;
        // The style name is a temporary String. Its raw pointer lives until the call returns,
        // which is as long as the helper uses it.
        expectEmbeddedFace(varnel::font(14.0f, style), varnel::styleName(style).toRawUTF8());
    }

    // JUCE's own derived styles, as pop-up menu headers use them.
    expectEmbeddedFace(varnel::font(14.0f, varnel::regular).boldened(), "Bold");
    expectEmbeddedFace(varnel::font(14.0f, varnel::regular).italicised(), "Italic");
    expectEmbeddedFace(varnel::font(14.0f, varnel::bold).italicised(), "Bold Italic");
}

TEST_F(Fonts, BoldTextIsWiderAndHeavierThanRegular)
{
    const juce::String text("Mastering-Assistent");
    const auto regular = varnel::font(20.0f, varnel::regular);
    const auto bold = varnel::font(20.0f, varnel::bold);

    EXPECT_GT(bold.getStringWidthFloat(text), regular.getStringWidthFloat(text));
    // If bold fell back to the regular face the ratio would be 1, so the factor 1.2 tells a real
    // bold face from a silent fallback.
    EXPECT_GT(inkOf(textImage(bold, text)), inkOf(textImage(regular, text)) * 1.2);
}

TEST_F(Fonts, ItalicTextLeansToTheRight)
{
    // A tall upright stroke: its ink near the top stands right of its ink near the foot only when slanted.
    const auto lean = [](const juce::Font& font)
    {
        // With a height of 120 the baseline is at y = 90, which gives the 60 px letter enough room
        // above it.
        const auto image = textImage(font, "l", 80, 120);
        int top = -1, foot = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            if (inkCentreOfRow(image, y) >= 0.0)
            {
                // top keeps the first inked row, while foot moves on with each one and ends at the
                // last.
                if (top < 0)
                    top = y;
                foot = y;
            }
        // Four rows in from either end keeps clear of the stroke's partly covered or rounded ends.
        // A positive result means the upper part lies further right.
        return inkCentreOfRow(image, top + 4) - inkCentreOfRow(image, foot - 4);
    };
    // An upright stroke may differ by up to 1 px and a slanted one must exceed 4 px, so no
    // measurement satisfies both expectations.
    EXPECT_NEAR(lean(varnel::font(60.0f, varnel::regular)), 0.0, 1.0);
    EXPECT_GT(lean(varnel::font(60.0f, varnel::italic)), 4.0);
    EXPECT_GT(lean(varnel::font(60.0f, varnel::boldItalic)), 4.0);
}

TEST_F(Fonts, JucesDefaultSansIsLatoSoMenusAndTooltipsMatch)
{
    // These fonts name no family and so ask for JUCE's default sans-serif, which must lead to the
    // embedded faces. The style flags have to pick the matching face too.
    expectEmbeddedFace(juce::Font(14.0f), "Regular");
    expectEmbeddedFace(juce::Font(13.0f, juce::Font::bold), "Bold");
    expectEmbeddedFace(juce::Font(13.0f, juce::Font::bold | juce::Font::italic), "Bold Italic");

    // Other families are left to JUCE.
    const juce::Font mono(juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain);
    // Null is how the lookup declines a family it does not serve; the font must then still get a
    // usable face from JUCE.
    EXPECT_EQ(varnel::embeddedTypefaceFor(mono), nullptr);
    ASSERT_NE(mono.getTypefacePtr(), nullptr);
    EXPECT_NE(mono.getTypefacePtr()->getName(), "Lato");
}

TEST_F(Fonts, NoFontFileIsWrittenToTheUsersFolders)
{
    // Draw every face once, so that nothing is left to be set up lazily.
    for (int style = 0; style < 4; ++style)
        EXPECT_GT(inkOf(textImage(varnel::font(20.0f, style), "Glimmerhain")), 0.0) << style;
    EXPECT_GT(inkOf(textImage(juce::Font(20.0f), "Glimmerhain")), 0.0);

    // The folder may be missing, or present and empty; a single entry in it fails the test.
    const auto productFolder = bridge::productFolder();
    EXPECT_FALSE(productFolder.getChildFile("Schriften").exists());
    if (productFolder.exists())
        EXPECT_EQ(productFolder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    // The search goes down into subfolders, so a .ttf put there by something else fails this check
    // as well.
    EXPECT_EQ(juce::File("~").findChildFiles(juce::File::findFiles, true, "*.ttf").size(), 0);
}

TEST_F(Fonts, LabelsKeepTheFontTheyChoseAndTheOthersGetTheUiDefault)
{
    // Declared before the controls, so it is destroyed after them.
    VarnelLookAndFeel lookAndFeel;

    juce::Label plain;
    ui::Knob knob("Eingang", {});
    juce::Label italicCaption;
    italicCaption.setFont(varnel::font(11.0f, varnel::italic));

    juce::ComboBox combo;
    combo.setLookAndFeel(&lookAndFeel);
    combo.addItem("Stereo", 1);
    combo.setSize(120, 24);   // lays out its text label
    // Fetched only after setLookAndFeel, because JUCE replaces the combo box's label whenever its
    // look and feel changes. A pointer taken earlier would dangle.
    auto* comboText = dynamic_cast<juce::Label*>(combo.getChildComponent(0));
    ASSERT_NE(comboText, nullptr);

    // The rows refer to the labels and do not copy them, so each label must outlive the table.
    struct Case { const char* what; juce::Label& label; float height; bool bold; bool italic; };
    const Case cases[] = {
        { "a label with no font of its own", plain, 12.5f, false, false },
        { "a knob's name", knob.label, 12.5f, true, false },
        { "a caption in italics", italicCaption, 11.0f, false, true },
        { "a combo box's text", *comboText, 13.0f, true, false },
    };
    for (const auto& c : cases)
    {
        // The look and feel is asked directly, so the plain labels need not be attached to it for
        // this part.
        const auto font = lookAndFeel.getLabelFont(c.label);
        EXPECT_FLOAT_EQ(font.getHeight(), c.height) << c.what;
        EXPECT_EQ(font.isBold(), c.bold) << c.what;
        EXPECT_EQ(font.isItalic(), c.italic) << c.what;
        EXPECT_EQ(font.getTypefaceName(), varnel::fontFamily()) << c.what;
    }

    // What a user sees: the knob's name is drawn heavier than a plain label of the same text.
    plain.setText("Eingang", juce::dontSendNotification);
    // Both labels get the same text, colour and bounds, which leaves the font as the difference
    // that the ink measures.
    for (auto* label : { &plain, &knob.label })
    {
        label->setLookAndFeel(&lookAndFeel);
        label->setColour(juce::Label::textColourId, juce::Colours::white);
        label->setBounds(0, 0, 120, 20);
    }
    EXPECT_GT(inkOf(glimtest::render(knob.label)), inkOf(glimtest::render(plain)) * 1.2);

    // Components do not own their look and feel, so they let go of it before it is destroyed.
    // comboText must not be used once the combo box is detached, since its label is replaced
    // again.
    plain.setLookAndFeel(nullptr);
    knob.label.setLookAndFeel(nullptr);
    combo.setLookAndFeel(nullptr);
}

TEST(DefaultLook, TheStockLookComesBackWhenTheLastUiCloses)
{
    // The test needs a process in which no UI is open; the next line stops it if the UI's look is
    // still installed.
    auto* const before = &juce::LookAndFeel::getDefaultLookAndFeel();
    ASSERT_EQ(dynamic_cast<varnel::DefaultLookAndFeel*>(before), nullptr);
    const auto systemFace = juce::Font(14.0f).getTypefacePtr();

    {
        // Constructing the object is enough to swap JUCE's default look; it is not assigned to any
        // component here.
        auto first = std::make_unique<VarnelLookAndFeel>();   // as an editor holds it
        auto& installed = juce::LookAndFeel::getDefaultLookAndFeel();
        ASSERT_NE(dynamic_cast<varnel::DefaultLookAndFeel*>(&installed), nullptr);

        // JUCE's stand-alone window keeps its stock colours.
        const juce::LookAndFeel_V4 stock;
        const int ids[] = { juce::ResizableWindow::backgroundColourId, juce::TextButton::buttonColourId,
                            juce::TextButton::textColourOffId, juce::PopupMenu::backgroundColourId,
                            juce::TooltipWindow::backgroundColourId, juce::Label::textColourId };
        for (const int id : ids)
            EXPECT_EQ(installed.findColour(id), stock.findColour(id)) << id;

        {
            // The second holder is taken before the first goes, so there is no gap between them.
            // The installed object must survive the handover, which is why its address is compared
            // and not just its type.
            const varnel::ScopedDefaultFonts second;   // a second editor
            first.reset();
            EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &installed) << "one UI still open";
            EXPECT_EQ(juce::Font(14.0f).getTypefacePtr(), varnel::embeddedTypefaceFor(juce::Font(14.0f)));
        }
    }

    // Both holders are gone here. The very object found at the start has to be the default again,
    // not another one of its type.
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), before);
    // Compares names and not pointers, so the check also holds if JUCE has made a new object for
    // the system face.
    EXPECT_EQ(juce::Font(14.0f).getTypefacePtr()->getName(), systemFace->getName());
}

// Hosts and test programs may shut JUCE down and start it again in one process.
TEST(DefaultLook, FontsWorkAgainAfterJuceRestarts)
{
    // Outlives the shutdown on purpose, so that the remaining owners of the face can be counted.
    juce::Typeface::Ptr oldFace;
    {
        const varnel::ScopedDefaultFonts fonts;
        oldFace = varnel::font(14.0f, varnel::bold).getTypefacePtr();
        ASSERT_EQ(oldFace, varnel::embeddedTypefaceFor(varnel::font(14.0f, varnel::bold)));
    }

    juce::shutdownJuce_GUI();
    // The one reference left is oldFace itself. A higher count would mean that a cache still held
    // a face from before the shutdown and could hand it out after the restart.
    EXPECT_EQ(oldFace->getReferenceCount(), 1) << "the faces go with JUCE";
    juce::initialiseJuce_GUI();

    // A new holder after the restart has to bring the embedded faces back, so the four styles are
    // looked up again from the start.
    const varnel::ScopedDefaultFonts fonts;
    for (int style = 0; style < 4; ++style)
    {
        const auto font = varnel::font(20.0f, style);
        const auto face = font.getTypefacePtr();
        ASSERT_NE(face, nullptr) << style;
        EXPECT_EQ(face, varnel::embeddedTypefaceFor(font)) << style;
        EXPECT_EQ(face->getStyle(), varnel::styleName(style));
    }
    EXPECT_GT(inkOf(textImage(varnel::font(20.0f, varnel::bold), "Glimmerhain")),
              inkOf(textImage(varnel::font(20.0f, varnel::regular), "Glimmerhain")) * 1.2);
}

TEST(Knobs, ArcWidthAndValueArcFollowTheRadiusRangeAndState)
{
    // The sweep runs from 225 to 495 degrees, 270 in all. Its middle is 360 degrees, which is 12
    // o'clock.
    constexpr float start = juce::MathConstants<float>::pi * 1.25f;
    constexpr float end = juce::MathConstants<float>::pi * 2.75f;
    constexpr float middle = (start + end) * 0.5f;

    struct Case { const char* what; float size; float pos; double min, max; bool enabled; float line; bool arc; };
    // The radius is 3 px less than half the size: 66 / 2 - 3 = 30 still gives a line of 4, and 67
    // / 2 - 3 = 30.5 gives 5. The value arc is absent where it would have no length, at the start
    // of a 0 to 10 range or at 0 of a -12 to 12 range, and when the knob is disabled.
    const Case cases[] = {
        { "radius exactly 30",      66.0f, 0.5f, 0.0, 10.0, true,  4.0f, true },
        { "radius 30.5",            67.0f, 0.5f, 0.0, 10.0, true,  5.0f, true },
        { "at its start",           80.0f, 0.0f, 0.0, 10.0, true,  5.0f, false },
        { "disabled",               80.0f, 0.7f, 0.0, 10.0, false, 5.0f, false },
        { "gain knob at 0",         80.0f, 0.5f, -12.0, 12.0, true, 5.0f, false },
        { "gain knob at -6",        80.0f, 0.25f, -12.0, 12.0, true, 5.0f, true },
    };
    for (const auto& c : cases)
    {
        const auto k = ui::knobGeometry({ 0.0f, 0.0f, c.size, c.size }, c.pos, start, end, c.min, c.max, c.enabled);
        EXPECT_FLOAT_EQ(k.lineWidth, c.line) << c.what;
        EXPECT_EQ(k.valueArc, c.arc) << c.what;
    }

    // A range that spans zero fills from the middle. Position 0.25 is 225 + 0.25 * 270 = 292.5
    // degrees, so the arc runs back from 360 to there; with a range of 0 to 10 it starts at 225
    // instead.
    const auto gain = ui::knobGeometry({ 0, 0, 80, 80 }, 0.25f, start, end, -12.0, 12.0, true);
    EXPECT_FLOAT_EQ(gain.fromAngle, middle);
    EXPECT_LT(gain.toAngle, middle);
    const auto plain = ui::knobGeometry({ 0, 0, 80, 80 }, 0.25f, start, end, 0.0, 10.0, true);
    EXPECT_FLOAT_EQ(plain.fromAngle, start);
}

TEST(Knobs, ADisabledKnobDrawsNoValueArcAndAGreyPointer)
{
    VarnelLookAndFeel lookAndFeel;
    juce::Slider slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel(&lookAndFeel);
    slider.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    slider.setRange(0.0, 10.0);
    slider.setValue(10.0);
    slider.setBounds(0, 0, 100, 118);   // the look and feel keeps 18 px below for the value

    // The top of the arc, at 12 o'clock, lies on the value arc of a full knob.
    const auto k = ui::knobGeometry({ 0, 0, 100, 100 }, 1.0f, 0, 0, 0.0, 10.0, true);
    // Only the centre and the radii of k are used, so its angles could be passed as 0.
    const juce::Point<float> top { k.centre.x, k.centre.y - k.arcRadius };
    // Lies 6 px inside the edge of the knob's body, on the pointer when that points straight up.
    const juce::Point<float> pointerTip { k.centre.x, k.centre.y - k.bodyRadius + 6.0f };

    const auto enabledTop = pixelAt(glimtest::render(slider), top);
    EXPECT_GT(enabledTop.getRed(), 200);
    EXPECT_LT(enabledTop.getBlue(), 120);

    // 5 of 0 to 10 is the middle of the sweep, so the pointer stands at 12 o'clock and covers
    // pointerTip.
    slider.setValue(5.0);
    slider.setEnabled(false);
    const auto disabled = glimtest::render(slider);
    const auto disabledTop = pixelAt(disabled, top);
    EXPECT_LT(disabledTop.getRed(), 80) << "the track shows, not a value arc";
    EXPECT_GT(disabledTop.getBlue(), 80);
    EXPECT_EQ(pixelAt(disabled, pointerTip), varnel::cardText);

    slider.setLookAndFeel(nullptr);
}

TEST(SliderLayout, TextBoxSitsRightOfBarsAndBelowKnobsAndThumbsStayWhole)
{
    VarnelLookAndFeel lookAndFeel;
    struct Case { juce::Slider::SliderStyle style; int w, h; juce::Rectangle<int> slider, text; };
    // A horizontal bar gives the text 64 px on the right and keeps 8 px free at either end for the
    // thumb: 200 - 64 - 16 = 120. Knobs and vertical sliders give it 18 px below. When space runs
    // out the text box wins, so a width of 50 or a height of 12 leaves the slider nothing.
    const Case cases[] = {
        { juce::Slider::LinearHorizontal, 200, 20, { 8, 0, 120, 20 }, { 136, 0, 64, 20 } },
        { juce::Slider::LinearHorizontal, 50, 20, { 0, 0, 0, 20 }, { 0, 0, 50, 20 } },
        { juce::Slider::RotaryVerticalDrag, 94, 78, { 0, 0, 94, 60 }, { 0, 60, 94, 18 } },
        { juce::Slider::RotaryVerticalDrag, 94, 12, { 0, 0, 94, 0 }, { 0, 0, 94, 12 } },
        { juce::Slider::LinearVertical, 30, 100, { 0, 0, 30, 82 }, { 0, 82, 30, 18 } },
    };
    for (const auto& c : cases)
    {
        juce::Slider slider(c.style, juce::Slider::TextBoxLeft);
        // Asks for a box of 10 by 40 on the left. The expected layouts ignore this and go by the
        // slider's style and size.
        slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 10, 40);
        slider.setSize(c.w, c.h);
        const auto layout = lookAndFeel.getSliderLayout(slider);
        EXPECT_EQ(layout.sliderBounds, c.slider) << c.w << "x" << c.h;
        EXPECT_EQ(layout.textBoxBounds, c.text) << c.w << "x" << c.h;
    }
}

TEST(Headings, LongCaptionsEndInAnEllipsisInsideTheirArea)
{
    juce::Image image(juce::Image::ARGB, 200, 20, true);
    {
        // The Graphics object lives in a block of its own, so drawing is finished before the
        // pixels are read.
        juce::Graphics g(image);
        ui::heading(g, "EINE SEHR LANGE UEBERSCHRIFT DIE NICHT PASST", { 0, 0, 120, 20 });
    }
    // Column 120 is left out to allow for a soft edge. The image starts transparent and alpha is
    // never negative, so a single stray pixel in columns 121 to 199 makes the sum non-zero.
    double inkBeyond = 0.0;
    for (int y = 0; y < 20; ++y)
        for (int x = 121; x < 200; ++x)
            inkBeyond += image.getPixelAt(x, y).getFloatAlpha();
    EXPECT_EQ(inkBeyond, 0.0);
}
