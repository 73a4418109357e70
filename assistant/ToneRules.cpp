#include "assistant/ToneRules.h"

#include "assistant/Vocabulary.h"
#include "processor/dsp/SpectrumAccumulator.h"

#include <algorithm>
#include <cmath>

namespace assistant
{
    TargetSource targetSourceOf(const Options& options) noexcept
    {
        if (options.tone == kToneReference && options.hasReference)
            return TargetSource::reference;
        if (options.tone == kToneCurve && options.hasCurve)
            return TargetSource::curve;
        return TargetSource::preset;
    }

    Thirds presetThirds(int tone) noexcept
    {
        const float* row = ms::kTargets[std::clamp(tone, 0, ms::kToneTargets - 1)];
        Thirds out {};

        for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        {
            const double x = std::log2(std::max(ms::thirdOctaveCentre(i), 1.0) / 31.5);
            if (x <= 0.0)
                out[(size_t) i] = row[0];
            else if (x >= 9.0)
                out[(size_t) i] = row[9];
            else
            {
                const int j = (int) std::floor(x);
                const float a = (float) (x - j);
                out[(size_t) i] = (1.0f - a) * row[j] + a * row[j + 1];
            }
        }
        return out;
    }

    Thirds targetShape(const Options& options) noexcept
    {
        Thirds source {};
        switch (targetSourceOf(options))
        {
            case TargetSource::reference: std::copy_n(options.referenceThirdsDb, ms::kThirdOctaveBands, source.begin()); break;
            case TargetSource::curve:     std::copy_n(options.curveDb, ms::kThirdOctaveBands, source.begin()); break;
            case TargetSource::preset:    source = presetThirds(options.tone); break;
        }
        return ms::shapeOf(source);
    }

    bool hasTarget(const Options& options, int band) noexcept
    {
        switch (targetSourceOf(options))
        {
            case TargetSource::reference: return options.referenceThirdsDb[band] > kMeasuredFloorDb;
            case TargetSource::curve:     return options.curveDb[band] > kMeasuredFloorDb;
            case TargetSource::preset:    break;
        }
        return true;
    }

    bool usableBand(const float* levelsDb, int band, double sampleRate, const Options& options) noexcept
    {
        return levelsDb[band] > kMeasuredFloorDb
            && ms::thirdOctaveCentre(band) < 0.45 * sampleRate
            && hasTarget(options, band);
    }

    std::array<OctaveComparison, kOctaves> compareOctaves(const float* levelsDb, const Options& options) noexcept
    {
        float shape[ms::kThirdOctaveBands];
        ms::shapeOf(levelsDb, shape);
        const Thirds target = targetShape(options);

        std::array<OctaveComparison, kOctaves> out {};
        for (int o = 0; o < kOctaves; ++o)
        {
            const double centre = ms::kOctaveCentres[o];
            double sumLevel = 0.0, sumTarget = 0.0;
            int n = 0;

            for (int i = 0; i < ms::kThirdOctaveBands; ++i)
            {
                const double ratio = ms::thirdOctaveCentre(i) / centre;
                if (ratio > 0.7 && ratio < 1.42 && levelsDb[i] > ms::kShapeFloorDb && hasTarget(options, i))
                {
                    sumLevel += shape[i];
                    sumTarget += target[(size_t) i];
                    ++n;
                }
            }

            auto& entry = out[(size_t) o];
            entry.hz = (int) centre;
            entry.bands = n;
            if (n > 0)
            {
                entry.levelDb = (float) (sumLevel / n);
                entry.targetDb = (float) (sumTarget / n);
                entry.deviationDb = (float) ((sumLevel - sumTarget) / n);
            }
        }
        return out;
    }
}
