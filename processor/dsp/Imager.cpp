/*
 * Turns left and right into mid and side, has the splitter cut both into bands one sub-block at a
 * time, and rebuilds the channels from the summed bands. Width scaling and the delayed mid copies
 * go into the side alone, so left plus right stays twice the summed mid whatever the settings. The
 * rings share one length and one write index, and process returns at once until prepare has sized
 * them.
 */
#include "processor/dsp/Imager.h"

#include <algorithm>

namespace
{
    // Stereoize delay per band, lowest band first: different times keep the bands' copies from
    // lining up into one audible echo.
    constexpr double kStereoizeSeconds[4] = { 0.0193, 0.0149, 0.0113, 0.0087 };
    constexpr double kStereoizeLevel = 0.7;
    constexpr float kGlide = 0.002f;
}

void ms::Imager::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    splitter.prepare(newSampleRate);

    // The rings outlast the longest delay, 19.3 ms. At 48 kHz band 0 reads 926 samples back in a
    // ring of about 1440.
    const int length = (int) (0.03 * newSampleRate) + 2;
    for (size_t k = 0; k < 4; ++k)
    {
        rings[k].assign((size_t) length, 0.0f);
        delays[k] = std::min((int) (kStereoizeSeconds[k] * newSampleRate), length - 1);
    }
    writeIndex = 0;
    ringBands = 0;
}

void ms::Imager::process(float* left, float* right, int numSamples) noexcept
{
    const int bands = splitter.getBands();
    const int length = (int) rings[0].size();
    if (length <= 0)
        return;

    // A band that comes back into use would otherwise replay the mid it held when it was
    // last used, maybe minutes ago.
    for (int k = ringBands; k < bands; ++k)
        std::fill(rings[(size_t) k].begin(), rings[(size_t) k].end(), 0.0f);
    // Stored when the count falls too: going from 4 bands to 2 and back clears rings 2 and 3,
    // which got no writes in between.
    ringBands = bands;

    float* ring[4] = { rings[0].data(), rings[1].data(), rings[2].data(), rings[3].data() };
    int w = writeIndex;

    constexpr int kBlock = Splitter::kBlock;
    double mids[4][kBlock], sides[4][kBlock];

    // The glides in locals: the stores through the rings cannot alias them.
    float width[4], stereoize[4];
    int delay[4];
    for (int k = 0; k < 4; ++k)
    {
        width[k] = widthCurrent[k];
        stereoize[k] = stereoizeCurrent[k];
        delay[k] = delays[k];
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const int j = i % kBlock;
        if (j == 0)
        {
            const int count = std::min(kBlock, numSamples - i);
            double m[kBlock], s[kBlock];
            for (int t = 0; t < count; ++t)
            {
                m[t] = ((double) left[i + t] + (double) right[i + t]) * 0.5;
                s[t] = ((double) left[i + t] - (double) right[i + t]) * 0.5;
            }
            splitter.splitStereo(m, s, count, mids, sides);
        }

        // Bands out of use glide as well, so one that returns does not start from an old setting.
        // The gap shrinks to about 37% in 500 samples.
        for (int k = 0; k < 4; ++k)
        {
            width[k] += kGlide * (widthTarget[k] - width[k]);
            stereoize[k] += kGlide * (stereoizeTarget[k] - stereoize[k]);
        }

        double mid = 0.0, side = 0.0;
        for (int k = 0; k < bands; ++k)
        {
            ring[k][w] = (float) mids[k][j];
            // A delay is at most length - 1, so one wrap always brings r back into the ring.
            int r = w - delay[k];
            if (r < 0)
                r += length;
            const double delayed = (double) ring[k][r];

            side += (double) width[k] * sides[k][j] + delayed * (double) stereoize[k] * kStereoizeLevel;
            mid += mids[k][j];
        }

        if (++w >= length)
            w = 0;

        left[i] = (float) (mid + side);
        right[i] = (float) (mid - side);
    }

    writeIndex = w;
    for (int k = 0; k < 4; ++k)
    {
        widthCurrent[k] = width[k];
        stereoizeCurrent[k] = stereoize[k];
    }
}
