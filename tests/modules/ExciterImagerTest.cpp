// The Exciter and the Imager, each driven through the real processor with only that module on.
#include "processor/GlimmerhainProcessor.h"
#include "processor/dsp/Splitter.h"
#include "tests/support/OnlyModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
    constexpr double kTwoPi = 6.283185307179586;

    struct Stereo
    {
        std::vector<float> left, right;

        explicit Stereo(int n = 0) : left((size_t) n, 0.0f), right((size_t) n, 0.0f) {}
        int size() const { return (int) left.size(); }
        double mid(int i) const { return 0.5 * ((double) left[(size_t) i] + (double) right[(size_t) i]); }
        double side(int i) const { return 0.5 * ((double) left[(size_t) i] - (double) right[(size_t) i]); }
    };

    // Amplitude of the component at freq over [start, start + length); exact for whole periods.
    template <typename Sample>
    double amplitudeAt(Sample sample, int start, int length, double freq, double fs)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double phase = kTwoPi * freq * (double) (start + i) / fs;
            const double x = sample(start + i);
            re += x * std::cos(phase);
            im -= x * std::sin(phase);
        }
        return 2.0 * std::sqrt(re * re + im * im) / (double) length;
    }

    double db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1.0e-20)); }

    std::vector<float> noise(int n, unsigned seed, float level = 0.25f)
    {
        std::minstd_rand rng(seed);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        std::vector<float> x((size_t) n);
        for (auto& v : x)
            v = level * uniform(rng);
        return x;
    }

    // A processor with every module off except the one under test, so that only the chain's
    // delay (the Maximizer's look-ahead) surrounds it.
    class ModuleRig
    {
    public:
        explicit ModuleRig(const char* module, double fs = 48000.0) : rate(fs)
        {
            glimtest::onlyModuleOn(*processor, module);
            processor->prepareToPlay(fs, 512);
            latency = processor->getLatencySamples();
        }

        void set(const juce::String& id, float plain) { processor->setParam(id, plain); }

        // The host's blocks of `blockSize`, in place.
        void run(Stereo& audio, int blockSize = 512, int from = 0, int to = -1)
        {
            if (to < 0)
                to = audio.size();
            juce::MidiBuffer midi;
            for (int start = from; start < to; start += blockSize)
            {
                const int n = std::min(blockSize, to - start);
                float* channels[2] = { audio.left.data() + start, audio.right.data() + start };
                juce::AudioBuffer<float> view(channels, 2, n);
                processor->processBlock(view, midi);
            }
        }

        juce::ScopedJuceInitialiser_GUI gui;
        std::unique_ptr<GlimmerhainProcessor> processor = std::make_unique<GlimmerhainProcessor>();
        double rate;
        int latency = 0;
    };

    const char* const kShapeNames[4] = { "Roehre", "Band", "Warm", "Kristall" };
}

//==============================================================================
// A 1 kHz sine through one band of each shape: the harmonics grow with every step of drive, and
// only the asymmetric tube shape adds even harmonics. Levels are in dB against the input sine;
// the crystal shape stays clean far longer, so it is probed hotter.
TEST(Exciter, EveryShapeAddsMoreHarmonicsAsTheDriveRises)
{
    constexpr double fs = 48000.0, freq = 1000.0;
    constexpr int total = 24000, window = 4800;   // analyse 100 whole periods after 0.4 s
    const double levels[4] = { 0.01, 0.01, 0.01, 0.1 };

    for (int mode = 0; mode < 4; ++mode)
    {
        const double a = levels[mode];
        double previousHarmonicsDb = -400.0;

        for (float drive : { 0.0f, 25.0f, 50.0f, 75.0f, 100.0f })
        {
            ModuleRig rig("exc", fs);
            rig.set("exc_bands", 1.0f);
            rig.set("exc_mix", 100.0f);
            rig.set("exc_k1_mode", (float) mode);
            rig.set("exc_k1_drive", drive);

            Stereo audio(total);
            for (int i = 0; i < total; ++i)
                audio.left[(size_t) i] = audio.right[(size_t) i] = (float) (a * std::sin(kTwoPi * freq * i / fs));
            rig.run(audio);

            const int start = total - window;
            auto left = [&](int i) { return (double) audio.left[(size_t) i]; };
            double harmonicPower = 0.0;
            for (int h = 2; h <= 10; ++h)
                harmonicPower += std::pow(amplitudeAt(left, start, window, h * freq, fs), 2.0);
            const double harmonicsDb = 10.0 * std::log10(std::max(harmonicPower, 1.0e-40)) - db(a);
            const double secondDb = db(amplitudeAt(left, start, window, 2.0 * freq, fs) / a);

            SCOPED_TRACE(testing::Message() << kShapeNames[mode] << ", drive " << drive << " %: harmonics "
                                            << harmonicsDb << " dB, 2nd " << secondDb << " dB");

            if (drive == 0.0f)
            {
                EXPECT_LT(harmonicsDb, -110.0);
                EXPECT_NEAR(amplitudeAt(left, start, window, freq, fs) / a, 1.0, 1.0e-3);
            }
            else
            {
                EXPECT_GT(harmonicsDb, previousHarmonicsDb + 3.0);
                if (mode == 0)
                    EXPECT_GT(secondDb, -80.0);
                else
                    EXPECT_LT(secondDb, -100.0);
            }
            EXPECT_EQ(audio.left, audio.right);
            previousHarmonicsDb = harmonicsDb;
        }
    }
}

// An asymmetric wave makes every shape produce a DC component in its harmonics; none may reach
// the output, where it would eat headroom and thump at every change.
TEST(Exciter, NoShapeLeavesADcOffset)
{
    constexpr double fs = 48000.0;
    constexpr int total = 48000, window = 9600;

    for (int mode = 0; mode < 4; ++mode)
    {
        ModuleRig rig("exc", fs);
        rig.set("exc_bands", 2.0f);
        rig.set("exc_x1", 2000.0f);
        for (int k = 1; k <= 2; ++k)
        {
            rig.set("exc_k" + juce::String(k) + "_mode", (float) mode);
            rig.set("exc_k" + juce::String(k) + "_drive", 100.0f);
        }

        Stereo audio(total);
        for (int i = 0; i < total; ++i)
        {
            const double t = kTwoPi * 500.0 * i / fs;
            audio.left[(size_t) i] = (float) (0.4 * std::sin(t) + 0.3 * std::cos(2.0 * t));
            audio.right[(size_t) i] = (float) (0.5 * std::sin(t) - 0.3 * std::cos(2.0 * t));
        }
        rig.run(audio);

        double meanLeft = 0.0, meanRight = 0.0;
        for (int i = total - window; i < total; ++i)
        {
            meanLeft += audio.left[(size_t) i];
            meanRight += audio.right[(size_t) i];
        }
        EXPECT_LT(std::abs(meanLeft / window), 1.0e-5) << kShapeNames[mode];
        EXPECT_LT(std::abs(meanRight / window), 1.0e-5) << kShapeNames[mode];
    }
}

// Drive on the upper of two bands (crossover 2 kHz) adds harmonics to a tone in that band as
// one full-range band would, and none to a tone below the crossover.
TEST(Exciter, DriveActsOnlyOnItsOwnBand)
{
    constexpr double fs = 48000.0, a = 0.01;
    constexpr int total = 24000, window = 4800;

    auto harmonicsDb = [&](int bands, double freq) {
        ModuleRig rig("exc", fs);
        rig.set("exc_bands", (float) bands);
        rig.set("exc_x1", 2000.0f);
        rig.set("exc_k" + juce::String(bands) + "_drive", 100.0f);

        Stereo audio(total);
        for (int i = 0; i < total; ++i)
            audio.left[(size_t) i] = audio.right[(size_t) i] = (float) (a * std::sin(kTwoPi * freq * i / fs));
        rig.run(audio);

        auto left = [&](int i) { return (double) audio.left[(size_t) i]; };
        double power = 0.0;
        for (int h = 2; h <= 3; ++h)
            power += std::pow(amplitudeAt(left, total - window, window, h * freq, fs), 2.0);
        return 10.0 * std::log10(std::max(power, 1.0e-40)) - db(a);
    };

    EXPECT_LT(harmonicsDb(2, 500.0), -100.0);
    EXPECT_NEAR(harmonicsDb(2, 4000.0), harmonicsDb(1, 4000.0), 1.5);
    EXPECT_GT(harmonicsDb(1, 500.0), -40.0);
}

// With no drive on any of four bands the Exciter only delays (its oversampling filters): the
// band sum is flat, and nothing is lost in the up- and down-sampling.
TEST(Exciter, WithoutDriveOnlyTheOversamplingDelayRemains)
{
    for (double fs : { 44100.0, 96000.0 })
    {
        ModuleRig rig("exc", fs);
        rig.set("exc_bands", 4.0f);

        const double freqs[] = { 60.0, 700.0, 4000.0, 12000.0 };
        const int total = (int) fs;
        Stereo audio(total);
        for (int i = 0; i < total; ++i)
        {
            double x = 0.0;
            for (double f : freqs)
                x += 0.1 * std::sin(kTwoPi * f * i / fs);
            audio.left[(size_t) i] = (float) x;
            audio.right[(size_t) i] = (float) (-x);
        }
        rig.run(audio);

        // A tenth of a second: whole periods of every probe at both rates.
        const int window = (int) (fs / 10.0), start = total - window;
        auto left = [&](int i) { return (double) audio.left[(size_t) i]; };
        for (double f : freqs)
            EXPECT_NEAR(db(amplitudeAt(left, start, window, f, fs) / 0.1), 0.0, 0.02) << f << " Hz at " << fs;

        // The lag is the oversampler's few samples beyond the reported latency, not more.
        auto correlationAt = [&](int lag) {
            double sum = 0.0;
            for (int i = start; i < total; ++i)
                sum += audio.left[(size_t) i] * 0.1 * std::sin(kTwoPi * freqs[2] * (i - lag) / fs);
            return sum;
        };
        const double peakLag = (double) rig.latency + 3.137;
        EXPECT_GT(correlationAt((int) std::round(peakLag)), correlationAt((int) std::round(peakLag) + 3));
        EXPECT_GT(correlationAt((int) std::round(peakLag)), correlationAt((int) std::round(peakLag) - 3));
    }
}

//==============================================================================
// Either module, switched off after heavy work, passes the next audio sample for sample (only
// the chain's reported delay), with no tail of its own.
TEST(ExciterImager, SwitchedOffTheModuleLeavesTheSignalUntouched)
{
    for (const char* module : { "exc", "img" })
    {
        ModuleRig rig(module);
        const bool exciter = juce::String(module) == "exc";
        for (int k = 1; k <= 4; ++k)
        {
            const auto band = juce::String(module) + "_k" + juce::String(k) + "_";
            if (exciter)
            {
                rig.set(band + "drive", 100.0f);
                rig.set(band + "mode", (float) (k - 1));
            }
            else
            {
                rig.set(band + "width", 80.0f);
                rig.set(band + "stereoize", 100.0f);
            }
        }
        rig.set(juce::String(module) + "_bands", 4.0f);

        const int total = 24576, offAt = 12288;
        Stereo audio(total);
        audio.left = noise(total, 7);
        audio.right = noise(total, 8);
        const Stereo input = audio;

        rig.run(audio, 256, 0, offAt);
        bool changed = false;
        for (int i = rig.latency; i < offAt; ++i)
            changed = changed || audio.left[(size_t) i] != input.left[(size_t) (i - rig.latency)];
        EXPECT_TRUE(changed) << module << " did nothing while on";

        rig.set(juce::String(module) + "_on", 0.0f);
        rig.run(audio, 256, offAt, total);

        for (int i = offAt + rig.latency; i < total; ++i)
        {
            ASSERT_EQ(audio.left[(size_t) i], input.left[(size_t) (i - rig.latency)]) << module << " at " << i;
            ASSERT_EQ(audio.right[(size_t) i], input.right[(size_t) (i - rig.latency)]) << module << " at " << i;
        }
    }
}

//==============================================================================
// A pure side signal with one probe in each of four bands: the band set to 0 % width loses its
// side, the other bands keep theirs, and no mid appears. One band: the whole side scales.
TEST(Imager, WidthScalesTheSideOfItsOwnBandOnly)
{
    constexpr double fs = 48000.0;
    constexpr int total = 24000, window = 4800;
    const double probes[4] = { 50.0, 550.0, 4000.0, 16000.0 };   // crossovers 150, 2000, 8000 Hz

    auto sideInput = [&](int i) {
        double x = 0.0;
        for (double f : probes)
            x += 0.1 * std::sin(kTwoPi * f * i / fs);
        return x;
    };

    for (int band = 0; band < 4; ++band)
    {
        ModuleRig rig("img", fs);
        rig.set("img_bands", 4.0f);
        rig.set("img_k" + juce::String(band + 1) + "_width", -100.0f);

        Stereo audio(total);
        for (int i = 0; i < total; ++i)
        {
            audio.left[(size_t) i] = (float) sideInput(i);
            audio.right[(size_t) i] = (float) -sideInput(i);
        }
        rig.run(audio);

        const int start = total - window;
        auto side = [&](int i) { return audio.side(i); };
        auto mid = [&](int i) { return audio.mid(i); };
        for (int k = 0; k < 4; ++k)
        {
            const double gainDb = db(amplitudeAt(side, start, window, probes[k], fs) / 0.1);
            if (k == band)
                EXPECT_LT(gainDb, -20.0) << "band " << band + 1 << " still wide at " << probes[k] << " Hz";
            else
                EXPECT_NEAR(gainDb, 0.0, 0.5) << "band " << band + 1 << " mono changed " << probes[k] << " Hz";
            EXPECT_LT(amplitudeAt(mid, start, window, probes[k], fs), 1.0e-6);
        }
    }

    // One band: -100 % removes the side entirely, +100 % doubles it.
    for (const auto& [width, gain] : { std::pair { -100.0f, 0.0 }, { -50.0f, 0.5 }, { 0.0f, 1.0 }, { 100.0f, 2.0 } })
    {
        ModuleRig rig("img", fs);
        rig.set("img_bands", 1.0f);
        rig.set("img_k1_width", width);

        Stereo audio(total);
        audio.left = noise(total, 11);
        audio.right = noise(total, 12);
        const Stereo input = audio;
        rig.run(audio);

        for (int i = total - window; i < total; ++i)
        {
            const int j = i - rig.latency;
            // The float glide settles within a few parts in 10^5 of its target.
            ASSERT_NEAR(audio.side(i), gain * input.side(j), 1.0e-5) << "width " << width << " at " << i;
            ASSERT_NEAR(audio.mid(i), input.mid(j), 1.0e-6) << "width " << width << " at " << i;
        }
    }
}

// A mono signal with stereoize on one band of four gains a side that is 0.7 times that band's
// mid, delayed by the band's own time; the mid (and so the mono sum) is not changed.
TEST(Imager, StereoizeWidensMonoWithoutChangingTheMid)
{
    const double seconds[4] = { 0.0193, 0.0149, 0.0113, 0.0087 };
    const float crossovers[3] = { 150.0f, 2000.0f, 8000.0f };

    for (double fs : { 44100.0, 48000.0 })
        for (int band = 0; band < 4; ++band)
        {
            ModuleRig rig("img", fs);
            rig.set("img_bands", 4.0f);
            rig.set("img_k" + juce::String(band + 1) + "_stereoize", 100.0f);

            const int total = 40000;
            Stereo audio(total);
            audio.left = noise(total, 21);
            audio.right = audio.left;

            // The band's mid as the splitter alone makes it, and the sum of all bands.
            ms::Splitter reference;
            reference.prepare(fs);
            reference.set(4, crossovers);
            std::vector<double> bandMid((size_t) total), allMid((size_t) total);
            for (int i = 0; i < total; ++i)
            {
                double out[4];
                reference.split(0, (double) audio.left[(size_t) i], out);
                bandMid[(size_t) i] = out[band];
                allMid[(size_t) i] = out[0] + out[1] + out[2] + out[3];
            }

            rig.run(audio);

            const int delay = (int) (seconds[band] * fs);
            double sideEnergy = 0.0, midEnergy = 0.0;
            // After the stereoize glide has settled (0.2 % per sample).
            for (int i = 20000; i < total; ++i)
            {
                const int j = i - rig.latency;
                ASSERT_NEAR(audio.mid(i), allMid[(size_t) j], 1.0e-6) << fs << " Hz, band " << band + 1 << " at " << i;
                ASSERT_NEAR(audio.side(i), 0.7 * bandMid[(size_t) (j - delay)], 1.0e-5)
                    << fs << " Hz, band " << band + 1 << " at " << i;
                sideEnergy += audio.side(i) * audio.side(i);
                midEnergy += audio.mid(i) * audio.mid(i);
            }
            EXPECT_GT(sideEnergy, 1.0e-3 * midEnergy) << "no width gained";
        }

    // The first band's time at 44.1 and 48 kHz, in samples.
    EXPECT_EQ((int) (0.0193 * 44100.0), 851);
    EXPECT_EQ((int) (0.0193 * 48000.0), 926);
}

// A width change glides with a time constant of about 500 samples instead of stepping.
TEST(Imager, AWidthChangeGlidesInsteadOfStepping)
{
    ModuleRig rig("img");
    rig.set("img_bands", 1.0f);

    constexpr int settle = 8192, total = 16384;
    Stereo audio(total);
    std::fill(audio.left.begin(), audio.left.end(), 0.25f);
    std::fill(audio.right.begin(), audio.right.end(), -0.25f);

    rig.run(audio, 512, 0, settle);
    rig.set("img_k1_width", -100.0f);
    rig.run(audio, 512, settle, total);

    // Output sample settle + latency + t carries the width after t + 1 glide steps.
    const int first = settle + rig.latency;
    EXPECT_NEAR(audio.side(first - 1), 0.25, 1.0e-6);
    for (int t = 0; t < 3000; ++t)
    {
        const double expected = 0.25 * std::pow(0.998, t + 1);
        ASSERT_NEAR(audio.side(first + t), expected, 1.0e-4) << t;
        ASSERT_LT(std::abs(audio.side(first + t) - audio.side(first + t - 1)), 0.001) << "step at " << t;
    }
    EXPECT_NEAR(audio.side(first + 499) / 0.25, std::exp(-1.0), 0.01);
}

// A band that comes back into use starts its stereoize copy from silence, not from the mid it
// held when it was last used. The input is mono, so for the band's delay time after the return
// the side can only carry that copy.
TEST(Imager, ABandBackInUseDoesNotReplayOldAudio)
{
    ModuleRig rig("img");
    rig.set("img_bands", 4.0f);
    rig.set("img_k4_stereoize", 100.0f);

    constexpr int loud = 16384, total = 65536;
    Stereo audio(total);
    audio.left = noise(total, 31, 0.5f);
    audio.right = audio.left;

    rig.run(audio, 512, 0, loud);
    rig.set("img_bands", 1.0f);
    rig.run(audio, 512, loud, 3 * loud);
    rig.set("img_bands", 4.0f);
    rig.run(audio, 512, 3 * loud, total);

    const int back = 3 * loud + rig.latency, delay = (int) (0.0087 * rig.rate);
    double loudest = 0.0;
    for (int i = back; i < back + delay; ++i)
        loudest = std::max(loudest, std::abs(audio.side(i)));
    EXPECT_EQ(loudest, 0.0);

    double later = 0.0;
    for (int i = back + delay; i < total; ++i)
        later = std::max(later, std::abs(audio.side(i)));
    EXPECT_GT(later, 0.01) << "the band's stereoize copy should be back";
}
