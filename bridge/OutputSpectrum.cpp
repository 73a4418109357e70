/*
 * Builds the JSON block that sets the output's tone against the chosen target. The third-octave
 * levels are copied once, and that copy feeds two views: coarse octaves with level, target and
 * deviation, and a finer list of third-octave values with their centres. Bands without a usable
 * level are left out of both, so the lists can be short or empty.
 */
#include "bridge/Methods.h"

#include "assistant/ToneRules.h"
#include "assistant/Vocabulary.h"
#include "bridge/Numbers.h"
#include "processor/GlimmerhainProcessor.h"

#include <cmath>

namespace aibridge
{

namespace
{
// An out-of-range options.tone is clamped, so it gives the first or last name instead of reading
// past the table.
juce::String toneTargetName(const assistant::Options& options)
{
    if (options.tone == assistant::kToneCurve && options.hasCurve)
        return u8("Eigene Zielkurve »") + options.curveName + u8("«");

    // The choice's name, also when its reference or curve is missing and a preset stands in.
    return assistant::toneNames()[juce::jlimit(0, assistant::kNumToneTargets - 1, options.tone)];
}
} // namespace

juce::var outputSpectrum(const GlimmerhainProcessor& processor, const assistant::Options& options)
{
    // One copy of the bands, so every key of the block describes the same moment.
    std::array<float, ms::kThirdOctaveBands> levels {};
    for (size_t band = 0; band < levels.size(); ++band)
        levels[band] = processor.outputThirdsDb[band].load();

    juce::Array<juce::var> octaves;
    for (const auto& octave : assistant::compareOctaves(levels.data(), options))
    {
        if (octave.bands == 0)
            continue;

        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty("hz", octave.hz);
        entry->setProperty("pegel_db", twoDecimals(octave.levelDb));
        entry->setProperty("ziel_db", twoDecimals(octave.targetDb));
        entry->setProperty("abweichung_db", twoDecimals(octave.deviationDb));
        octaves.add(juce::var(entry.release()));
    }

    // The shape is computed over the whole set of bands; the two arrays then grow in step, so
    // entry n of one belongs to entry n of the other.
    const auto shape = ms::shapeOf(levels);
    juce::Array<juce::var> centres, shapes;
    for (int band = 0; band < ms::kThirdOctaveBands; ++band)
    {
        // Negating the greater-than also skips a NaN level, which "<=" would let through.
        if (! (levels[(size_t) band] > ms::kShapeFloorDb))
            continue;

        centres.add((int) std::round(ms::thirdOctaveCentre(band)));
        shapes.add(twoDecimals(shape[(size_t) band]));
    }

    auto block = std::make_unique<juce::DynamicObject>();
    block->setProperty("klangziel", toneTargetName(options));
    block->setProperty("hinweis", u8("Pegel relativ zum Mittel 200 Hz–5 kHz; rosa Rauschen wäre überall 0. "
                                     "abweichung = pegel - ziel (positiv = zu viel)."));
    block->setProperty("oktaven", octaves);
    block->setProperty("terzen_hz", centres);
    block->setProperty("terzen_db", shapes);
    return juce::var(block.release());
}

} // namespace aibridge
