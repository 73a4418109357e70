#pragma once

#include <juce_core/juce_core.h>

// Single-producer, single-consumer sample FIFO between the audio thread (writer) and the
// editor's timer (reader). The audio thread never waits: what does not fit is dropped.
// About 128 KiB per channel, so it only ever lives inside a heap object.
template <int N>
struct ScopeFifo
{
    static_assert(N == 1 || N == 2, "a scope FIFO carries one or two channels");

    static constexpr int capacity = 32768;
    static constexpr size_t capacitySize = (size_t) capacity;
    static constexpr int numChannels = N;

    // Read position advanced only by the reader, write position only by the writer;
    // at most capacity - 1 samples are pending.
    juce::AbstractFifo fifo { capacity };

    // Channel 0 first, indexed by the fifo's positions.
    float data[(size_t) N][capacitySize] {};

    // Writer side (audio thread): appends what fits of numSamples frames, drops the rest.
    // channels[c] points at numSamples samples of channel c.
    void push(const float* const* channels, int numSamples) noexcept
    {
        if (numSamples <= 0)
            return;

        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToWrite(numSamples, start1, size1, start2, size2);

        for (int c = 0; c < N; ++c)
        {
            if (size1 > 0)
                std::memcpy(data[c] + start1, channels[c], (size_t) size1 * sizeof(float));
            if (size2 > 0)
                std::memcpy(data[c] + start2, channels[c] + size1, (size_t) size2 * sizeof(float));
        }

        // Publishes the new write position only after the samples are in place.
        fifo.finishedWrite(size1 + size2);
    }
};
