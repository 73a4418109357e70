/*
 * Checks the equalizer's display and the panel around it, above all that the drawn curve matches
 * what the running equalizer does to sound. Band settings live in the processor's parameters;
 * display and panel read them from there and write edits back as host gestures. One group of tests
 * sends tones through the processor and compares the measured gains with the curve, another drives
 * the display with presses, drags, double-clicks, wheel moves and menu results. The panel tests
 * call the buttons' callbacks directly and then refresh wherever a change made outside the panel
 * has to reach its controls.
 */
#include "UiTestSupport.h"

#include "assistant/Vocabulary.h"
#include "ui/AnalyzerData.h"
#include "ui/EqDisplay.h"
#include "ui/EqPanel.h"

#include <cmath>
#include <complex>
#include <map>

using glimtest::HostView;
using glimtest::UiProcessorTest;

namespace
{
    juce::String id(int band, const char* suffix) { return GlimmerhainProcessor::bandId(band, suffix); }

    // A band to set up, in the fields of the filter design (`on` is not read).
    using Band = eq::BandSettings;

    // Takes a value in the parameter's own units, such as Hz or dB. setValueNotifyingHost expects
    // the normalised range 0 to 1, hence the conversion.
    void hostSets(GlimmerhainProcessor& p, const juce::String& parameterId, float plain)
    {
        auto& parameter = *p.apvts.getParameter(parameterId);
        parameter.setValueNotifyingHost(parameter.convertTo0to1(plain));
    }

    // Writes a band through its parameters, as a host would, and switches it on whatever band.on
    // says. A test that needs the band off clears "on" afterwards. "place" is not written and
    // keeps its value.
    void addBand(GlimmerhainProcessor& p, int b, const Band& band)
    {
        hostSets(p, id(b, "type"), static_cast<float>(band.type));
        hostSets(p, id(b, "freq"), band.freq);
        hostSets(p, id(b, "gain"), band.gain);
        hostSets(p, id(b, "q"), band.q);
        hostSets(p, id(b, "slope"), static_cast<float>(band.slope));
        hostSets(p, id(b, "range"), band.range);
        hostSets(p, id(b, "thresh"), band.thresh);
        hostSets(p, id(b, "release"), band.release);
        hostSets(p, id(b, "on"), 1.0f);
        hostSets(p, id(b, "used"), 1.0f);
    }

    // The live and static sums a display draws, evaluated at the given frequencies.
    EqDisplay::Curves curvesAt(const EqDisplay& display, const std::vector<double>& hz)
    {
        const float width = 2.0f * static_cast<float>(hz.size());
        const int n = static_cast<int>(hz.size());
        EqDisplay::Curves curves;
        EqDisplay::computeCurves(display.currentBands(), display.sampleRate(), width,
                                 [&](float x) { return hz[static_cast<size_t>(juce::roundToInt((x - 1.0f) * (n - 1) / width))]; },
                                 curves);
        return curves;
    }

    // The display of a fresh EQ panel at its design size: plot 814 × 318.
    constexpr int kWidth = 856;
    constexpr int kHeight = 340;
}

class EqDisplayTest : public UiProcessorTest
{
protected:
    EqDisplayTest() { display.setSize(kWidth, kHeight); }

    // The member hides the free function of the same name, so the call needs the leading colons;
    // without them it would look for a matching overload inside the class and fail.
    void addBand(int b, const Band& band) { ::addBand(*processor, b, band); }
    EqDisplay::Curves curvesAt(const std::vector<double>& hz) { return ::curvesAt(display, hz); }

    // Declared before the display, which receives a reference to it. Members are built in this
    // order and destroyed in reverse, so the analyzer outlives its user.
    ui::AnalyzerData analyzer { *processor };
    EqDisplay display { *processor, analyzer };
};

//==============================================================================
// The picture against the sound: tones through the running Equalizer, measured one by one.
namespace
{
    constexpr int kWindow = 16384;

    // Moves each wanted tone to the nearest frequency with a whole number of cycles in kWindow
    // samples. At 48 kHz, 1100 Hz would make 375.47 cycles; it is rounded to 375, which is 1098.63
    // Hz. Without this the tones would leak into each other's measurement. The highest one, 17
    // kHz, stays below half of 44.1 kHz, the lowest rate used.
    std::vector<double> toneFrequencies(double fs)
    {
        std::vector<double> hz;
        for (double wanted : { 60.0, 350.0, 900.0, 1100.0, 2600.0, 9000.0, 17000.0 })
            hz.push_back(std::round(wanted * kWindow / fs) * fs / kWindow);   // whole cycles in the window
        return hz;
    }

    // Runs a sum of equal tones through the processor (only the Equalizer on) and returns the
    // gain in dB of each tone, measured over a whole window after the settings have settled.
    std::vector<double> measuredGains(GlimmerhainProcessor& processor, double fs, const std::vector<double>& hz, double amplitude)
    {
        // With the other modules off, the equalizer alone shapes the level of the tones.
        for (const char* key : kModuleKeys)
            processor.setParam(juce::String(key) + "_on", juce::String(key) == "eq" ? 1.0f : 0.0f);
        processor.setRateAndBufferSizeDetails(fs, 512);   // as a host does before preparing
        processor.prepareToPlay(fs, 512);

        // Rounded down to whole blocks of 512: at 48 kHz, 72000 becomes 71680. The window and the
        // extra 1024 samples are whole blocks too, so the loop below processes the complete signal
        // and leaves no unprocessed tail in the output.
        const int settle = static_cast<int>(fs * 1.5) / 512 * 512;
        const int total = settle + kWindow + 1024;
        juce::AudioBuffer<float> block(2, 512);
        juce::MidiBuffer midi;
        std::vector<float> in(static_cast<size_t>(total)), out(static_cast<size_t>(total));

        for (int i = 0; i < total; ++i)
        {
            double v = 0.0;
            for (double f : hz)
                v += amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * f * i / fs);
            in[static_cast<size_t>(i)] = static_cast<float>(v);
        }
        for (int start = 0; start + 512 <= total; start += 512)
        {
            // Both channels carry the same signal, and only the left one is kept for measuring.
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom(ch, 0, in.data() + start, 512);
            // processBlock works in place, so the input is copied in before the call and the
            // result copied out after it.
            processor.processBlock(block, midi);
            std::copy(block.getReadPointer(0), block.getReadPointer(0) + 512, out.data() + start);
        }

        // A tone's complex amplitude over whole cycles: the other tones are orthogonal to it,
        // and the chain's fixed delay only turns its phase.
        const auto amplitudeOf = [&](const std::vector<float>& x, double f)
        {
            std::complex<double> sum;
            for (int i = 0; i < kWindow; ++i)
                sum += static_cast<double>(x[static_cast<size_t>(settle + i)])
                       * std::polar(1.0, -2.0 * juce::MathConstants<double>::pi * f * (settle + i) / fs);
            // The sum is not scaled to a true amplitude. Only the ratio of output to input is
            // used, and the common factor cancels in it.
            return std::abs(sum);
        };

        std::vector<double> gains;
        for (double f : hz)
            gains.push_back(20.0 * std::log10(amplitudeOf(out, f) / amplitudeOf(in, f)));
        return gains;
    }
}

TEST_F(EqDisplayTest, TheCurveIsWhatTheRunningEqualizerDoesForEveryTypeAndSlope)
{
    struct Case
    {
        const char* name;
        Band band;
    };
    // The last number of a cut is the index of its slope: 0 stands for 6 dB per octave, 1 for 12,
    // 2 for 18, 3 for 24, 4 for 36 and 5 for 48. The cases without that number keep the default
    // slope.
    const Case cases[] {
        { "bell +6 dB", { true, eq::kBell, 1000.0f, 6.0f, 1.0f } },
        { "narrow bell -9 dB", { true, eq::kBell, 2600.0f, -9.0f, 4.0f } },
        { "low shelf +4 dB", { true, eq::kLowShelf, 300.0f, 4.0f, 0.707f } },
        { "high shelf -6 dB", { true, eq::kHighShelf, 5000.0f, -6.0f, 0.9f } },
        { "low cut 6 dB/Okt", { true, eq::kLowCut, 900.0f, 0.0f, 0.707f, 0 } },
        { "low cut 18 dB/Okt", { true, eq::kLowCut, 400.0f, 0.0f, 0.707f, 2 } },
        { "resonant low cut 24 dB/Okt", { true, eq::kLowCut, 400.0f, 0.0f, 2.0f, 3 } },
        { "low cut 48 dB/Okt", { true, eq::kLowCut, 1000.0f, 0.0f, 0.707f, 5 } },
        { "high cut 12 dB/Okt", { true, eq::kHighCut, 3000.0f, 0.0f, 0.707f, 1 } },
        { "high cut 36 dB/Okt", { true, eq::kHighCut, 8000.0f, 0.0f, 0.707f, 4 } },
        { "notch", { true, eq::kNotch, 1000.0f, 0.0f, 3.0f } },
        { "band-pass", { true, eq::kBandPass, 2600.0f, 0.0f, 1.5f } },
    };

    for (double fs : { 44100.0, 96000.0 })
        for (const auto& c : cases)
        {
            // Each case gets its own processor, so no filter state or band from an earlier case
            // can colour the measurement. The display is never given a size here, because curvesAt
            // passes its own width.
            auto running = std::make_unique<GlimmerhainProcessor>();
            ui::AnalyzerData spectra(*running);
            EqDisplay shown(*running, spectra);
            ::addBand(*running, 0, c.band);

            const auto hz = toneFrequencies(fs);
            const auto gains = measuredGains(*running, fs, hz, 0.05);
            // Read after the run, when the processor has been prepared at fs. The curve is
            // computed for the display's sample rate, and near the top of the spectrum a digital
            // filter's response depends on that rate.
            const auto curves = ::curvesAt(shown, hz);

            for (size_t i = 0; i < hz.size(); ++i)
            {
                const auto drawn = static_cast<double>(curves.live[i]);
                // Deep in a stop band a tiny residue changes the dB value a lot, so a close match
                // is asked for only above -60 dB. Below that it is enough that the sound is down
                // by more than 55 dB as well.
                if (drawn > -60.0)
                    EXPECT_NEAR(drawn, gains[i], 0.05) << c.name << " at " << hz[i] << " Hz, " << fs << " Hz";
                else
                    EXPECT_LT(gains[i], -55.0) << c.name << " at " << hz[i] << " Hz, " << fs << " Hz";
            }
        }
}

TEST_F(EqDisplayTest, TheLiveCurveCarriesTheDynamicGainAndTheStaticOneDoesNot)
{
    // A dynamic bell held at its full range by a loud tone in its band, and a static shelf.
    addBand(0, { true, eq::kBell, 1000.0f, 3.0f, 1.0f, 1, -6.0f, -60.0f, 10.0f, 2000.0f });
    addBand(1, { true, eq::kHighShelf, 6000.0f, -4.0f });
    const double fs = 48000.0;
    const auto hz = toneFrequencies(fs);
    // Has to run before curvesAt: the dynamic gain arises only while audio is processed. Each tone
    // has an amplitude of 0.2, about -14 dB, far above the threshold of -60 dB, so the band
    // reaches its full range of -6 dB.
    const auto gains = measuredGains(*processor, fs, hz, 0.2);

    EXPECT_NEAR(processor->eqDynamicGainDb[0].load(), -6.0f, 1e-4f);
    const auto curves = curvesAt(hz);
    EXPECT_TRUE(curves.dynamicsActive);
    for (size_t i = 0; i < hz.size(); ++i)
        EXPECT_NEAR(curves.live[i], gains[i], 0.05) << hz[i] << " Hz";

    const size_t atBell = 2;   // 900 Hz, close to the bell
    // At the bell's centre the static gain is +3 dB and the live gain 3 - 6 = -3 dB, which makes 6
    // dB between the curves. The tone lies a little beside the centre, so the limit is 4 dB. The
    // shelf is in both sums and cancels out.
    EXPECT_GT(curves.fixed[atBell] - curves.live[atBell], 4.0f) << "the static curve shows the bell at its set gain";
}

TEST_F(EqDisplayTest, ASwitchedOffBandKeepsItsAreaButChangesNeitherSum)
{
    addBand(0, { true, eq::kBell, 1000.0f, 6.0f, 1.0f });
    hostSets(id(0, "on"), 0.0f);
    const auto curves = curvesAt({ 1000.0 });
    EXPECT_FLOAT_EQ(curves.live[0], 0.0f);
    EXPECT_FLOAT_EQ(curves.fixed[0], 0.0f);
    // The band's own curve is still computed at its set gain although both sums leave it out.
    EXPECT_NEAR(curves.bands[0][0], 6.0f, 0.01f);
    EXPECT_TRUE(display.infoText(0).endsWith(" (aus)"));
}

//==============================================================================
TEST_F(EqDisplayTest, GeometryRoundTripsAndFullScaleLiesFourteenPixelsInside)
{
    const auto plot = display.plotArea();
    EXPECT_EQ(plot, juce::Rectangle<float>(1.0f, 1.0f, 814.0f, 318.0f));

    for (double hz : { 10.0, 37.5, 1000.0, 15000.0, 30000.0 })
        EXPECT_NEAR(display.frequencyForX(display.xForFrequency(hz)), hz, hz * 1e-5);
    EXPECT_FLOAT_EQ(display.xForFrequency(10.0), 1.0f);
    EXPECT_FLOAT_EQ(display.xForFrequency(30000.0), 815.0f);

    for (float scale : { 0.0f, 1.0f, 3.0f })
    {
        hostSets("eq_scale", scale);
        const float full = display.scaleDb();
        // The plot runs from y = 1 to y = 319, so full scale lies at 15 and 305. That leaves 145
        // px on each side of the 0 dB line at y = 160, whatever scale is chosen.
        EXPECT_FLOAT_EQ(display.yForGain(full), 15.0f);
        EXPECT_FLOAT_EQ(display.yForGain(-full), 1.0f + 318.0f - 14.0f);
        EXPECT_NEAR(display.gainForY(display.yForGain(0.37f * full)), 0.37f * full, 1e-4f);
    }
}

TEST_F(EqDisplayTest, NodesSitOnTheirGainOrOnTheZeroLineAndStayInsideThePlot)
{
    hostSets("eq_scale", 0.0f);   // ±6 dB
    addBand(0, { true, eq::kBell, 1000.0f, 3.0f });
    addBand(1, { true, eq::kLowCut, 40.0f, 12.0f });
    addBand(2, { true, eq::kBell, 5000.0f, 12.0f });
    addBand(3, { true, eq::kLowShelf, 200.0f, -30.0f });

    EXPECT_FLOAT_EQ(display.nodePosition(0).y, display.yForGain(3.0f));
    EXPECT_FLOAT_EQ(display.nodePosition(1).y, display.yForGain(0.0f)) << "a cut sits on the 0 dB line whatever its gain";
    // At ±6 dB one dB is 145 / 6 = 24.2 px, so +12 dB would lie at y = -130 and -30 dB far below
    // the plot. Nodes are held between 10 and 310, 9 px from either plot edge, where they can
    // still be seen and grabbed.
    EXPECT_FLOAT_EQ(display.nodePosition(2).y, 10.0f);
    EXPECT_FLOAT_EQ(display.nodePosition(3).y, 318.0f - 8.0f);
    EXPECT_FLOAT_EQ(display.nodePosition(0).x, display.xForFrequency(1000.0));
}

TEST_F(EqDisplayTest, TheInfoTextNamesEverythingTheBandDoes)
{
    // Band numbers in the text count from one, so index 1 reads as Band 2. The dynamics part
    // appears here because the range is not zero; the two texts below go without it.
    addBand(1, { true, eq::kBell, 1500.0f, 3.5f, 0.71f, 1, -6.0f, -24.0f });
    EXPECT_EQ(display.infoText(1), juce::String::fromUTF8("Band 2 · Glocke · 1.50 kHz · +3.5 dB · Q 0.71 · Dynamik -6.0 dB ab -24.0 dB"));

    // A cut has no use for its gain, so the text leaves it out and names the slope instead.
    addBand(2, { true, eq::kHighCut, 12500.0f, -0.04f, 0.707f, 5 });
    EXPECT_EQ(display.infoText(2), juce::String::fromUTF8("Band 3 · High Cut · 12.5 kHz · 48 dB/Okt"));

    addBand(3, { true, eq::kLowShelf, 80.0f, -0.04f });
    EXPECT_EQ(display.infoText(3), juce::String::fromUTF8("Band 4 · Low Shelf · 80 Hz · 0.0 dB · Q 0.71")) << "never -0.0";
}

//==============================================================================
TEST_F(EqDisplayTest, TheNearestNodeIsHitAndTheSelectedOneWinsEveryTie)
{
    // Bands 0 and 4 share one spot to force a tie, while band 6 stands an octave higher and clear
    // of both.
    addBand(0, { true, eq::kBell, 1000.0f, 0.0f });
    addBand(4, { true, eq::kBell, 1000.0f, 0.0f });
    addBand(6, { true, eq::kBell, 2000.0f, 0.0f });
    const auto p = display.nodePosition(0);

    struct Case
    {
        int selected;
        juce::Point<float> at;
        int hit;
    };
    const Case cases[] {
        { -1, p, 4 },                                 // equal distance: the higher band number
        { 0, p, 0 },                                  // the selected band wins the tie
        { 0, p + juce::Point<float>(14.0f, 0.0f), 0 },   // the selected band also at exactly 14 px
        { -1, p + juce::Point<float>(14.0f, 0.0f), -1 },
        { -1, p + juce::Point<float>(0.0f, 13.9f), 4 },
        { 0, display.nodePosition(6) + juce::Point<float>(3.0f, 0.0f), 6 },   // the nearest wins over the selection
    };
    for (const auto& c : cases)
    {
        display.selected = c.selected;
        EXPECT_EQ(display.bandAt(c.at), c.hit) << "selected " << c.selected << " at " << c.at.toString();
    }
}

TEST_F(EqDisplayTest, DragsMoveRelativeToTheStartFinerWithShiftAndOnlyWhereTheTypeAllows)
{
    addBand(0, { true, eq::kBell, 1000.0f, 0.0f });
    addBand(1, { true, eq::kLowCut, 100.0f, 0.0f });
    // The drag's scale in dB per pixel: full scale spans half the plot height less the 14 px
    // margin, 159 - 14 = 145 px. Moving up is a negative y and raises the gain, so -20 px gives 20
    // * perPixel.
    const float perPixel = display.scaleDb() / (318.0f * 0.5f - 14.0f);
    const juce::ModifierKeys none, shift(juce::ModifierKeys::shiftModifier), alt(juce::ModifierKeys::altModifier);

    struct Case
    {
        const char* name;
        int band;
        juce::ModifierKeys pressMods, dragMods;
        juce::Point<float> move;
        float freqPixels, gainDb, rangeDb;
    };
    // Alt counts at the press: the range cases drag without it and still change only the range,
    // not frequency or gain. Shift counts during the drag and makes the motion five times finer,
    // so 100 px act like 20. A cut has neither a gain nor a range to drag, so with Alt nothing
    // moves at all.
    const Case cases[] {
        { "bell", 0, none, none, { 40.0f, -20.0f }, 40.0f, 20.0f * perPixel, 0.0f },
        { "bell with Shift", 0, none, shift, { 100.0f, 50.0f }, 20.0f, -10.0f * perPixel, 0.0f },
        { "bell range", 0, alt, none, { 30.0f, -30.0f }, 0.0f, 0.0f, 30.0f * perPixel },
        { "cut moves only sideways", 1, none, none, { 25.0f, -60.0f }, 25.0f, 0.0f, 0.0f },
        { "cut has no range", 1, alt, none, { 25.0f, -60.0f }, 0.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        // Earlier cases have moved the bands, so both are put back before each case.
        addBand(0, { true, eq::kBell, 1000.0f, 0.0f });
        addBand(1, { true, eq::kLowCut, 100.0f, 0.0f });
        const float startX = display.xForFrequency(c.band == 0 ? 1000.0 : 100.0);
        const auto start = display.nodePosition(c.band) + juce::Point<float>(3.0f, 2.0f);   // off-centre: no jump

        // Created after the bands are set up, so only what the display does itself is counted.
        HostView freq(param(id(c.band, "freq"))), range(param(id(c.band, "range")));
        display.pressAt(start, c.pressMods);
        display.dragTo(start + c.move * 0.5f, c.dragMods);
        display.dragTo(start + c.move, c.dragMods);
        display.release();

        EXPECT_NEAR(display.xForFrequency(value(id(c.band, "freq"))), startX + c.freqPixels, 0.05f) << c.name;
        EXPECT_NEAR(value(id(c.band, "gain")), c.gainDb, 0.01f) << c.name;
        EXPECT_NEAR(value(id(c.band, "range")), c.rangeDb, 0.01f) << c.name;
        // A plain drag of a bell opens a gesture on its gain as well, which is not counted here.
        // The Alt drag on a cut also makes one gesture although no value changes.
        EXPECT_EQ(freq.gestures + range.gestures, 1) << c.name << ": one gesture from press to release";
        EXPECT_EQ(display.dragBand, -1);
    }
}

TEST_F(EqDisplayTest, AGestureStillOpenWhenTheDisplayGoesIsEnded)
{
    addBand(0, { true, eq::kBell, 1000.0f, 0.0f });
    // Counts gestures that have begun but not ended: 1 means still open, 0 balanced. A host that
    // never sees the end would go on treating the parameter as being held.
    struct Ends : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int, float) override {}
        void parameterGestureChanged(int, bool starting) override { open += starting ? 1 : -1; }
        int open = 0;
    } freq, gain;
    param(id(0, "freq")).addListener(&freq);
    param(id(0, "gain")).addListener(&gain);
    {
        // The inner block destroys the display in the middle of a drag, with no release. Dragging
        // a bell holds frequency and gain at once, hence the two open gestures.
        EqDisplay doomed(*processor, analyzer);
        doomed.setSize(kWidth, kHeight);
        doomed.pressAt(doomed.nodePosition(0), {});
        doomed.dragTo(doomed.nodePosition(0) + juce::Point<float>(10.0f, 10.0f), {});
        EXPECT_EQ(freq.open + gain.open, 2);
    }
    EXPECT_EQ(freq.open, 0);
    EXPECT_EQ(gain.open, 0);
    // The parameters belong to the processor and outlive these local listeners, so both must be
    // removed before they go out of scope.
    param(id(0, "freq")).removeListener(&freq);
    param(id(0, "gain")).removeListener(&gain);
}

TEST_F(EqDisplayTest, DoubleClicksAddTheRightKindOfBandInTheLowestFreeSlotOrDeleteOne)
{
    addBand(0, { true, eq::kBell, 500.0f, 0.0f });
    // -2 is neither a band nor the -1 reported for no selection, so a callback that never came
    // would show.
    int notified = -2;
    display.onSelect = [&](int band) { notified = band; };

    struct Case
    {
        double hz;
        float gainDb;
        int type;
        float gain, q;
    };
    // The frequency picks the type: 20 Hz gives a low cut and 16 kHz a high cut, both with gain 0
    // whatever the height of the click. In between comes a bell whose gain is rounded to 0.1 dB,
    // 3.14 to 3.1 and -3.16 to -3.2.
    const Case cases[] {
        { 20.0, 5.0f, eq::kLowCut, 0.0f, 0.707f },
        { 16000.0, -5.0f, eq::kHighCut, 0.0f, 0.707f },
        { 1000.0, 3.14f, eq::kBell, 3.1f, 1.0f },
        { 2000.0, -3.16f, eq::kBell, -3.2f, 1.0f },
    };
    int slot = 1;
    for (const auto& c : cases)
    {
        // Leftovers from an earlier use of the slot. A new band must start without dynamics and at
        // the default place, so both have to be reset.
        hostSets(id(slot, "range"), 5.0f);
        hostSets(id(slot, "place"), 3.0f);
        display.doubleClickAt({ display.xForFrequency(c.hz), display.yForGain(c.gainDb) });
        EXPECT_EQ(value(id(slot, "used")), 1.0f) << c.hz;
        EXPECT_EQ(static_cast<int>(value(id(slot, "type"))), c.type) << c.hz;
        EXPECT_NEAR(value(id(slot, "freq")), c.hz, c.hz * 1e-3) << c.hz;
        EXPECT_NEAR(value(id(slot, "gain")), c.gain, 1e-4f) << c.hz;
        EXPECT_NEAR(value(id(slot, "q")), c.q, 1e-4f) << c.hz;
        EXPECT_EQ(value(id(slot, "range")), 0.0f);
        EXPECT_EQ(value(id(slot, "place")), 0.0f);
        EXPECT_EQ(display.selected, slot);
        EXPECT_EQ(notified, slot);
        ++slot;
    }

    // 8 px into the strip below y = 318, outside the plot, where a double-click adds no band. Slot
    // 5 would have been the next free one.
    display.doubleClickAt({ display.xForFrequency(1000.0), 318.0f + 8.0f });   // the label strip
    EXPECT_EQ(value(id(5, "used")), 0.0f);

    display.doubleClickAt(display.nodePosition(3));
    EXPECT_EQ(value(id(3, "used")), 0.0f) << "a double-click on a node deletes it";
    EXPECT_EQ(display.selected, 4) << "another band stays selected";

    // This time the deleted band is the selected one, so the selection is cleared and the listener
    // is told.
    display.doubleClickAt(display.nodePosition(4));
    EXPECT_EQ(display.selected, -1);
    EXPECT_EQ(notified, -1);

    for (int b = 0; b < 8; ++b)
        hostSets(id(b, "used"), 1.0f);
    hostSets(id(3, "type"), 0.0f);
    const auto before = value(id(3, "freq"));
    display.doubleClickAt({ 400.0f, 200.0f });
    EXPECT_EQ(value(id(3, "freq")), before) << "with all eight bands used nothing is added";
}

TEST_F(EqDisplayTest, TheWheelShapesQOrWithAltTheRangeOfTheBandUnderItOrTheSelectedOne)
{
    addBand(0, { true, eq::kBell, 1000.0f, 0.0f, 1.0f });
    addBand(1, { true, eq::kLowCut, 60.0f });
    const juce::ModifierKeys alt(juce::ModifierKeys::altModifier);

    display.wheelAt(display.nodePosition(0), 0.2f, false, {});
    // The wheel multiplies Q by exp(1.5 * delta): 0.2 gives exp(0.3), about 1.35. Equal steps up
    // and down cancel exactly, which is why the reversed turn below comes back to 1.0.
    EXPECT_NEAR(value(id(0, "q")), std::exp(0.3f), 1e-4f);
    display.wheelAt(display.nodePosition(0), 0.2f, true, {});
    EXPECT_NEAR(value(id(0, "q")), 1.0f, 1e-4f) << "a reversed wheel turns the other way";

    display.wheelAt(display.nodePosition(1), 0.5f, false, alt);
    // The range moves by 12 dB per unit of the wheel, so 0.5 gives 6 dB. Band 1 is a cut, whose
    // range a drag with Alt leaves alone.
    EXPECT_NEAR(value(id(1, "range")), 6.0f, 1e-4f) << "Alt-wheel sets the range of any type";

    display.wheelAt({ 400.0f, 300.0f }, 1.0f, false, {});
    EXPECT_NEAR(value(id(0, "q")), 1.0f, 1e-4f) << "no band under the wheel and none selected";
    display.selected = 0;
    // Unlimited, the factor would be exp(-15), practically zero.
    display.wheelAt({ 400.0f, 300.0f }, -10.0f, false, {});
    EXPECT_NEAR(value(id(0, "q")), 0.1f, 1e-4f) << "the selected band, limited to 0.1";
}

TEST_F(EqDisplayTest, TheBandMenuOffersSlopesOnlyForCutsAndEachItemSetsItsParameter)
{
    addBand(0, { true, eq::kBell, 1000.0f });
    addBand(1, { true, eq::kHighCut, 9000.0f, 0.0f, 0.707f, 4 });

    const auto items = [](const juce::PopupMenu& menu)
    {
        std::map<juce::String, const juce::PopupMenu::Item*> found;
        // The second argument makes the iterator go into the submenus, where types and slopes are
        // listed. The map keeps pointers to items owned by the menu, so each menu must stay alive
        // in a variable of its own as long as its map is used.
        for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
            found[it.getItem().text] = &it.getItem();
        return found;
    };
    const auto bellMenu = display.bandMenu(0);
    auto bell = items(bellMenu);
    // Has to stop the test: looking up a missing text with [] would insert a null pointer, and the
    // next line would follow it.
    ASSERT_TRUE(bell.count("Steilheit"));
    EXPECT_FALSE(bell["Steilheit"]->isEnabled);
    EXPECT_TRUE(bell["Kanal"]->isEnabled);
    EXPECT_TRUE(bell["Glocke"]->isTicked);
    const auto cutMenu = display.bandMenu(1);
    auto cut = items(cutMenu);
    EXPECT_TRUE(cut["Steilheit"]->isEnabled);
    EXPECT_TRUE(cut["36 dB/Okt"]->isTicked);
    EXPECT_TRUE(cut["Aktiv"]->isTicked);

    struct Case
    {
        int result;
        const char* suffix;
        float expected;
    };
    // Types, slopes and places each have their own block of numbers, so 6 sets type 5, 22 slope 2
    // and 34 place 4. 40 toggles: the band starts switched on, so the first use gives 0 and the
    // second 1.
    const Case cases[] {
        { 6, "type", 5.0f }, { 22, "slope", 2.0f }, { 34, "place", 4.0f }, { 40, "on", 0.0f }, { 40, "on", 1.0f },
    };
    for (const auto& c : cases)
    {
        HostView host(param(id(1, c.suffix)));
        display.applyMenuResult(1, c.result);
        EXPECT_EQ(value(id(1, c.suffix)), c.expected) << c.result;
        EXPECT_EQ(host.gestures, 1) << c.result;
    }

    display.selected = 0;   // another band selected while the menu was open
    // The result acts on the band the menu was opened for, not on the one selected since. Deleting
    // from the menu clears the selection even though band 0 is still in use.
    display.applyMenuResult(1, 41);
    EXPECT_EQ(value(id(1, "used")), 0.0f);
    EXPECT_EQ(display.selected, -1);

    display.applyMenuResult(0, 0);
    EXPECT_EQ(value(id(0, "used")), 1.0f) << "a dismissed menu changes nothing";
}

TEST(EqDisplayModifiers, ThePopupClickIsTheRightButtonOrAnyCtrlClick)
{
    using M = juce::ModifierKeys;
    EXPECT_TRUE(EqDisplay::isPopupClick(M(M::rightButtonModifier)));
    // A left click with Ctrl held counts as a popup click too, so such a press cannot serve as a
    // drag modifier; Shift and Alt are left for that.
    EXPECT_TRUE(EqDisplay::isPopupClick(M(M::leftButtonModifier | M::ctrlModifier)));
    EXPECT_FALSE(EqDisplay::isPopupClick(M(M::leftButtonModifier)));
    EXPECT_FALSE(EqDisplay::isPopupClick(M(M::leftButtonModifier | M::altModifier | M::shiftModifier)));
}

//==============================================================================
TEST_F(EqDisplayTest, APaintShowsEachNodeWhereItIsAndClipsABellBeyondTheScale)
{
    hostSets("eq_scale", 0.0f);   // ±6 dB
    // The bell's peak of 12 dB is twice the scale, so its curve must leave the plot while its node
    // stays visible at the upper limit.
    addBand(2, { true, eq::kBell, 3000.0f, 12.0f, 1.0f });
    addBand(5, { true, eq::kLowShelf, 150.0f, -3.0f });
    const auto image = glimtest::render(display);

    const auto shelf = display.nodePosition(5).roundToInt();
    EXPECT_EQ(image.getPixelAt(shelf.x + 4, shelf.y + 3), EqDisplay::bandColour(5)) << "inside the node's body";

    const auto bell = display.nodePosition(2);
    EXPECT_FLOAT_EQ(bell.y, 10.0f);
    // Over the bell's centre the live curve runs 4 px beyond the plot's top, out of sight;
    // where its flank is back inside the scale it is drawn at its level.
    const auto warm = [](juce::Colour c) { return c.getRed() > 200 && c.getRed() > c.getBlue() + 80; };
    const int beside = juce::roundToInt(display.xForFrequency(3000.0)) + 16;   // beside the node
    for (int y = 1; y < 4; ++y)
        EXPECT_FALSE(warm(image.getPixelAt(beside, y))) << y;
    double f = 500.0;
    // Climbs the bell's lower flank in steps of 2 % until the live curve reaches 3 dB, half the
    // scale. The loop ends because the bell rises far above that. The step may overshoot 3 dB a
    // little, so the pixel is looked up at the level really found.
    while (curvesAt({ f }).live[0] < 3.0f)
        f *= 1.02;
    const auto flank = curvesAt({ f }).live[0];
    const auto onFlank = image.getPixelAt(juce::roundToInt(display.xForFrequency(f)), juce::roundToInt(display.yForGain(flank)));
    EXPECT_TRUE(warm(onFlank)) << onFlank.toDisplayString(true);
    // Far from both bands the curve lies on the 0 dB line.
    const auto flat = image.getPixelAt(juce::roundToInt(display.xForFrequency(25000.0)), juce::roundToInt(display.yForGain(0.0f)));
    EXPECT_GT(flat.getRed(), 200) << flat.toDisplayString(true);
}

//==============================================================================
class EqPanelTest : public UiProcessorTest
{
protected:
    EqPanelTest() { panel.setSize(856, 574); }

    // A control that does not apply is expected to be both disabled and dimmed, and either sign
    // alone is enough to count as off here.
    bool enabled(const juce::Component& c) { return c.isEnabled() && c.getAlpha() == 1.0f; }

    ui::AnalyzerData analyzer { *processor };
    EqPanel panel { *processor, analyzer };
};

TEST_F(EqPanelTest, OnlyTheControlsThatApplyToTheSelectedBandAreEnabled)
{
    // No band is in use yet, so there is nothing to edit and the accent is the neutral colour.
    EXPECT_FALSE(enabled(panel.onButton));
    EXPECT_FALSE(enabled(*panel.knobs[0]));
    EXPECT_EQ(panel.accent, juce::Colour(0xff1d3b66));

    struct Case
    {
        int type, slope;
        bool slopeChoice, gain, q, dynamics;
    };
    // The slope matters only for cuts and gain only for bells and shelves. Q applies to each type
    // here except the cut at 6 dB per octave, a first-order filter that has no resonance. The
    // dynamics knobs, 3 to 6, go together with gain.
    const Case cases[] {
        { eq::kBell, 3, false, true, true, true },
        { eq::kHighShelf, 3, false, true, true, true },
        { eq::kLowCut, 0, true, false, false, false },   // 6 dB/Okt: no Q
        { eq::kHighCut, 2, true, false, true, false },
        { eq::kNotch, 0, false, false, true, false },
    };
    panel.bandButtons[2].onClick();
    for (const auto& c : cases)
    {
        hostSets(id(2, "type"), static_cast<float>(c.type));
        hostSets(id(2, "slope"), static_cast<float>(c.slope));
        // The type and slope were changed from the host's side; refresh is the step in which the
        // panel notices and adjusts its controls.
        panel.refresh();
        EXPECT_TRUE(enabled(*panel.knobs[0])) << c.type;
        EXPECT_TRUE(enabled(panel.typeChoice));
        EXPECT_EQ(enabled(panel.slopeChoice), c.slopeChoice) << c.type;
        EXPECT_EQ(enabled(*panel.knobs[1]), c.gain) << c.type;
        EXPECT_EQ(enabled(*panel.knobs[2]), c.q) << c.type << "/" << c.slope;
        for (size_t k = 3; k < 7; ++k)
            EXPECT_EQ(enabled(*panel.knobs[k]), c.dynamics) << c.type << " knob " << k;
    }
    EXPECT_EQ(panel.accent, EqDisplay::bandColour(2));
}

TEST_F(EqPanelTest, ANumberButtonCreatesAnUnusedBandWithOneGestureAndSelectsIt)
{
    HostView used(param(id(4, "used"))), freq(param(id(4, "freq")));
    panel.bandButtons[4].onClick();
    EXPECT_EQ(value(id(4, "used")), 1.0f);
    EXPECT_EQ(used.gestures, 1);
    EXPECT_EQ(freq.changes, 0) << "the band keeps its own values";
    EXPECT_EQ(panel.display.selected, 4);
    EXPECT_EQ(panel.shownBand, 4);
    EXPECT_TRUE(panel.bandButtons[4].getToggleState());

    // Moving the slider must reach band 4's own parameter, which shows that the knob was attached
    // to the band just created.
    panel.knobs[0]->slider.setValue(2500.0);
    EXPECT_NEAR(value(id(4, "freq")), 2500.0f, 1.0f) << "the knobs edit the selected band";

    panel.bandButtons[4].onClick();
    EXPECT_EQ(used.gestures, 1) << "a used band is only selected";
}

TEST_F(EqPanelTest, DeletingAndHostChangesReachTheControlsOnTheNextTick)
{
    panel.deleteButton.onClick();   // nothing selected: nothing happens
    for (int b = 0; b < 8; ++b)
        EXPECT_EQ(value(id(b, "used")), 0.0f);

    panel.bandButtons[1].onClick();
    // Kept only to compare addresses. Building a new attachment on each refresh would show up as a
    // different address, and it could cut off a knob the user is holding.
    const auto* attachment = panel.knobs[0]->attachment.get();
    panel.refresh();
    panel.refresh();
    EXPECT_EQ(panel.knobs[0]->attachment.get(), attachment) << "a steady state re-creates nothing";

    hostSets(id(1, "on"), 0.0f);
    panel.refresh();
    EXPECT_TRUE(panel.infoText.startsWith(juce::String::fromUTF8("Band 2 · ausgeschaltet · ")));
    EXPECT_TRUE(panel.infoText.endsWith("Alt ziehen: Dynamik"));

    hostSets(id(1, "used"), 0.0f);   // deleted elsewhere
    panel.refresh();
    EXPECT_EQ(panel.shownBand, -1);
    // Without an attachment the knob can no longer write into the deleted band's parameters.
    EXPECT_EQ(panel.knobs[0]->attachment, nullptr);
    EXPECT_FALSE(enabled(*panel.knobs[0]));
    EXPECT_TRUE(panel.infoText.isEmpty());
}

TEST_F(EqPanelTest, AnEditorOpensOnTheLowestUsedBand)
{
    hostSets(id(5, "used"), 1.0f);
    hostSets(id(2, "used"), 1.0f);
    // The fixture's own panel was built while no band was in use, so a second one is needed to see
    // the choice made on opening. Band 5 was marked first, yet the lowest band, 2, is chosen.
    EqPanel fresh(*processor, analyzer);
    EXPECT_EQ(fresh.display.selected, 2);
    EXPECT_EQ(fresh.shownBand, 2);
    EXPECT_NE(fresh.knobs[6]->attachment, nullptr);
}
