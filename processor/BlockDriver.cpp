#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

#include <cmath>

namespace
{
    // Silence, negative values and NaN all give the -120 dB floor, so log10 never sees zero: 1.0
    // reads 0 dB, 0.5 about -6.02 dB.
    float truePeakDb(float linear)
    {
        return linear > 0.0f ? std::max(20.0f * std::log10(linear), -120.0f) : -120.0f;
    }
}

void GlimmerhainProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int bufferChannels = buffer.getNumChannels();
    const int mainChannels = std::min(getBusCount(true) > 0 ? getChannelCountOfBus(true, 0) : 0, bufferChannels);

    if (! buffer.hasBeenCleared())
        for (int ch = getTotalNumInputChannels(); ch < bufferChannels; ++ch)
            buffer.clear(ch, 0, numSamples);

    if (mainChannels <= 0 || numSamples <= 0)
        return;

    // Before a usable preparation nothing is sized for the chain: the block passes as it is.
    if (! prepared.load(std::memory_order_acquire))
        return;

    if (meterResetRequest.exchange(false))
    {
        chain->inputMeter.reset();
        chain->outputMeter.reset();
    }

    chain->hostPlaying = true;
    chain->hostHasTime = false;
    chain->hostTimeSeconds = 0.0;
    // JUCE's stand-alone player hands out a sample clock without a transport that never plays:
    // the app has no song position, so it counts as a host without a play head.
    if (auto* head = wrapperType == wrapperType_Standalone ? nullptr : getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            chain->hostPlaying = position->getIsPlaying();
            if (const auto seconds = position->getTimeInSeconds())
            {
                chain->hostHasTime = true;
                chain->hostTimeSeconds = *seconds;
            }
        }
    }

    const float* sideLeft = nullptr;
    const float* sideRight = nullptr;
    if (getBusCount(true) >= 2 && getBus(true, 1) != nullptr && getChannelCountOfBus(true, 1) > 0)
    {
        sidechainPresent.store(true, std::memory_order_relaxed);
        const int offset = getChannelCountOfBus(true, 0);
        const int count = getChannelCountOfBus(true, 1);
        if (offset + count <= bufferChannels)
        {
            sideLeft = buffer.getReadPointer(offset);
            sideRight = buffer.getReadPointer(count == 1 ? offset : offset + 1);
        }
    }
    else
    {
        sidechainPresent.store(false, std::memory_order_relaxed);
    }

    buffer.setNotClear();
    float* left = buffer.getWritePointer(0);
    float* right = mainChannels >= 2 ? buffer.getWritePointer(1) : nullptr;

    for (int start = 0; start < numSamples; start += ms::kMaxChunk)
    {
        const int n = std::min(ms::kMaxChunk, numSamples - start);

        float* chunkRight = right != nullptr ? right + start : chain->monoScratch.data();
        if (right == nullptr)
            std::copy(left + start, left + start + n, chain->monoScratch.data());

        processChunk(left + start, chunkRight, n,
                     sideLeft != nullptr ? sideLeft + start : nullptr,
                     sideRight != nullptr ? sideRight + start : nullptr);

        if (chain->hostHasTime)
            chain->hostTimeSeconds += n / chain->currentSampleRate;
    }

    outputMomentaryLufs.store(chain->outputMeter.momentary);
    outputShortTermLufs.store(chain->outputMeter.shortTerm);
    outputIntegratedLufs.store(chain->outputMeter.integrated);
    outputLraLu.store(chain->outputMeter.loudnessRange);
    outputTruePeakDb.store(truePeakDb(chain->outputMeter.truePeak));
    inputShortTermLufs.store(chain->inputMeter.shortTerm);

    if (analysisWanted.load())
        publishOutputAnalysis(numSamples);
}
