#include "ui/MeterPanel.h"

#include "processor/GlimmerhainProcessor.h"
#include "ui/VarnelLookAndFeel.h"

#include <cmath>

namespace ui
{
namespace meter
{
// Zero has no logarithm, so it and anything below go straight to the floor; 0.5 gives about -6 dB,
// and tiny amplitudes are raised to the floor as well.
float levelDb(float amplitude)
{
    if (amplitude <= 0.0f)
        return kFloorDb;
    return juce::jmax(20.0f * std::log10(amplitude), kFloorDb);
}

float fraction(float db)
{
    if (db < kFloorDb)
        return 0.0f;
    return (juce::jmin(db, kTopDb) - kFloorDb) / (kTopDb - kFloorDb);
}

// Two pairs of 18 px bars, 124 px in all, centred in the area; the 44 px between the pairs hold
// the scale's numbers. In an area 224 px wide starting at 0 the bars begin at 50, 72, 134 and 156.
float barX(juce::Rectangle<float> meterArea, int bar)
{
    static constexpr float offsets[4] { 0.0f, 22.0f, 84.0f, 106.0f };
    const float x0 = meterArea.getX() + (meterArea.getWidth() - 124.0f) * 0.5f;
    return x0 + offsets[juce::jlimit(0, 3, bar)];
}

juce::String loudnessText(float lufs)
{
    if (lufs <= -69.9f)
        return juce::String::fromUTF8("–");
    return oneDecimal(lufs);
}

juce::String truePeakText(float dbtp)
{
    if (dbtp <= -119.0f)
        return juce::String::fromUTF8("– dBTP");
    return oneDecimal(dbtp) + " dBTP";
}

// Set at the rounding edge of the one-decimal text: -0.04 rounds to 0.0 and warns, -0.06 rounds to
// -0.1 and does not.
bool truePeakWarns(float dbtp)
{
    return dbtp > -0.05f;
}

void step(float (&levels)[4], float (&holds)[4], int (&holdTicks)[4], float& correlation,
          const std::array<float, 4>& peaks, float processorCorrelation)
{
    for (size_t i = 0; i < 4; ++i)
    {
        const float v = peaks[i];
        levels[i] = levels[i] < v ? v : levels[i] * kLevelFall;

        // The counter is compared before it is lowered, so a mark rests for kHoldTicks ticks
        // without a new peak and starts to fall on the one after. A peak equal to the mark
        // restarts the wait.
        if (v >= holds[i])
        {
            holds[i] = v;
            holdTicks[i] = kHoldTicks;
        }
        else if (holdTicks[i]-- <= 0)
        {
            holds[i] *= kHoldFall;
        }
    }
    // Covers a fixed share of the remaining distance per tick, so the bar glides to a new value
    // instead of jumping.
    correlation += (processorCorrelation - correlation) * kCorrelationSmoothing;
}
}

//==============================================================================
MeterPanel::MeterPanel(GlimmerhainProcessor& p)
    : processor(p),
      inputKnob("Eingang", "Pegel vor der Kette"),
      outputKnob("Ausgang", "Pegel nach der Kette (vor Dither)")
{
    inputKnob.attach(processor.apvts, "in_gain");
    outputKnob.attach(processor.apvts, "out_gain");
    addAndMakeVisible(inputKnob);
    addAndMakeVisible(outputKnob);

    resetButton.setButtonText(juce::String::fromUTF8("Zurücksetzen"));
    resetButton.setTooltip("Integrierte Lautheit, Lautheitsbereich und True-Peak-Maximum neu beginnen");
    resetButton.onClick = [this] { processor.meterResetRequest.store(true); };
    addAndMakeVisible(resetButton);
}

MeterPanel::~MeterPanel() = default;

void MeterPanel::advance(const std::array<float, 4>& peaks, float processorCorrelation)
{
    meter::step(levels, holds, holdTicks, correlation, peaks, processorCorrelation);
    repaintChanged();
}

void MeterPanel::repaintChanged()
{
    // Bar tops and hold marks as paint places them: once a level has fallen below the scale
    // its bar stops moving, however long the level itself goes on decaying.
    const auto ma = meterArea;
    const auto yFor = [&ma](float amplitude) { return ma.getBottom() - meter::fraction(meter::levelDb(amplitude)) * ma.getHeight(); };
    auto& bars = barsShown.next();
    for (int i = 0; i < 4; ++i)
        bars.position(yFor(levels[i])).position(yFor(holds[i])).add(holds[i] > 1.0f);
    bars.position(ma.getY()).position(ma.getHeight());
    if (barsShown.changed())
        repaint(ma.expanded(0.0f, 2.0f).getSmallestIntegerContainer());

    const float tp = processor.outputTruePeakDb.load();
    loudnessShown.next()
        .add(meter::loudnessText(processor.outputIntegratedLufs.load()))
        .add(meter::loudnessText(processor.outputMomentaryLufs.load()))
        .add(meter::loudnessText(processor.outputShortTermLufs.load()))
        .add(oneDecimal(processor.outputLraLu.load()))
        .add(meter::truePeakText(tp))
        .add(meter::truePeakWarns(tp))
        .position(loudnessArea.getY());
    if (loudnessShown.changed())
        repaint(loudnessArea.getSmallestIntegerContainer());

    const auto ca = correlationArea;
    const float c = juce::jlimit(-1.0f, 1.0f, correlation);
    correlationShown.next().position(ca.getX() + ca.getWidth() * 0.5f + c * ca.getWidth() * 0.5f).add(c >= 0.0f).position(ca.getY());
    if (correlationShown.changed())
        repaint(ca.getSmallestIntegerContainer());
}

void MeterPanel::resized()
{
    const int w = getWidth();
    const int h2 = w / 2;
    inputKnob.setBounds(8, 30, h2 - 8, 94);
    outputKnob.setBounds(h2, 30, h2 - 8, 94);
    // The fixed heights leave room for the captions paint adds around the areas: the meter ends at
    // 332, IN and OUT take 335 to 349, and the loudness heading starts at 372.
    meterArea = { 14.0f, 136.0f, static_cast<float>(w - 28), 196.0f };
    loudnessArea = { 14.0f, 374.0f, static_cast<float>(w - 28), 120.0f };
    resetButton.setBounds(14, 498, w - 28, 24);
    correlationArea = { 14.0f, 546.0f, static_cast<float>(w - 28), 10.0f };
}

void MeterPanel::paint(juce::Graphics& g)
{
    paintCard(g, getLocalBounds().toFloat());

    heading(g, "PEGEL", { 14.0f, 8.0f, 200.0f, 16.0f });

    const auto ma = meterArea;
    const float bottom = ma.getBottom();
    const auto yFor = [&](float db) { return bottom - meter::fraction(db) * ma.getHeight(); };
    const float x0 = meter::barX(ma, 0);

    g.setFont(varnel::font(10.0f, varnel::regular));
    for (int mark : { 0, -6, -12, -18, -24, -36, -48 })
    {
        const float y = yFor(static_cast<float>(mark));
        g.setColour(juce::Colour(0xcc1d3b66));
        g.fillRect(x0, y, 124.0f, 1.0f);
        g.setColour(varnel::cardText);
        g.drawText(juce::String(mark), juce::Rectangle<float>(x0 + 46.0f, y - 6.0f, 28.0f, 12.0f),
                   juce::Justification::centred, false);
    }

    const float redY = yFor(20.0f * std::log10(1.3f));
    // The gradient is anchored to the meter, not to the single bar, so a colour stands for a level
    // and a short bar stays blue. The red end sits at the height of amplitude 1.3, about +2.3 dB.
    juce::ColourGradient barFill(juce::Colour(0xff2aa7ff), 0.0f, bottom, juce::Colour(0xffff4a3a), 0.0f, redY, false);
    barFill.addColour(0.75, juce::Colour(0xffffcf3f));

    for (int i = 0; i < 4; ++i)
    {
        const float xi = meter::barX(ma, i);
        g.setColour(juce::Colour(0xff061430));
        g.fillRoundedRectangle(xi, ma.getY(), 18.0f, ma.getHeight(), 3.0f);

        const float top = yFor(meter::levelDb(levels[i]));
        if (bottom - top > 0.0f)
        {
            g.setGradientFill(barFill);
            g.fillRoundedRectangle(xi + 2.0f, top, 14.0f, bottom - top, 2.0f);
        }

        g.setColour(holds[i] > 1.0f ? juce::Colour(0xffff4a3a) : juce::Colours::white);
        g.fillRect(xi + 2.0f, yFor(meter::levelDb(holds[i])) - 1.0f, 14.0f, 2.0f);
    }

    g.setFont(varnel::font(11.0f, varnel::bold));
    g.setColour(juce::Colour(0xff8fd0ff));
    g.drawText("IN", juce::Rectangle<float>(x0, bottom + 3.0f, 40.0f, 14.0f), juce::Justification::centred, false);
    g.drawText("OUT", juce::Rectangle<float>(x0 + 84.0f, bottom + 3.0f, 40.0f, 14.0f), juce::Justification::centred, false);

    const auto la = loudnessArea;
    heading(g, "LAUTHEIT", { 14.0f, la.getY() - 2.0f, 200.0f, 14.0f });
    // r shrinks from the top as each line is cut off: its 104 px give 34 to the large number and
    // four times 17 to the rows. The caps keep the cuts within what is left.
    auto r = juce::Rectangle<float>(la.getX(), la.getY() + 16.0f, la.getWidth(), juce::jmax(0.0f, la.getHeight() - 16.0f));

    g.setColour(juce::Colours::white);
    g.setFont(varnel::font(30.0f, varnel::bold));
    g.drawText(meter::loudnessText(processor.outputIntegratedLufs.load()),
               r.removeFromTop(juce::jmin(34.0f, r.getHeight())), juce::Justification::centredLeft, false);

    g.setColour(varnel::cardText);
    g.setFont(varnel::font(11.0f, varnel::regular));
    // r already starts below the large number here, so this has to follow the cut: the unit sits
    // 22 px above that edge.
    g.drawText("LUFS integriert", juce::Rectangle<float>(la.getX() + 86.0f, r.getY() - 22.0f, 100.0f, 14.0f),
               juce::Justification::centredLeft, false);

    // Loaded once so that the text and its warning colour judge the same value.
    const float tp = processor.outputTruePeakDb.load();
    const juce::Colour plain(0xffcfe3ff);
    struct Row
    {
        const char* label;
        juce::String value;
        juce::Colour colour;
    };
    const Row rows[] {
        { "Momentan", meter::loudnessText(processor.outputMomentaryLufs.load()) + " LUFS", plain },
        { "Kurzzeit", meter::loudnessText(processor.outputShortTermLufs.load()) + " LUFS", plain },
        { "Bereich (LRA)", oneDecimal(processor.outputLraLu.load()) + " LU", plain },
        { "True Peak max", meter::truePeakText(tp), meter::truePeakWarns(tp) ? juce::Colour(0xffff6b5a) : plain },
    };

    for (const auto& row : rows)
    {
        const auto line = r.removeFromTop(juce::jmin(17.0f, r.getHeight()));
        g.setColour(varnel::cardText);
        g.setFont(varnel::font(12.0f, varnel::regular));
        g.drawText(row.label, line, juce::Justification::centredLeft, false);
        g.setColour(row.colour);
        g.setFont(varnel::font(12.5f, varnel::bold));
        g.drawText(row.value, line, juce::Justification::centredRight, false);
    }

    const auto ca = correlationArea;
    heading(g, "KORRELATION", { 14.0f, ca.getY() - 17.0f, 200.0f, 14.0f });
    g.setColour(juce::Colour(0xff061430));
    g.fillRoundedRectangle(ca, 4.0f);
    const float cx = ca.getX() + ca.getWidth() * 0.5f;
    g.setColour(juce::Colour(0xff2f5f9e));
    g.fillRect(cx, ca.getY(), 1.0f, ca.getHeight());

    const float c = juce::jlimit(-1.0f, 1.0f, correlation);
    // Half the width stands for a correlation of 1: with 224 px, -0.5 ends 56 px left of the
    // centre.
    const float ex = cx + c * ca.getWidth() * 0.5f;
    if (std::abs(ex - cx) > 0.0f)
    {
        g.setColour(c >= 0.0f ? juce::Colour(0xff2aa7ff) : juce::Colour(0xffff6b5a));
        g.fillRoundedRectangle(juce::jmin(cx, ex), ca.getY() + 2.0f, std::abs(ex - cx), ca.getHeight() - 4.0f, 2.0f);
    }

    g.setColour(varnel::cardText);
    g.setFont(varnel::font(10.0f, varnel::regular));
    const juce::Rectangle<float> below(ca.getX(), ca.getY() + 13.0f, ca.getWidth(), ca.getHeight());
    g.drawText("-1", below, juce::Justification::centredLeft, false);
    g.drawText("+1", below, juce::Justification::centredRight, false);
}
}
