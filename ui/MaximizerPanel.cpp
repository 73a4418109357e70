#include "ui/MaximizerPanel.h"

#include "processor/GlimmerhainProcessor.h"
#include "ui/AnalyzerData.h"
#include "ui/PanelDrawing.h"
#include "ui/VarnelLookAndFeel.h"

namespace ui::maximizer
{
// Reductions are negative, so a deeper one is the smaller number. From -2.0, a new -6.0 shows at
// once; if the following ticks bring 0, the number goes to -5.4 and then -4.86.
float nextGrDisplay(float shown, float gr)
{
    return gr < shown ? gr : shown * 0.9f + gr * 0.1f;
}

// -15 LUFS lands at mid-height; the limit keeps anything quieter than -30 on the bottom edge and
// anything above 0 on the top edge.
float loudnessY(juce::Rectangle<float> plot, float lufs)
{
    return plot.getBottom() - juce::jlimit(0.0f, 1.0f, (lufs + 30.0f) / 30.0f) * plot.getHeight();
}

// -6 dB is half of the range and so a quarter of the plot height. Just the deep end is limited, so
// callers must pass 0 or less: a positive value would land above the plot.
float reductionY(juce::Rectangle<float> plot, float gainReductionDb)
{
    return plot.getY() + juce::jmin(1.0f, gainReductionDb / -12.0f) * plot.getHeight() * 0.5f;
}

juce::String reductionText(float gainReductionDb)
{
    return "Gain-Reduktion " + ui::oneDecimal(gainReductionDb) + " dB";
}
}

namespace
{
    // Place of this module's switch in processor.moduleOn; it has to follow that array's order.
    constexpr int kMaximizerModule = 8;

    const char* const modeTooltips[4] {
        "Sauber und unauffällig, langsame Rückstellung",
        "Ausgewogen: leichtes Soft-Clipping vor dem Limiter",
        "Druckvoll: schnell und dicht, mehr Soft-Clipping",
        "Clipper: sehr schnell, fast nur Soft-Clipping",
    };
}

juce::Font MaximizerPanel::ModeSwitchLook::getTextButtonFont(juce::TextButton&, int)
{
    return varnel::font(11.5f, varnel::bold);
}

void MaximizerPanel::ModeSwitchLook::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto text = button.getButtonText();
    const auto area = button.getLocalBounds().toFloat().reduced(4.0f, 2.0f);
    g.setFont(ui::fittingFont(getTextButtonFont(button, button.getHeight()), text, area.getWidth(), 10.0f));
    g.setColour(button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    g.drawText(text, area, juce::Justification::centred, true);
}

MaximizerPanel::MaximizerPanel(GlimmerhainProcessor& p, ui::AnalyzerData& a)
    : ModulePanel(p, a),
      gainKnob("Gain", "Wie stark das Signal in den Limiter gefahren wird"),
      ceilingKnob("Decke", juce::String::fromUTF8("Höchster Ausgangspegel")),
      characterKnob("Charakter", juce::String::fromUTF8("Rückstellzeit: klein = schnell und laut, groß = langsam und sauber")),
      transientsKnob("Transienten", juce::String::fromUTF8("Betont Anschläge vor dem Limiter")),
      linkKnob("Stereo-Link", juce::String::fromUTF8("100 %: beide Seiten gleich, weniger: unabhängiger")),
      ditherChoice("Dither", "Rauschen beim Verringern der Wortbreite (am Ende der Kette)")
{
    const std::pair<ui::Knob*, const char*> knobs[] { { &gainKnob, "max_gain" }, { &ceilingKnob, "max_ceiling" },
                                                      { &characterKnob, "max_char" }, { &transientsKnob, "max_trans" },
                                                      { &linkKnob, "max_link" } };
    for (const auto& [knob, id] : knobs)
        knob->attach(p.apvts, id);
    for (const auto& entry : knobs)
        addAndMakeVisible(*entry.first);

    modeSwitch = std::make_unique<ui::Segmented>(*p.apvts.getParameter("max_mode"), juce::StringArray());
    for (size_t i = 0; i < modeSwitch->buttons.size() && i < 4; ++i)
        modeSwitch->buttons[i]->setTooltip(juce::String::fromUTF8(modeTooltips[i]));
    modeSwitch->setLookAndFeel(&modeSwitchLook);
    addAndMakeVisible(*modeSwitch);

    truePeakButton.setButtonText("True Peak");
    truePeakButton.setClickingTogglesState(true);
    truePeakButton.setTooltip(juce::String::fromUTF8("Begrenzt auch Spitzen zwischen den Samples (wichtig für Streaming und MP3/AAC)"));
    truePeakAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(p.apvts, "max_tp", truePeakButton);
    addAndMakeVisible(truePeakButton);

    ditherChoice.labelWidth = 60;
    ditherChoice.attach(p.apvts, "dither");
    addAndMakeVisible(ditherChoice);

    grHistory.assign(historyLength, 0.0f);
    loudnessHistory.assign(historyLength, -70.0f);
}

MaximizerPanel::~MaximizerPanel()
{
    truePeakAttachment.reset();
    // The switch has to let go of modeSwitchLook before that member is destroyed, as JUCE demands
    // of a custom look and feel.
    modeSwitch->setLookAndFeel(nullptr);
}

void MaximizerPanel::refresh()
{
    const float gr = processor.maxGrPeakDb.exchange(0.0f);
    const float lufs = processor.outputMomentaryLufs.load();

    // The plot scrolls by one entry each tick, which shows only while some entry in the ring
    // lands elsewhere than the new one.
    const auto plot = plotArea();
    const int n = static_cast<int>(grHistory.size());
    const auto newest = static_cast<size_t>((writePos + n - 1) % n);
    const auto same = [](float a, float b) { return juce::roundToInt(a * 256.0f) == juce::roundToInt(b * 256.0f); };
    const bool lands = same(ui::maximizer::reductionY(plot, gr), ui::maximizer::reductionY(plot, grHistory[newest]))
                       && same(ui::maximizer::loudnessY(plot, lufs), ui::maximizer::loudnessY(plot, loudnessHistory[newest]));
    if (! (lands && steadyEntries >= n))
        ++historyGeneration;
    steadyEntries = lands ? juce::jmin(steadyEntries + 1, n) : 1;

    grHistory[static_cast<size_t>(writePos)] = gr;
    loudnessHistory[static_cast<size_t>(writePos)] = lufs;
    writePos = (writePos + 1) % n;
    grDisplayDb = ui::maximizer::nextGrDisplay(grDisplayDb, gr);

    // Only the display card shows them; the controls below repaint themselves.
    displayShown.next().add(historyGeneration).add(ui::maximizer::reductionText(grDisplayDb))
        .add(processor.moduleOn[kMaximizerModule]->load() > 0.5f).add(displayArea.getWidth()).add(displayArea.getHeight());
    if (displayShown.changed())
        repaint(displayArea.getSmallestIntegerContainer());
}

void MaximizerPanel::resized()
{
    const auto cards = ui::panelCards(getWidth(), getHeight());
    displayArea = cards.display;
    controlsArea = cards.controls;

    const int x0 = controlsArea.getX();
    const int y0 = controlsArea.getY();
    const int cw = controlsArea.getWidth();
    // Five knobs at a pitch of 106 px end at 538, which leaves the column at 560 free; the mode
    // switch and the dither choice there keep 14 px to the right edge.
    ui::Knob* const knobs[] { &gainKnob, &ceilingKnob, &characterKnob, &transientsKnob, &linkKnob };
    for (int i = 0; i < 5; ++i)
        knobs[i]->setBounds(x0 + 10 + 106 * i, y0 + 34, 104, 124);
    modeSwitch->setBounds(x0 + 560, y0 + 34, cw - 574, 28);
    truePeakButton.setBounds(x0 + 560, y0 + 76, 120, 28);
    ditherChoice.setBounds(x0 + 560, y0 + 118, cw - 574, 28);
}

juce::Rectangle<float> MaximizerPanel::plotArea() const
{
    // Each inset is capped by the size at hand, so an area that is still empty does not turn
    // negative. A card of 800 x 300 gives 732 x 256; the strip on the right takes the scale's
    // numbers.
    auto plot = displayArea.reduced(juce::jmin(14.0f, displayArea.getWidth() * 0.5f), juce::jmin(14.0f, displayArea.getHeight() * 0.5f));
    plot = plot.withTrimmedTop(juce::jmin(16.0f, plot.getHeight()));
    return plot.withTrimmedRight(juce::jmin(40.0f, plot.getWidth()));
}

void MaximizerPanel::paint(juce::Graphics& g)
{
    using namespace ui::maximizer;
    const auto plot = plotArea();
    const float bottom = plot.getBottom();
    const int n = static_cast<int>(grHistory.size());
    const float step = n > 1 ? plot.getWidth() / static_cast<float>(n - 1) : 0.0f;
    // i = 0 is the oldest entry and n - 1 the newest: with writePos at 5 of 300, those are slots 5
    // and 4.
    const auto entry = [this, n](const std::vector<float>& ring, int i) { return ring[static_cast<size_t>((writePos + i) % n)]; };

    ui::displayBackground(g, displayArea);

    g.setFont(varnel::font(10.5f, varnel::regular));
    const char* const labels[6] { "-30", "-24", "-18", "-12", "-6", "0" };
    for (int k = 0; k <= 5; ++k)
    {
        // Each step is a fifth of the height, or 6 LU, which has to agree with loudnessY: k = 3
        // sits at 60 %, and so does -12 LUFS.
        const float yk = bottom - 0.2f * static_cast<float>(k) * plot.getHeight();
        g.setColour(juce::Colour(0x991d3b66));
        g.fillRect(plot.getX(), yk, plot.getWidth(), 1.0f);
        g.setColour(juce::Colour(0xbfa9bbd6));
        g.drawText(labels[k], juce::Rectangle<float>(plot.getRight() + 4.0f, yk - 7.0f, 34.0f, 14.0f), juce::Justification::centredLeft, false);
    }

    const juce::PathStrokeType outline(1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    juce::Path loudness;
    // Running down to the bottom edge at both ends closes the curve into an area for the fill; the
    // outline follows the same closed path.
    loudness.startNewSubPath(plot.getX(), bottom);
    for (int i = 0; i < n; ++i)
        loudness.lineTo(plot.getX() + static_cast<float>(i) * step, loudnessY(plot, entry(loudnessHistory, i)));
    loudness.lineTo(plot.getRight(), bottom);
    loudness.closeSubPath();
    g.setGradientFill(juce::ColourGradient::vertical(juce::Colour(0x592aa7ff), plot.getY(), juce::Colour(0x082aa7ff), bottom));
    g.fillPath(loudness);
    g.setColour(juce::Colour(0xb28fd0ff));
    g.strokePath(loudness, outline);

    juce::Path reduction;
    reduction.startNewSubPath(plot.getX(), plot.getY());
    for (int i = 0; i < n; ++i)
        reduction.lineTo(plot.getX() + static_cast<float>(i) * step, reductionY(plot, entry(grHistory, i)));
    reduction.lineTo(plot.getRight(), plot.getY());
    reduction.closeSubPath();
    g.setColour(juce::Colour(0x73ff6b5a));
    g.fillPath(reduction);
    g.setColour(juce::Colour(0xffff8a6a));
    g.strokePath(reduction, outline);

    const float y14 = loudnessY(plot, -14.0f);
    const float dashes[2] { 4.0f, 4.0f };
    g.setColour(juce::Colour(0x99ffcf3f));
    g.drawDashedLine(juce::Line<float>(plot.getX(), y14, plot.getRight(), y14), dashes, 2, 1.0f);
    g.setFont(varnel::font(10.5f, varnel::regular));
    g.drawText("-14 LUFS (Streaming)", juce::Rectangle<float>(plot.getX() + 6.0f, y14 - 15.0f, 160.0f, 14.0f), juce::Justification::centredLeft, true);

    g.setFont(varnel::font(13.0f, varnel::bold));
    g.setColour(juce::Colours::white);
    g.drawText(reductionText(grDisplayDb),
               juce::Rectangle<float>(displayArea.getX() + 14.0f, displayArea.getY() + 8.0f, 260.0f, 18.0f), juce::Justification::centredLeft, true);
    g.setColour(juce::Colour(0xff8fd0ff));
    g.drawText("Momentan-Lautheit", juce::Rectangle<float>(displayArea.getRight() - 230.0f, displayArea.getY() + 8.0f, 180.0f, 18.0f),
               juce::Justification::centredRight, true);

    // The raw parameter counts as on above 0.5. The notice lies over the plot, and refresh goes on
    // filling the histories regardless.
    if (! (processor.moduleOn[kMaximizerModule]->load() > 0.5f))
    {
        g.setColour(juce::Colour(0xffcfe3ff));
        g.setFont(varnel::font(14.0f, varnel::bold));
        g.drawText("Maximizer ist aus", plot, juce::Justification::centred, true);
    }

    ui::paintPanelCards(g, displayArea, controlsArea);

    ui::heading(g, "LIMITER", { static_cast<float>(controlsArea.getX() + 14), static_cast<float>(controlsArea.getY() + 8),
                                static_cast<float>(juce::jmax(0, controlsArea.getWidth() - 28)), 16.0f });
    ui::heading(g, "KENNLINIE", { static_cast<float>(controlsArea.getX() + 560), static_cast<float>(controlsArea.getY() + 8), 200.0f, 16.0f });
}
