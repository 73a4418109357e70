#include "assistant/Evaluation.h"

#include "assistant/Planner.h"

#include <algorithm>
#include <cmath>

namespace assistant
{
    Analysis analysisOf(const Listening& heard)
    {
        Analysis a;
        std::copy(heard.thirdsDb, heard.thirdsDb + ms::kThirdOctaveBands, a.thirdsDb);

        const double power = heard.sumSquares / (double) std::max<std::int64_t>(2 * heard.samples, 1);
        if (heard.integratedLufs > -70.0f)
            a.lufs = heard.integratedLufs;
        else
            a.lufs = power > 0.0 ? (float) (10.0 * std::log10(power) - 0.691 + 3.0) : -117.0f;

        a.peak = heard.peak > 0.0 ? std::max(-120.0f, (float) (20.0 * std::log10(heard.peak))) : -120.0f;
        a.rms = (float) (10.0 * std::log10(std::max(power, 1e-20)));
        for (int k = 0; k < 3; ++k)
            a.sideToMid[k] = (float) (10.0 * std::log10((heard.sideEnergy[k] + 1e-12) / (heard.midEnergy[k] + 1e-12)));
        a.durationSeconds = heard.sampleRate > 0.0 ? (double) heard.samples / heard.sampleRate : 0.0;
        return a;
    }

    bool keptOnReset(const juce::String& parameterId)
    {
        static constexpr const char* kept[] = { "match_amount", "match_smooth", "match_on", "in_gain", "out_gain",
                                                "dither", "compare", "match_level", "analyzer" };
        for (auto* id : kept)
            if (parameterId == id)
                return true;
        return parameterId.startsWith("eq_scale") || parameterId.startsWith("ast_");
    }

    FineTuneStep fineTuneStep(int blocks, float measuredLufs, float targetLufs, float gainDb, int rounds)
    {
        FineTuneStep step;
        step.progress = std::clamp((float) blocks / 40.0f, 0.0f, 1.0f);
        if (blocks < 40)
            return step;

        const float diff = targetLufs - measuredLufs;
        if (std::abs(diff) < 0.3f || rounds > 2 || measuredLufs < -69.0f)
        {
            step.kind = FineTuneStep::done;
            step.line = "Feinabstimmung: Ausgang " + oneDecimal(measuredLufs) + " LUFS (Ziel " + oneDecimal(targetLufs) + ")";
            return step;
        }

        step.kind = FineTuneStep::correct;
        // One dB short at a gain of 8 gives 9.3, at a gain of 5 it gives 6.
        step.newGain = std::clamp(gainDb + diff * (gainDb > 6.0f ? 1.3f : 1.0f), 0.0f, 24.0f);
        return step;
    }
}
