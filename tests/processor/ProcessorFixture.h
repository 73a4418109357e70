#pragma once

#include "processor/GlimmerhainProcessor.h"
#include "tests/support/OnlyModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace glimtest
{
    // A processor on the heap (it holds half a MiB of FIFOs) with the message thread set up.
    class ProcessorTest : public ::testing::Test
    {
    protected:
        juce::ScopedJuceInitialiser_GUI gui;
        std::unique_ptr<GlimmerhainProcessor> processor = std::make_unique<GlimmerhainProcessor>();

        float value(const juce::String& id) const { return processor->apvts.getRawParameterValue(id)->load(); }
        void set(const juce::String& id, float plain) { processor->setParam(id, plain); }

        std::array<int, kNumModules> currentOrder() const
        {
            std::array<int, kNumModules> o {};
            for (size_t s = 0; s < (size_t) kNumModules; ++s)
                o[s] = processor->order[s].load();
            return o;
        }

        // Everything that colours the sound switched off, so that only the delay remains.
        void setNeutral() { onlyModuleOn(*processor, nullptr); }
    };

    // The processor's state block, and a block handed back to it.
    inline juce::MemoryBlock saveState(GlimmerhainProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation(block);
        return block;
    }

    inline void loadState(GlimmerhainProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation(block.getData(), (int) block.getSize());
    }

    // Stereo test material: pink-ish noise with a few loud hits, reproducible.
    inline juce::AudioBuffer<float> makeMusic(int numSamples, int numChannels = 2, unsigned seed = 4711, float level = 0.3f)
    {
        juce::AudioBuffer<float> buffer(numChannels, numSamples);
        std::minstd_rand rng(seed);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float lowPassed = 0.0f;
            for (int i = 0; i < numSamples; ++i)
            {
                lowPassed = 0.9f * lowPassed + 0.1f * uniform(rng);
                const float hit = (i % 11025) < 200 ? 2.0f : 0.0f;
                buffer.setSample(ch, i, level * (0.7f * uniform(rng) + 2.0f * lowPassed + hit * uniform(rng)));
            }
        }
        return buffer;
    }

    // Runs a whole buffer through the processor in host blocks of the given size.
    inline void processInBlocks(GlimmerhainProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize)
    {
        juce::MidiBuffer midi;
        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            const int n = std::min(blockSize, audio.getNumSamples() - start);
            juce::AudioBuffer<float> view(audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
            processor.processBlock(view, midi);
        }
    }

    inline bool allFinite(const juce::AudioBuffer<float>& audio)
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (! std::isfinite(audio.getSample(ch, i)))
                    return false;
        return true;
    }
}
