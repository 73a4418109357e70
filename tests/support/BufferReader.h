#pragma once

// A reader over a buffer that may claim another rate or length than it holds, and remembers
// how far it was read: a song of any header without a file.
#include <juce_audio_formats/juce_audio_formats.h>

namespace glimtest
{
struct BufferReader final : juce::AudioFormatReader
{
    BufferReader (const juce::AudioBuffer<float>& b, double rate, juce::int64 claimedLength = -1)
        : juce::AudioFormatReader (nullptr, "Puffer"), buffer (b)
    {
        sampleRate = rate;
        numChannels = (unsigned int) b.getNumChannels();
        lengthInSamples = claimedLength >= 0 ? claimedLength : b.getNumSamples();
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
    {
        furthestRead = std::max (furthestRead, start + num);
        for (int ch = 0; ch < numDest; ++ch)
            if (auto* d = reinterpret_cast<float*> (dest[ch]))
                for (int i = 0; i < num; ++i)
                {
                    const auto at = start + i;
                    d[offset + i] = ch < buffer.getNumChannels() && at < buffer.getNumSamples()
                                        ? buffer.getSample (ch, (int) at) : 0.0f;
                }
        return true;
    }

    const juce::AudioBuffer<float>& buffer;
    juce::int64 furthestRead = 0;
};
} // namespace glimtest
