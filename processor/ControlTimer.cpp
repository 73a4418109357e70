#include "processor/GlimmerhainProcessor.h"
#include "processor/dsp/ToneBalance.h"

#include <algorithm>
#include <limits>

void GlimmerhainProcessor::timerCallback()
{
    const juce::ScopedLock sl(controlTickLock);
    if (controlTicksStopped)
        return;

    switchBridge();
    updateToneTarget();
    finishMatchLearning();
    syncReferencePlayerState();
    designMatchCorrection();
    runAssistant();
}

// Control timer: the octave targets of the chosen tone target, stored on every tick.
void GlimmerhainProcessor::updateToneTarget()
{
    float values[ms::kOctaveBands];
    const float* row = ms::kTargets[0];

    // Row 0 stands in for an index outside the table. If the reference or the curve is chosen but
    // not valid, the row picked here is what gets stored.
    const int target = (int) params->get(ParamPointers::balTarget);
    if (target >= 0 && target < ms::kToneTargets)
        row = ms::kTargets[target];

    std::copy(row, row + ms::kOctaveBands, values);

    if (target == assistant::kToneReference)
    {
        const juce::ScopedLock sl(matchLock);
        if (matchRefValid)
            ms::foldToOctaves(matchRefSpectrum.data(), -100.0f, values);
    }
    else if (target == assistant::kToneCurve)
    {
        const juce::ScopedLock sl(curveLock);
        if (activeCurveValid)
            ms::foldToOctaves(activeCurve.curveDb, std::numeric_limits<float>::lowest(), values);
    }

    // Stored outside both locks, one octave at a time, so a concurrent reader may briefly see old
    // and new bands mixed.
    for (int k = 0; k < ms::kOctaveBands; ++k)
        params->toneTarget[(size_t) k].store(values[k]);
}
