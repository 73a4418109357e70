#include "ui/BassPanel.h"

#include "processor/GlimmerhainProcessor.h"
#include "processor/dsp/BassRange.h"
#include "ui/PanelDrawing.h"
#include "ui/VarnelLookAndFeel.h"

#include <cmath>

namespace ui::bass
{
// The low edge is tested first and wins where the two 8 px zones overlap: with edges at 100 and
// 110, x = 105 gives 0 and x = 109 gives 1.
int edgeAt(float x, float xLo, float xHi)
{
    if (std::abs(x - xLo) < 8.0f)
        return 0;
    if (std::abs(x - xHi) < 8.0f)
        return 1;
    return -1;
}

// Jumps to a stronger reading of either sign, else fades by 15 % per call: 4 dB shown and -6 fresh
// give -6; 4 shown and 1 fresh give 3.4.
float nextActivity(float shown, float fresh, bool moduleOn)
{
    if (! moduleOn)
        return 0.0f;
    return std::abs(shown) < std::abs(fresh) ? fresh : 0.85f * shown;
}

juce::String activityText(float db)
{
    const auto number = ui::oneDecimal(db);
    return (db > 0.05f ? "+" : "") + number + " dB";
}
}

namespace
{
    constexpr int kBassModule = 4;
    const char* const edgeIds[2] { "bass_lo", "bass_hi" };
}

BassPanel::BassPanel(GlimmerhainProcessor& p, ui::AnalyzerData& a)
    : ModulePanel(p, a),
      fromKnob("Von", "Untere Grenze des Bassbereichs"),
      toKnob("Bis", "Obere Grenze des Bassbereichs"),
      contrastKnob("Kontrast", juce::String::fromUTF8("Positiv: knackiger, Anschlag betont. Negativ: runder, gleichmäßiger")),
      gainKnob("Gain", "Bassbereich lauter oder leiser")
{
    fromKnob.attach(p.apvts, "bass_lo");
    toKnob.attach(p.apvts, "bass_hi");
    contrastKnob.attach(p.apvts, "bass_contrast");
    gainKnob.attach(p.apvts, "bass_gain");
    for (auto* knob : { &fromKnob, &toKnob, &contrastKnob, &gainKnob })
        addAndMakeVisible(*knob);
}

BassPanel::~BassPanel() = default;

// edge must be 0 or 1; the mouse handlers rule out -1 before they call.
juce::RangedAudioParameter& BassPanel::edgeParameter(int edge) const
{
    return *processor.apvts.getParameter(edgeIds[edge]);
}

ui::FreqMap BassPanel::plotMap() const
{
    const auto& d = displayArea;
    // Takes off 1 px of border at top and bottom and 20 px for the grid labels, which reach 17 px
    // under the plot: a display 200 high leaves 178.
    const float h = juce::jmax(juce::jmax(d.getHeight() - 2.0f, 0.0f) - 20.0f, 0.0f);
    return { { d.getX() + 1.0f, d.getY() + 1.0f, juce::jmax(d.getWidth() - 2.0f, 0.0f), h }, 15.0, 2000.0 };
}

std::pair<float, float> BassPanel::edgeXs() const
{
    // Goes through ms::bassRange() so that the plot shows the range derived from both settings,
    // not the two raw values.
    const auto range = ms::bassRange(processor.apvts.getRawParameterValue("bass_lo")->load(),
                                     processor.apvts.getRawParameterValue("bass_hi")->load());
    const auto map = plotMap();
    return { map.xForHz(range.lo), map.xForHz(range.hi) };
}

void BassPanel::resized()
{
    const auto cards = ui::panelCards(getWidth(), getHeight());
    displayArea = cards.display;
    controlsArea = cards.controls;

    const int y = controlsArea.getY() + 34;
    fromKnob.setBounds(14, y, 108, 124);
    toKnob.setBounds(126, y, 108, 124);
    contrastKnob.setBounds(238, y, 108, 124);
    gainKnob.setBounds(350, y, 108, 124);
}

void BassPanel::paint(juce::Graphics& g)
{
    const auto map = plotMap();
    const auto& A = map.area;

    ui::displayBackground(g, displayArea);
    {
        juce::Graphics::ScopedSaveState saved(g);
        juce::Path clip;
        // Same 12 px corners as displayBackground(), so grid, spectra and handles stay inside the
        // rounded shape; the saved state lifts the clip at the end of the block.
        clip.addRoundedRectangle(displayArea, 12.0f);
        g.reduceClipRegion(clip);

        ui::drawFreqGrid(g, map);
        ui::drawSpectrum(g, map, analyzer, false, juce::Colour(0x30a9bbd6), juce::Colour(0x40a9bbd6));
        ui::drawSpectrum(g, map, analyzer, true, juce::Colour(0x472aa7ff), juce::Colour(0x808fd0ff));

        const auto [xLo, xHi] = edgeXs();
        g.setGradientFill(juce::ColourGradient::vertical(juce::Colour(0x40ff7a2a), A.getY(), juce::Colour(0x0dffcf3f), A.getBottom()));
        g.fillRect(juce::Rectangle<float>(xLo, A.getY(), xHi - xLo, A.getHeight()));

        const float edges[2] { xLo, xHi };
        for (int edge = 0; edge < 2; ++edge)
        {
            g.setColour(dragging == edge ? juce::Colours::white : juce::Colour(0xffffcf3f));
            g.fillRect(edges[edge] - 1.0f, A.getY(), 2.0f, A.getHeight());
            g.fillEllipse(edges[edge] - 6.0f, A.getBottom() - 20.0f, 12.0f, 12.0f);
        }

        // 9 dB fill 40 % of the plot height, up from the middle for a boost.
        const float e = juce::jlimit(-1.0f, 1.0f, activity / 9.0f) * A.getHeight() * 0.4f;
        const float mid = xLo + (xHi - xLo) * 0.5f;
        const float cy = A.getY() + A.getHeight() * 0.5f;
        g.setColour(juce::Colour(0x8cffcf3f));
        // For a cut e is negative, so the bar starts at cy and grows down: -4.5 dB in a plot 200
        // high gives 40 px below the middle.
        g.fillRect(juce::Rectangle<float>(mid - 16.0f, juce::jmin(cy - e, cy), 32.0f, std::abs(e)));

        g.setColour(juce::Colours::white);
        g.setFont(varnel::font(12.0f, varnel::bold));
        g.drawText(ui::bass::activityText(activity),
                   juce::Rectangle<float>(xLo - 30.0f, A.getY() + 10.0f, juce::jmax(xHi - xLo + 60.0f, 0.0f), 16.0f),
                   juce::Justification::centred, true);
    }

    ui::paintPanelCards(g, displayArea, controlsArea);

    const auto c = controlsArea;
    ui::heading(g, "BASSFOKUS", { static_cast<float>(c.getX() + 14), static_cast<float>(c.getY() + 8),
                                  static_cast<float>(juce::jmax(c.getWidth() - 28, 0)), 16.0f });

    g.setColour(varnel::cardText);
    g.setFont(varnel::font(12.0f, varnel::italic));
    g.drawFittedText(juce::String::fromUTF8("Bassfokus bearbeitet nur den markierten Bereich. Kontrast nach rechts macht "
                                            "Kick und Bass knackiger und klarer umrissen, nach links runder und "
                                            "gleichmäßiger. Gain hebt oder senkt den Bereich. Die Grenzen lassen sich "
                                            "auch im Bild ziehen."),
                     { c.getX() + 470, c.getY() + 40, c.getWidth() - 490, 120 }, juce::Justification::topLeft, 6, 1.0f);
}

void BassPanel::refresh()
{
    const float fresh = processor.bassActivity.exchange(0.0f);
    activity = ui::bass::nextActivity(activity, fresh, processor.moduleOn[kBassModule]->load() > 0.5f);

    // Only the display card moves; the bar is compared as tall as it is drawn, so a decaying
    // activity settles once its steps stay below the renderer's.
    const auto [xLo, xHi] = edgeXs();
    const float bar = juce::jlimit(-1.0f, 1.0f, activity / 9.0f) * plotMap().area.getHeight() * 0.4f;
    displayShown.next().position(xLo).position(xHi).add(dragging).add(analyzer.generation).position(bar)
        .add(ui::bass::activityText(activity)).add(displayArea.getWidth()).add(displayArea.getHeight());
    if (displayShown.changed())
        repaint(displayArea.getSmallestIntegerContainer());
}

void BassPanel::mouseDown(const juce::MouseEvent& e)
{
    dragging = -1;
    if (! displayArea.contains(e.position))
        return;

    const auto [xLo, xHi] = edgeXs();
    dragging = ui::bass::edgeAt(e.position.x, xLo, xHi);
    if (dragging >= 0)
        edgeParameter(dragging).beginChangeGesture();
}

void BassPanel::mouseDrag(const juce::MouseEvent& e)
{
    if (dragging < 0)
        return;

    // The parameter's own range limits the edge.
    auto& parameter = edgeParameter(dragging);
    parameter.setValueNotifyingHost(parameter.convertTo0to1(static_cast<float>(plotMap().hzForX(e.position.x))));
    repaint();
}

void BassPanel::mouseUp(const juce::MouseEvent&)
{
    // The gesture has to end before dragging is reset, as the index picks the parameter.
    if (dragging >= 0)
        edgeParameter(dragging).endChangeGesture();
    dragging = -1;
}
