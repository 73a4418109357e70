#pragma once

#include <cstddef>
#include <vector>

namespace ms
{
// A pair of sample rings with one write index, used to delay a stereo signal.
struct DelayLine
{
    std::vector<float> left, right;
    int writeIndex = 0;

    // A delay of `length` samples (at least 1), cleared; allocates, so never on the audio thread.
    void prepare(int length)
    {
        left.assign((size_t) length, 0.0f);
        right.assign((size_t) length, 0.0f);
        writeIndex = 0;
    }

    // Writes a stretch in and reads the same number of samples, each `length` samples old, out.
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept
    {
        const int length = (int) left.size();
        int w = writeIndex;
        for (int i = 0; i < numSamples; ++i)
        {
            outLeft[i] = left[(size_t) w];
            outRight[i] = right[(size_t) w];
            left[(size_t) w] = inLeft[i];
            right[(size_t) w] = inRight[i];
            if (++w >= length)
                w = 0;
        }
        writeIndex = w;
    }
};
} // namespace ms
