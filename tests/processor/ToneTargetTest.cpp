// A song measured against itself: a curve learned from a file, or the same file loaded as the
// Match-EQ reference, must describe the file as the processor hears it while it plays. The
// assistant then finds next to nothing to correct, and "analyse" shows no deviation. Material
// generated here and written as 16-bit WAV files, as a CD rip would be.
#include "ProcessorFixture.h"
#include "processor/ChainState.h"
#include "SongFiles.h"
#include "assistant/TargetBuilder.h"
#include "assistant/Vocabulary.h"
#include "bridge/AiBridge.h"
#include "processor/dsp/SpectrumAccumulator.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock = 512;
constexpr double kSeconds = 15.0; // what the assistant listens to: the whole file

// Noise by spectral synthesis: each bin's power is pink (1/f) times powerShape(f), with random
// phases, and nothing below 10 Hz. The mid signal has that spectrum, an independent side signal
// the same one 12 dB down.
juce::AudioBuffer<float> shapedNoise(double rate, const std::function<double(double)>& powerShape, unsigned seed)
{
    constexpr int order = 18;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft(order);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);

    const auto channel = [&]
    {
        std::vector<float> data((size_t) (2 * size), 0.0f);
        for (int k = (int) std::ceil(10.0 * size / rate); k < size / 2; ++k)
        {
            const double a = std::sqrt(powerShape(k * rate / size) / k);
            const double p = phase(rng);
            data[(size_t) (2 * k)] = (float) (a * std::cos(p));
            data[(size_t) (2 * k + 1)] = (float) (a * std::sin(p));
        }
        fft.performRealOnlyInverseTransform(data.data());
        return data;
    };
    const auto mid = channel();
    const auto side = channel();

    double power = 0.0;
    for (int i = 0; i < size; ++i)
        power += (double) mid[(size_t) i] * mid[(size_t) i];
    const double scale = 0.1 / std::sqrt(power / size); // mid at -20 dBFS RMS

    const int n = (int) (rate * kSeconds);
    juce::AudioBuffer<float> audio(2, n);
    for (int i = 0; i < n; ++i)
    {
        const double m = scale * mid[(size_t) (i % size)], s = 0.25 * scale * side[(size_t) (i % size)];
        audio.setSample(0, i, (float) (m + s));
        audio.setSample(1, i, (float) (m - s));
    }
    return audio;
}

// Bass-heavy, with a beat: a 55 Hz kick on every beat at 120 BPM, a bass line of two notes,
// low-passed noise slightly different between the channels, and a hi-hat on the off-beats.
juce::AudioBuffer<float> bassHeavySong(double rate)
{
    std::minstd_rand rng(2024);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    double low[3] {}, bright[2] {};
    const int n = (int) (rate * kSeconds);
    const auto beatLength = (long long) (rate / 2.0);
    juce::AudioBuffer<float> audio(2, n);

    for (int i = 0; i < n; ++i)
    {
        const float common = white(rng), l = white(rng), r = white(rng);
        low[0] = 0.985 * low[0] + 0.015 * common;
        low[1] = 0.97 * low[1] + 0.03 * l;
        low[2] = 0.97 * low[2] + 0.03 * r;
        bright[0] = 0.5 * bright[0] + 0.5 * l;
        bright[1] = 0.5 * bright[1] + 0.5 * r;

        const double beat = (double) (i % beatLength) / rate;
        const double offBeat = (double) ((i + beatLength / 2) % beatLength) / rate;
        const double bar = (double) i / rate / 2.0;
        const double bassHz = ((long long) bar % 2 == 0) ? 41.2 : 55.0;
        const double t = (double) i / rate;
        const double kick = 0.5 * std::sin(2.0 * kPi * 55.0 * beat) * std::exp(-beat / 0.12);
        const double bass = 0.25 * (std::sin(2.0 * kPi * bassHz * t) + 0.3 * std::sin(4.0 * kPi * bassHz * t));
        const double hat = 0.08 * white(rng) * std::exp(-offBeat / 0.02);

        audio.setSample(0, i, (float) (0.4 * (1.6 * low[0] + 0.9 * low[1] + 0.05 * bright[0] + kick + bass + hat)));
        audio.setSample(1, i, (float) (0.4 * (1.6 * low[0] + 0.9 * low[2] + 0.05 * bright[1] + kick + bass + hat)));
    }
    return audio;
}

struct Material
{
    const char* what;
    double rate;
    std::function<juce::AudioBuffer<float>(double)> make;
    double contentFromHz = 0.0;   // the bands whose centre lies in this range carry the song
    double contentToHz = 1.0e9;
    double sessionRate = 0.0;     // the rate it plays at when not its own
};

const Material kMaterials[] = {
    { "pink noise", 48000.0, [](double rate) { return shapedNoise(rate, [](double) { return 1.0; }, 1); } },
    { "noise tilted -6 dB per octave", 48000.0,
      [](double rate) { return shapedNoise(rate, [](double f) { return std::pow(1000.0 / f, 2.0); }, 2); } },
    { "bass-heavy song", 48000.0, bassHeavySong },
    { "44.1 kHz, nothing above 16 kHz", 44100.0,
      [](double rate) { return shapedNoise(rate, [](double f) { return f <= 16000.0 ? 1.0 : 0.0; }, 3); }, 0.0, 16000.0 },
    { "nothing below 40 Hz", 48000.0,
      [](double rate) { return shapedNoise(rate, [](double f) { return f >= 40.0 ? 1.0 : 0.0; }, 4); }, 40.0 },
    { "44.1 kHz, nothing above 16 kHz, played at 48 kHz", 44100.0,
      [](double rate) { return shapedNoise(rate, [](double f) { return f <= 16000.0 ? 1.0 : 0.0; }, 3); }, 0.0, 16000.0,
      48000.0 },
};

// The song as a 48 kHz session plays a 44.1 kHz file, a few samples longer so that the whole
// listening time is there.
juce::AudioBuffer<float> resampled(const juce::AudioBuffer<float>& audio, double from, double to)
{
    const double ratio = from / to;
    const int n = (int) std::ceil(audio.getNumSamples() / ratio) + 64;
    juce::AudioBuffer<float> out(2, n);
    for (int ch = 0; ch < 2; ++ch)
    {
        juce::WindowedSincInterpolator interpolator;
        interpolator.process(ratio, audio.getReadPointer(ch), out.getWritePointer(ch), n, audio.getNumSamples(),
                             audio.getNumSamples());
    }
    return out;
}

std::array<float, 31> shapeOf(const float* levels)
{
    std::array<float, 31> shape {};
    ms::shapeOf(levels, shape.data());
    return shape;
}

// What one playing of the file left: the assistant's measurement, "analyse", and the plan.
struct Playing
{
    std::array<float, 31> heardShape {};
    juce::var octaves;
    int bells = 0;
    float largestBellDb = 0.0f;
    juce::String equalizerLine;
};

class ToneTargets : public ::testing::TestWithParam<int>
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    juce::File songs = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("songs");

    const Material& material() const { return kMaterials[GetParam()]; }
    double sessionRate() const { return material().sessionRate > 0.0 ? material().sessionRate : material().rate; }

    juce::File writeFile()
    {
        songs.createDirectory();
        const auto file = songs.getChildFile("song" + juce::String(GetParam()) + ".wav");
        juce::WavAudioFormat wav;
        EXPECT_TRUE(glimtest::writeWithJuce(wav, file, audio, material().rate, 16, 0));
        return file;
    }

    static targets::Curve learn(const juce::File& file)
    {
        targets::Builder builder;
        builder.files = { file };
        builder.curveName = "Selbst";
        builder.filesTotal = 1;
        EXPECT_TRUE(builder.startThread());
        EXPECT_TRUE(glimtest::waitUntil([&] { return ! builder.isThreadRunning(); }));
        const juce::ScopedLock sl(builder.lock);
        EXPECT_EQ(builder.result.songCount, 1) << builder.resultMessage;
        return builder.result;
    }

    // Plays the whole file through a neutral chain while the assistant listens, asks "analyse"
    // at its end and lets the timer make the plan.
    Playing play(const std::function<void(GlimmerhainProcessor&)>& setTarget)
    {
        const double rate = sessionRate();
        auto processor = std::make_unique<GlimmerhainProcessor>();
        processor->prepareToPlay(rate, kBlock);
        glimtest::onlyModuleOn(*processor, nullptr);
        setTarget(*processor);
        processor->analysisWanted = true;
        processor->startAssistant();

        auto copy = rate == material().rate ? audio : resampled(audio, material().rate, rate);
        glimtest::processInBlocks(*processor, copy, kBlock);
        EXPECT_EQ(processor->assistantState.load(), AssistantState::evaluating);

        Playing out;
        float heard[31];
        processor->chain->assistantSpectrum.levelsDb(heard);
        out.heardShape = shapeOf(heard);

        juce::String error;
        out.octaves = processor->bridge->dispatch("analyse", {}, "Test", error)["spektrum_ausgang"]["oktaven"];
        EXPECT_EQ(error, "");

        processor->timerCallback();
        EXPECT_EQ(processor->assistantState.load(), AssistantState::fineTuning);
        const juce::ScopedLock sl(processor->assistantLock);
        std::map<juce::String, float> last;
        for (const auto& [id, value] : processor->lastPlan.params)
            last[id] = value;
        for (int band = 2; band <= 7; ++band)
            if (last[assistant::eqId(band - 1, "used")] > 0.5f)
            {
                ++out.bells;
                out.largestBellDb = std::max(out.largestBellDb, std::abs(last[assistant::eqId(band - 1, "gain")]));
            }
        out.equalizerLine = processor->lastPlan.report[1];
        return out;
    }

    // The source's shape against what was heard, over the bands the song carries.
    void expectHeardAs(const float* source, const Playing& playing) const
    {
        const auto sourceShape = shapeOf(source);
        for (int band = 0; band < 31; ++band)
        {
            const double centre = ms::thirdOctaveCentre(band);
            if (centre >= material().contentFromHz && centre <= material().contentToHz
                && centre < 0.45 * std::min(material().rate, sessionRate()))
                EXPECT_NEAR(sourceShape[(size_t) band], playing.heardShape[(size_t) band], 1.0f)
                    << "band " << band << " (" << centre << " Hz)";
        }
    }

    // "analyse" sees no deviation, and the assistant next to nothing to correct.
    static void expectNothingToCorrect(const Playing& playing)
    {
        for (const auto& octave : *playing.octaves.getArray())
            EXPECT_NEAR((double) octave["abweichung_db"], 0.0, 1.5) << (int) octave["hz"] << " Hz";
        EXPECT_LE(playing.bells, 1) << playing.equalizerLine;
        EXPECT_LE(playing.largestBellDb, 1.5f) << playing.equalizerLine;
    }

    juce::AudioBuffer<float> audio = material().make(material().rate);
};
} // namespace

TEST_P(ToneTargets, aCurveLearnedFromTheSongAndTheSongAsReferenceDescribeItAsItIsHeard)
{
    SCOPED_TRACE(material().what);
    const auto file = writeFile();
    const auto curve = learn(file);

    const auto asCurve = play([&](GlimmerhainProcessor& p)
    {
        p.setActiveCurve(curve);
        p.setParam("ast_tone", (float) assistant::kToneCurve);
    });
    expectHeardAs(curve.curveDb, asCurve);
    expectNothingToCorrect(asCurve);

    // The Match-EQ reference and the tone target "Wie Referenz" read the same file the same way.
    std::array<float, 31> reference {};
    const auto asReference = play([&](GlimmerhainProcessor& p)
    {
        p.loadReference(file);
        ASSERT_TRUE(glimtest::waitUntil([&] { return ! p.matchRefLoading.load(); }));
        {
            const juce::ScopedLock sl(p.matchLock);
            EXPECT_TRUE(p.matchRefValid);
            reference = p.matchRefSpectrum;
        }
        p.setParam("ast_tone", (float) assistant::kToneReference);
    });
    expectHeardAs(reference.data(), asReference);
    expectNothingToCorrect(asReference);
}

INSTANTIATE_TEST_SUITE_P(Material, ToneTargets, ::testing::Range(0, (int) std::size(kMaterials)));
