#pragma once

#include "assistant/AssistantRecords.h"

#include <array>

// How a tone choice becomes a target on the third-octave grid, and where a comparison with it
// means something. The assistant's planning and the AI bridge's output analysis both use these,
// so a client sees the shape the assistant aims at. Pure functions, no state.
namespace assistant
{
    inline constexpr int kOctaves = 10;
    using Thirds = std::array<float, ms::kThirdOctaveBands>;

    // A song or reference band at or below this level was not measured.
    inline constexpr float kMeasuredFloorDb = -100.0f;

    enum class TargetSource
    {
        preset,      // a row of ms::kTargets
        reference,   // the Match-EQ reference spectrum
        curve        // the active target curve
    };

    // The source of the options' tone choice: the reference for "Wie Referenz" when one is valid,
    // the curve for "Eigene Zielkurve" when one is set, otherwise a preset row (row 6 for both of
    // those without their source).
    TargetSource targetSourceOf(const Options& options) noexcept;

    // The preset row of a tone (limited to 0..6) spread over the 31 bands: flat below 31.5 Hz
    // and above 16 kHz, linear in log frequency between the octave points.
    Thirds presetThirds(int tone) noexcept;

    // The target shape: the source's values minus their own mid-range mean, so only the shape
    // of a reference or a curve counts, never its level.
    Thirds targetShape(const Options& options) noexcept;

    // Whether the target has a value in this band. A reference or curve band that was never
    // measured (silent there, no content in its songs, or above 0.45 × their rate) is no target;
    // presets have a value everywhere.
    bool hasTarget(const Options& options, int band) noexcept;

    // Whether a band of a measured spectrum can be compared with the target: measured (above
    // -100 dB), centre strictly below 0.45 × the rate it was measured at, and a target there.
    bool usableBand(const float* levelsDb, int band, double sampleRate, const Options& options) noexcept;

    // One octave of a spectrum's shape against the target shape.
    struct OctaveComparison
    {
        int hz = 0;              // the octave centre, truncated: 31, 63, 125 ... 16000
        int bands = 0;           // member bands; 0 means the octave says nothing
        float levelDb = 0.0f;    // mean shape of the spectrum over the members
        float targetDb = 0.0f;   // mean target shape over the same members
        float deviationDb = 0.0f; // level minus target, from the sums
    };

    // Per octave of ms::kOctaveCentres: the bands within about half an octave of the centre
    // (0.7 < f/centre < 1.42) whose level is above -130 dB and that have a target.
    std::array<OctaveComparison, kOctaves> compareOctaves(const float* levelsDb, const Options& options) noexcept;
}
