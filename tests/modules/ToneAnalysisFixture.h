#pragma once

// Shared by the Match-EQ, Tonbalance and output-analysis tests: a processor with every module
// off except the ones a test switches on, and the signals those tests feed it.
#include "processor/GlimmerhainProcessor.h"
#include "tests/support/OnlyModule.h"
#include "tests/support/PinkNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tonetest
{
    constexpr double kPi = 3.14159265358979323846;

    // A processor on the heap, prepared, with every module and the dither off.
    struct Rig
    {
        juce::ScopedJuceInitialiser_GUI gui;
        std::unique_ptr<GlimmerhainProcessor> processor = std::make_unique<GlimmerhainProcessor>();
        double rate;

        explicit Rig(double sampleRate, int blockSize = 512) : rate(sampleRate)
        {
            glimtest::onlyModuleOn(*processor, nullptr);
            processor->prepareToPlay(sampleRate, blockSize);
        }

        void set(const juce::String& id, float plain) { processor->setParam(id, plain); }

        // Runs both channels through the processor in host blocks of the given size, in place.
        void run(std::vector<float>& left, std::vector<float>& right, int blockSize = 512)
        {
            juce::MidiBuffer midi;
            const int n = (int) left.size();
            for (int start = 0; start < n; start += blockSize)
            {
                const int count = std::min(blockSize, n - start);
                float* channels[2] = { left.data() + start, right.data() + start };
                juce::AudioBuffer<float> view(channels, 2, count);
                processor->processBlock(view, midi);
            }
        }

        // The same signal on both channels; returns the left output.
        std::vector<float> runMono(const std::vector<float>& input, int blockSize = 512)
        {
            auto left = input;
            auto right = input;
            run(left, right, blockSize);
            return left;
        }

        void runSilence(double seconds, int blockSize = 512)
        {
            std::vector<float> zeros((size_t) (seconds * rate), 0.0f);
            runMono(zeros, blockSize);
        }
    };

    inline std::vector<float> sine(double freq, double rate, int numSamples, double amplitude = 0.5)
    {
        std::vector<float> x((size_t) numSamples);
        for (int i = 0; i < numSamples; ++i)
            x[(size_t) i] = (float) (amplitude * std::sin(2.0 * kPi * freq * i / rate));
        return x;
    }

    // Pink noise whose period of 2^order samples has an exact 1/f spectrum; repeat the period
    // for longer signals.
    inline std::vector<float> pinkNoise(int order, int numSamples, double& powerPerLnF, unsigned seed = 1234)
    {
        return glimtest::pinkNoise(order, numSamples, 4e-3, powerPerLnF, seed);
    }

    inline double rmsDb(const std::vector<float>& x, int from, int to)
    {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += (double) x[(size_t) i] * x[(size_t) i];
        return 10.0 * std::log10(std::max(sum / std::max(to - from, 1), 1e-30));
    }

    // Gain of the chain for a steady sine, from the output's power over whole periods after
    // the filters have settled.
    inline double sineGainDb(Rig& rig, double freq)
    {
        const int settle = (int) rig.rate;
        const int periods = std::max(40, (int) std::ceil(0.3 * freq));
        const int window = (int) std::lround(periods * rig.rate / freq);
        const auto out = rig.runMono(sine(freq, rig.rate, settle + window, 0.25));
        return rmsDb(out, settle, settle + window) - 10.0 * std::log10(0.25 * 0.25 / 2.0);
    }
}
