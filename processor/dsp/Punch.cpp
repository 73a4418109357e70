#include "processor/dsp/Punch.h"

#include <algorithm>

namespace
{
    constexpr double kLn10Over20 = 0.11512925464970228; // ln(10) / 20
}

namespace ms
{
double focusBass(Splitter& splitter, PunchEnvelope& punch, double contrast, double staticDb,
                 float* left, float* right, int numSamples) noexcept
{
    const double staticGain = std::exp(kLn10Over20 * staticDb);

    double loudest = 0.0;
    forEachSplitSample(splitter, left, right, numSamples,
                       [&](int i, int j, const Splitter::BandBlock& bandL, const Splitter::BandBlock& bandR) {
        punch.follow(std::max(std::abs(bandL[1][j]), std::abs(bandR[1][j])));

        // Without contrast the gain is the static one: no logarithm needed.
        double g = staticGain;
        if (contrast != 0.0)
        {
            const double contrastDb = std::clamp(punch.ratioDb() * contrast * 1.2, -12.0, 12.0);
            punch.gainDb = (float) contrastDb;
            if (std::abs(contrastDb) > std::abs(loudest))
                loudest = contrastDb;
            g = std::exp(kLn10Over20 * (contrastDb + staticDb));
        }
        else
        {
            punch.gainDb = 0.0f;
        }

        left[i] = (float) (bandL[0][j] + g * bandL[1][j] + bandL[2][j]);
        right[i] = (float) (bandR[0][j] + g * bandR[1][j] + bandR[2][j]);
    });

    punch.flushTiny();
    return loudest;
}

void shapeTransients(Splitter& splitter, PunchEnvelope* bands, const double* punch, double* loudest,
                     float* left, float* right, int numSamples) noexcept
{
    const int n = splitter.getBands();
    for (int k = 0; k < 4; ++k)
        loudest[k] = 0.0;

    forEachSplitSample(splitter, left, right, numSamples,
                       [&](int i, int j, const Splitter::BandBlock& bandL, const Splitter::BandBlock& bandR) {
        double outL = 0.0, outR = 0.0;
        for (int k = 0; k < n; ++k)
        {
            auto& band = bands[k];
            const double bl = bandL[k][j], br = bandR[k][j];
            band.follow(std::max(std::abs(bl), std::abs(br)));

            // A band without punch keeps 0 dB: no logarithm, no power of ten.
            if (punch[k] == 0.0)
            {
                band.gainDb = 0.0f;
                outL += bl;
                outR += br;
                continue;
            }

            const double gainDb = std::clamp(band.ratioDb() * punch[k] * 1.2, -12.0, 12.0);
            band.gainDb = (float) gainDb;
            if (std::abs(gainDb) > std::abs(loudest[k]))
                loudest[k] = gainDb;

            const double g = std::exp(kLn10Over20 * gainDb);
            outL += bl * g;
            outR += br * g;
        }

        left[i] = (float) outL;
        right[i] = (float) outR;
    });

    for (int k = 0; k < n; ++k)
        bands[k].flushTiny();
}
} // namespace ms
