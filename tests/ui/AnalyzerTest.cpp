#include "UiTestSupport.h"

#include "ui/AnalyzerData.h"

#include <cmath>

using glimtest::UiProcessorTest;

namespace
{
    // 4.5 dB per octave, crossing 0 dB at 1 kHz, with bins 1/4096 of the sample rate wide: bin 186
    // at 44.1 kHz is 2002.6 Hz and gets +4.51 dB.
    float tiltAt(int bin, double sampleRate) { return static_cast<float>(4.5 * std::log2(bin * sampleRate / 4096.0 / 1000.0)); }

    std::vector<float> ramp(size_t n, float from)
    {
        std::vector<float> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = from + static_cast<float>(i);
        return v;
    }

    void push(ScopeFifo<1>& fifo, const std::vector<float>& samples)
    {
        const float* channels[1] { samples.data() };
        fifo.push(channels, static_cast<int>(samples.size()));
    }
}

class AnalyzerTest : public UiProcessorTest
{
protected:
    // The initialiser dereferences processor, so the base constructor must have made it; SetUp
    // would run too late.
    ui::AnalyzerData analyzer { *processor };
};

TEST_F(AnalyzerTest, SilenceMovesEveryBinTowardsItsTiltFromTheFloor)
{
    std::vector<float> spectrum;
    // An empty vector is filled with 2048 values at the -200 dB floor and moved one step, all in
    // this first call.
    analyzer.compute(analyzer.preSamples, spectrum);
    ASSERT_EQ(spectrum.size(), 2048u);
    EXPECT_EQ(spectrum[0], -200.0f);

    // 85 and 86 straddle 1 kHz (996 and 1008 Hz), where the tilt changes sign and the step turns
    // from a capped fall into a 70 % rise.
    for (int bin : { 1, 40, 85, 86, 500, 2047 })
    {
        const float tilt = tiltAt(bin, 48000.0);   // no sample rate yet: 48 kHz
        const float expected = tilt > 0.0f ? -200.0f + 0.7f * tilt : juce::jmax(-201.6f, -200.0f + tilt);
        EXPECT_NEAR(spectrum[static_cast<size_t>(bin)], expected, 1e-3f) << bin;
    }
    EXPECT_NEAR(tiltAt(1, 48000.0), -28.9f, 0.05f);
    EXPECT_NEAR(tiltAt(2047, 48000.0), 20.6f, 0.05f);
}

TEST_F(AnalyzerTest, BinsFallAtMostOnePointSixAndRiseSeventyPercentPerStep)
{
    std::vector<float> spectrum;
    analyzer.compute(analyzer.preSamples, spectrum);   // now 2048 values

    const int above = 700, below = 900;
    const float targetAbove = -200.0f + tiltAt(above, 48000.0);
    const float targetBelow = -200.0f + tiltAt(below, 48000.0);
    spectrum[above] = targetAbove + 10.0f;
    spectrum[below] = targetBelow - 10.0f;

    analyzer.compute(analyzer.preSamples, spectrum);
    EXPECT_NEAR(spectrum[below], targetBelow - 3.0f, 1e-3f);
    analyzer.compute(analyzer.preSamples, spectrum);
    EXPECT_NEAR(spectrum[below], targetBelow - 0.9f, 1e-3f);

    for (int step = 3; step <= 6; ++step)
        analyzer.compute(analyzer.preSamples, spectrum);
    // Six falls of 1.6 dB take 9.6 off the 10; the seventh has only 0.4 left and must stop on the
    // target instead of passing it by 1.2.
    EXPECT_NEAR(spectrum[above], targetAbove + 0.4f, 1e-3f);
    analyzer.compute(analyzer.preSamples, spectrum);
    EXPECT_NEAR(spectrum[above], targetAbove, 1e-3f);
}

TEST_F(AnalyzerTest, TheGenerationCountsChangesOfASpectrumAndStopsOnceItHasSettled)
{
    std::vector<float> spectrum;
    analyzer.compute(analyzer.preSamples, spectrum);
    const auto first = analyzer.generation;
    EXPECT_GT(first, 0);

    // The same window again and again: the bins glide to their targets, then nothing changes.
    for (int step = 0; step < 200; ++step)
        analyzer.compute(analyzer.preSamples, spectrum);
    const auto settled = analyzer.generation;
    EXPECT_GT(settled, first);
    analyzer.compute(analyzer.preSamples, spectrum);
    EXPECT_EQ(analyzer.generation, settled);

    analyzer.preSamples[2000] = 0.5f;
    analyzer.compute(analyzer.preSamples, spectrum);
    EXPECT_EQ(analyzer.generation, settled + 1) << "a new sample moves it";

    analyzer.clear(spectrum);
    EXPECT_TRUE(spectrum.empty());
    EXPECT_EQ(analyzer.generation, settled + 2);
    analyzer.clear(spectrum);
    EXPECT_EQ(analyzer.generation, settled + 2) << "an empty spectrum stays as it was drawn";
}

TEST_F(AnalyzerTest, AFullScaleSineReadsNearZeroDecibelsPlusTiltAtItsBin)
{
    // The tilt has to follow this rate: taken at 48 kHz it would be 5.06 dB instead of 4.51 and
    // miss the 0.3 dB tolerance.
    processor->setRateAndBufferSizeDetails(44100.0, 512);
    const int bin = 186;   // about 2 kHz
    // Exactly 186 periods in 4096 samples put the sine on the centre of its bin, so no level is
    // lost between two bins.
    for (size_t i = 0; i < analyzer.postSamples.size(); ++i)
        analyzer.postSamples[i] = static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * bin * static_cast<double>(i) / 4096.0));

    std::vector<float> spectrum;
    // The climb starts at -200 dB and each step leaves 30 % of the gap: about 0.15 dB after six,
    // next to nothing after forty.
    for (int step = 0; step < 40; ++step)
        analyzer.compute(analyzer.postSamples, spectrum);

    EXPECT_NEAR(spectrum[bin], tiltAt(bin, 44100.0), 0.3f);
    EXPECT_LT(spectrum[bin + 10], spectrum[bin] - 40.0f) << "the window keeps the sine to its bins";
}

TEST(ScopeReading, AWindowShiftsByWhatArrivedAndKeepsOnlyTheNewest)
{
    auto fifo = std::make_unique<ScopeFifo<1>>();
    std::vector<float> window(4096, -1.0f);
    window.back() = -2.0f;

    push(*fifo, ramp(100, 0.0f));
    ui::pull<1>(*fifo, { &window });
    EXPECT_EQ(window[4096 - 101], -2.0f) << "the old samples moved left by 100";
    EXPECT_EQ(window[4096 - 100], 0.0f);
    EXPECT_EQ(window[4095], 99.0f);
    EXPECT_EQ(fifo->fifo.getNumReady(), 0);

    // More than the window holds: the first 904 of the 5000 are dropped, so index 0 gets 1000 +
    // 904 = 1904.
    push(*fifo, ramp(5000, 1000.0f));
    ui::pull<1>(*fifo, { &window });
    EXPECT_EQ(window[0], 1000.0f + 5000 - 4096);
    EXPECT_EQ(window[4095], 5999.0f);
    EXPECT_EQ(fifo->fifo.getNumReady(), 0) << "every ready sample is consumed";

    const auto before = window;
    ui::pull<1>(*fifo, { &window });
    EXPECT_EQ(window, before) << "nothing ready leaves the window alone";
}

TEST(ScopeReading, ARegionWrappingRoundTheRingArrivesOldestFirst)
{
    auto fifo = std::make_unique<ScopeFifo<1>>();
    std::vector<float> window(4096, 0.0f);
    // Pushing and emptying 32000 samples moves the ring's position close to its end at 32768, so
    // the next push is split in two.
    push(*fifo, ramp(32000, 0.0f));
    ui::pull<1>(*fifo, { &window });

    push(*fifo, ramp(1500, 50000.0f));   // 768 samples to the ring's end, 732 from its start
    ui::pull<1>(*fifo, { &window });
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(window[static_cast<size_t>(4096 - 1500 + i)], 50000.0f + static_cast<float>(i)) << i;
}

TEST(ScopeReading, BothChannelsOfTheScopeFifoAreDelivered)
{
    auto fifo = std::make_unique<ScopeFifo<2>>();
    const auto left = ramp(10, 0.0f);
    const auto right = ramp(10, 100.0f);
    const float* channels[2] { left.data(), right.data() };
    fifo->push(channels, 10);

    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    ui::pull<2>(*fifo, { &l, &r });
    EXPECT_EQ(l[511], 9.0f);
    EXPECT_EQ(r[511], 109.0f);
    EXPECT_EQ(r[502], 100.0f);
}

TEST(FrequencyAxis, MapsLogarithmicallyAndLevelsClampToThePlot)
{
    const ui::FreqMap map { { 10.0f, 20.0f, 800.0f, 200.0f }, 20.0, 20000.0 };
    EXPECT_FLOAT_EQ(map.xForHz(20.0), 10.0f);
    EXPECT_FLOAT_EQ(map.xForHz(20000.0), 810.0f);
    // 632.46 Hz is the geometric mean of 20 and 20000, so it lies halfway across: 10 + 400.
    EXPECT_NEAR(map.xForHz(632.455532), 410.0f, 1e-3f);
    EXPECT_NEAR(map.hzForX(map.xForHz(1234.0)), 1234.0, 0.01);

    EXPECT_FLOAT_EQ(map.yForDb(6.0f), 20.0f);
    EXPECT_FLOAT_EQ(map.yForDb(-90.0f), 220.0f);
    EXPECT_FLOAT_EQ(map.yForDb(12.0f), 20.0f);
    EXPECT_FLOAT_EQ(map.yForDb(-150.0f), 220.0f);
}

TEST(FrequencyAxis, GridLinesAndLabelsForTheUsualRanges)
{
    // lines counts the multiples 1 to 9 of each power of ten, range ends included. For 20 to 20000
    // Hz: 3 decades, 8 each from 20, 200 and 2000 up, and 20000, so 28. The 20 Hz line on the left
    // edge carries no label.
    struct Case { double lo, hi; std::vector<double> decades; std::vector<const char*> labels; size_t lines; };
    const Case cases[] = {
        { 10.0, 30000.0, { 10, 100, 1000, 10000 }, { "20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k" }, 4 + 8 * 3 + 2 },
        { 20.0, 20000.0, { 100, 1000, 10000 }, { "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k" }, 3 + 8 * 3 + 1 },
    };
    for (const auto& c : cases)
    {
        const auto lines = ui::gridLines(c.lo, c.hi);
        std::vector<double> decades;
        std::vector<juce::String> labels;
        for (const auto& l : lines)
        {
            if (l.decade)
                decades.push_back(l.hz);
            if (l.label.isNotEmpty())
                labels.push_back(l.label);
        }
        EXPECT_EQ(lines.size(), c.lines) << c.lo;
        EXPECT_EQ(decades, c.decades) << c.lo;
        ASSERT_EQ(labels.size(), c.labels.size()) << c.lo;
        for (size_t i = 0; i < labels.size(); ++i)
            EXPECT_EQ(labels[i], c.labels[i]);
    }
}

TEST(FrequencyAxis, ALabelOnTheRightEdgeStaysWholeInsideThePlot)
{
    const ui::FreqMap map { { 0.0f, 0.0f, 800.0f, 200.0f }, 20.0, 20000.0 };
    juce::Justification justification(juce::Justification::centred);

    const auto edge = ui::gridLabelBox(map, 20000.0, 18.0f, justification);
    EXPECT_LE(edge.getRight(), 800.0f);
    EXPECT_EQ(justification.getFlags(), juce::Justification::centredRight);

    const auto middle = ui::gridLabelBox(map, 1000.0, 18.0f, justification);
    EXPECT_FLOAT_EQ(middle.getCentreX(), map.xForHz(1000.0));
    EXPECT_EQ(justification.getFlags(), juce::Justification::centred);
    EXPECT_FLOAT_EQ(middle.getY(), 203.0f) << "labels stand below the plot";
}

TEST(SpectrumDrawing, ColumnsInterpolateNarrowBinsTakeTheLoudestOfWideOnesAndFloorAboveNyquist)
{
    std::vector<float> s(2048, -100.0f);
    for (size_t k = 0; k < s.size(); ++k)
        s[k] = -100.0f + static_cast<float>(k) * 0.01f;
    s[300] = -10.0f;

    const double sr = 48000.0, bin = sr / 4096.0;
    // A column narrower than a bin is read at its middle, 10.5 bins. The wide one below must keep
    // the peak at bin 300, which an average would flatten.
    EXPECT_NEAR(ui::spectrumColumnValue(s, 10.25 * bin, 10.75 * bin, sr), -100.0f + 0.105f, 1e-4f);
    EXPECT_FLOAT_EQ(ui::spectrumColumnValue(s, 290.0 * bin, 310.0 * bin, sr), -10.0f);
    EXPECT_FLOAT_EQ(ui::spectrumColumnValue(s, 0.1 * bin, 0.2 * bin, sr), s[1]);
    EXPECT_FLOAT_EQ(ui::spectrumColumnValue(s, 24001.0, 24100.0, sr), -200.0f);
    EXPECT_FLOAT_EQ(ui::spectrumColumnValue({}, 100.0, 200.0, sr), -200.0f);
}

TEST(SpectrumDrawing, BandColoursRepeatEveryFourBands)
{
    EXPECT_EQ(ui::bandColour(0), juce::Colour(0xffffcf3f));
    EXPECT_EQ(ui::bandColour(5), ui::bandColour(1));
    EXPECT_EQ(ui::bandColour(1), juce::Colour(0xffff7a2a));
}
