#include "assistant/Planner.h"

#include "assistant/Vocabulary.h"
#include "processor/dsp/EqDesign.h"
#include "processor/dsp/SpectrumAccumulator.h"

#include <algorithm>
#include <cmath>

namespace assistant
{
namespace
{
    using Usable = std::array<bool, ms::kThirdOctaveBands>;

    double centre(int band) noexcept { return ms::thirdOctaveCentre(band); }

    // Response of a designed band at each third-octave centre, as the plan predicts it.
    Thirds responseOf(const eq::Cascade& cascade, double sampleRate)
    {
        Thirds out {};
        for (int i = 0; i < ms::kThirdOctaveBands; ++i)
            out[(size_t) i] = (float) eq::responseDb(cascade, std::min(centre(i), 0.4999 * sampleRate), sampleRate);
        return out;
    }

    // The low cut and the bells keep every other field at its default (slope 12 dB/Okt, no
    // dynamics, stereo).
    eq::BandSettings bandSettings(int type, float freq, float q)
    {
        eq::BandSettings s;
        s.on = true;
        s.type = type;
        s.freq = freq;
        s.q = q;
        return s;
    }

    // Feeds both the pushed entries and the predicted response, which have to describe the same
    // filter.
    constexpr float kLowCutFreq = 22.0f;
    constexpr float kLowCutQ = 0.707f;

    struct Entry
    {
        const char* id;
        float value;
    };

    // Band 1 as a fixed low cut, in the order the plan pushes it.
    constexpr Entry kLowCut[] = {
        { "used", 1.0f }, { "on", 1.0f }, { "type", (float) eq::kLowCut }, { "freq", kLowCutFreq },
        { "q", kLowCutQ }, { "slope", 1.0f }, { "gain", 0.0f }, { "range", 0.0f }, { "place", 0.0f },
    };

    // Crossovers of the three-band Dynamik and Imager.
    constexpr float kSplit[3] = { 150.0f, 3000.0f, 10000.0f };

    // Dynamik bands: frequency range, attack and release (ms).
    struct DynBand
    {
        double low, high;
        float attack, release;
    };
    // low is inclusive and high exclusive, so a band centre falls into exactly one row; the huge
    // last value stands for no upper limit.
    constexpr DynBand kDynBands[3] = {
        { 0.0, 150.0, 30.0f, 180.0f },
        { 150.0, 3000.0, 15.0f, 120.0f },
        { 3000.0, 1.0e9, 8.0f, 80.0f },
    };

    // Works on a plan owned by the caller, which must outlive it. A push appends even if the ID is
    // already listed; the equalizer step relies on this when it first marks all bands unused and
    // then claims some.
    struct Builder
    {
        Plan& plan;

        void push(const juce::String& id, float value) { plan.params.emplace_back(id, value); }
        void push(const char* id, float value) { push(juce::String(id), value); }
        void line(const juce::String& text) { plan.report.add(text); }
    };

    float limit(float v, float lo, float hi) noexcept { return std::clamp(v, lo, hi); }

    // Mean of the values over the bands that count, summed in double; 0 when none counts.
    template <typename Pick>
    float meanOver(const Thirds& values, Pick counts)
    {
        double sum = 0.0;
        int n = 0;
        for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        {
            if (counts(i))
            {
                sum += values[(size_t) i];
                ++n;
            }
        }
        return n > 0 ? (float) (sum / n) : 0.0f;
    }

    // The loudness of a curve or reference counts only while its flag is set; otherwise the table
    // entry of that choice stands in. An index outside the table is clamped, and a reference of -4
    // LUFS ends up as -6.
    float loudnessTarget(const Options& o) noexcept
    {
        float t;
        if (o.loudness == kLoudnessCurve)
            t = o.hasCurve ? o.curveLufs : kLoudnessTargets[kLoudnessCurve];
        else if (o.loudness == kLoudnessReference)
            t = o.hasReference ? o.referenceLufs : kLoudnessTargets[kLoudnessReference];
        else
            t = kLoudnessTargets[std::clamp(o.loudness, 0, kNumLoudnessTargets - 1)];
        return limit(t, -20.0f, -6.0f);
    }

    // Weighted mean of the raw deviation over the usable bands within two of each band.
    Thirds smoothDeviation(const Thirds& raw, const Usable& usable)
    {
        constexpr double weights[5] = { 0.4, 0.75, 1.0, 0.75, 0.4 };
        Thirds out {};
        for (int j = 0; j < ms::kThirdOctaveBands; ++j)
        {
            double sum = 0.0, weight = 0.0;
            for (int off = -2; off <= 2; ++off)
            {
                const int i = j + off;
                if (i >= 0 && i < ms::kThirdOctaveBands && usable[(size_t) i])
                {
                    sum += weights[off + 2] * raw[(size_t) i];
                    weight += weights[off + 2];
                }
            }
            out[(size_t) j] = weight > 0.0 ? (float) (sum / weight) : 0.0f;
        }
        return out;
    }

    // Loudness change (dB) the equalizer's response causes on the song's usable bands.
    float equalizerLoudnessChange(const float* levels, const Thirds& response, const Usable& usable)
    {
        double after = 0.0, before = 0.0;
        for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        {
            if (! usable[(size_t) i])
                continue;
            after += std::pow(10.0, (levels[i] + response[(size_t) i]) / 10.0);
            before += std::pow(10.0, levels[i] / 10.0);
        }
        return before > 0.0 ? (float) (10.0 * std::log10(after / before)) : 0.0f;
    }

    // The larger the crest, the stronger the ratio: a crest of 14 dB at k = 0.6 gives 1.9. The
    // steps are exclusive, so exactly 16 dB still takes the middle one.
    float dynamikRatio(float crest, float k) noexcept
    {
        const float m = crest > 16.0f ? 1.5f : (crest > 12.0f ? 1.0f : 0.5f);
        return 1.3f + m * k;
    }

    // Narrow highs are widened and wide ones pulled in, while -6 to -2 dB stays as it is. At k =
    // 0.6, a measurement of -14 dB gives 15 and one of -1 dB gives -6.
    float imagerHighWidth(float sideToMidHigh, float k) noexcept
    {
        if (sideToMidHigh < -12.0f) return 25.0f * k;
        if (sideToMidHigh < -6.0f)  return 12.0f * k;
        if (sideToMidHigh > -2.0f)  return -10.0f * k;
        return 0.0f;
    }
}

// A value such as -0.04 would otherwise appear in the report with a minus sign before zero.
juce::String oneDecimal(float value)
{
    juce::String text(value, 1);
    return text == "-0.0" ? juce::String("0.0") : text;
}

// In the default rounding mode halves go to the even neighbour, so 22.5 reads 22.
juce::String wholeNumber(float value)
{
    return juce::String((int) std::nearbyint(value));
}

namespace detail
{
    float roundedGain(float gainDb) noexcept
    {
        // In single precision, so 2.35 reads 23.5 tenths and goes to 2.4 as written.
        return std::round(gainDb * 10.0f) / 10.0f;
    }

    int placeBells(Thirds& residual, const Usable& usable, double sampleRate, Thirds& response,
                   std::array<Bell, kMaxBells>& bells)
    {
        int count = 0;
        while (count < kMaxBells)
        {
            int peak = -1;
            for (int i = 2; i < ms::kThirdOctaveBands; ++i)
                if (usable[(size_t) i] && std::abs(residual[(size_t) i]) > 0.8f
                    && (peak < 0 || std::abs(residual[(size_t) i]) > std::abs(residual[(size_t) peak])))
                    peak = i;
            if (peak < 0)
                break;

            const float v = residual[(size_t) peak];
            const float half = std::abs(v) / 2.0f;
            auto extends = [&](int i) { return residual[(size_t) i] * v > 0.0f && std::abs(residual[(size_t) i]) > half; };

            int lo = peak, hi = peak;
            while (lo > 0 && extends(lo - 1))
                --lo;
            while (hi < ms::kThirdOctaveBands - 1 && extends(hi + 1))
                ++hi;

            const double width = std::max((hi - lo + 1) / 3.0, 2.0 / 3.0);
            const double x = std::pow(2.0, width);
            Bell& bell = bells[(size_t) count];
            bell.band = peak;
            bell.freq = (float) centre(peak);
            bell.q = limit((float) (std::sqrt(x) / (x - 1.0)), 0.4f, 3.0f);
            bell.gainDb = limit(v, -6.0f, 4.0f);

            const Thirds r = responseOf(eq::design(bandSettings(eq::kBell, bell.freq, bell.q), bell.gainDb, sampleRate),
                                        sampleRate);
            for (int i = 0; i < ms::kThirdOctaveBands; ++i)
            {
                residual[(size_t) i] -= r[(size_t) i];
                response[(size_t) i] += r[(size_t) i];
            }
            ++count;
        }
        return count;
    }
}

Plan makePlan(const Analysis& analysis, const Options& options, double sampleRate)
{
    Plan plan;
    plan.params.reserve(126);
    Builder out { plan };

    // Intensity and loudness target.
    const float k = limit(options.intensity, 0.0f, 1.0f);
    const float target = loudnessTarget(options);
    plan.targetLufs = target;

    const float crest = analysis.peak - analysis.rms;
    out.line("Gemessen: " + oneDecimal(analysis.lufs) + " LUFS, Spitze " + oneDecimal(analysis.peak)
             + " dBFS, Crest " + oneDecimal(crest) + " dB");

    // The song's shape against the target's, smoothed over the bands that can be compared.
    Usable usable {};
    for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        usable[(size_t) i] = usableBand(analysis.thirdsDb, i, sampleRate, options);

    Thirds song {};
    ms::shapeOf(analysis.thirdsDb, song.data());
    const Thirds targetShapeDb = targetShape(options);

    Thirds raw {};
    for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        raw[(size_t) i] = song[(size_t) i] - targetShapeDb[(size_t) i];
    const Thirds deviation = smoothDeviation(raw, usable);
    std::copy(deviation.begin(), deviation.end(), plan.deviationDb);

    // The wanted correction; little boost in the lowest and highest bands.
    const float b = 0.35f + 0.55f * k;
    Thirds balance {};
    for (int i = 0; i < ms::kThirdOctaveBands; ++i)
    {
        float v = usable[(size_t) i] ? limit(-deviation[(size_t) i] * b, -6.0f, 4.0f) : 0.0f;
        if (i <= 2)
            v = std::min(v, 1.0f);
        else if (i >= 29)
            v = std::min(v, 2.0f);
        balance[(size_t) i] = v;
    }
    std::copy(balance.begin(), balance.end(), plan.balanceDb);

    // Equalizer: every band off, a low cut in band 1, then bells for what is left.
    for (int band = 0; band < 8; ++band)
        out.push(eqId(band, "used"), 0.0f);
    for (const auto& e : kLowCut)
        out.push(eqId(0, e.id), e.value);

    const Thirds lowCut = responseOf(eq::design(bandSettings(eq::kLowCut, kLowCutFreq, kLowCutQ), 0.0f, sampleRate),
                                     sampleRate);
    Thirds response = lowCut;
    Thirds residual {};
    for (int i = 2; i < ms::kThirdOctaveBands; ++i)
        residual[(size_t) i] = balance[(size_t) i] - std::max(lowCut[(size_t) i], -3.0f);

    std::array<detail::Bell, detail::kMaxBells> bells {};
    const int bellCount = detail::placeBells(residual, usable, sampleRate, response, bells);
    for (int n = 1; n <= bellCount; ++n)
    {
        const auto& bell = bells[(size_t) n - 1];
        out.push(eqId(n, "used"), 1.0f);
        out.push(eqId(n, "on"), 1.0f);
        out.push(eqId(n, "type"), (float) eq::kBell);
        out.push(eqId(n, "freq"), bell.freq);
        out.push(eqId(n, "gain"), detail::roundedGain(bell.gainDb));
        out.push(eqId(n, "q"), bell.q);
        out.push(eqId(n, "range"), 0.0f);
        out.push(eqId(n, "place"), 0.0f);
    }
    std::copy(response.begin(), response.end(), plan.eqResponseDb);
    out.push("eq_on", 1.0f);
    out.line("Equalizer: Low Cut 22 Hz und " + juce::String(bellCount)
             + (bellCount == 1 ? " Glocke zur Klangkorrektur" : " Glocken zur Klangkorrektur"));

    const float eqChange = equalizerLoudnessChange(analysis.thirdsDb, response, usable);

    // Dynamik: three bands, thresholds just above each band's level.
    const float ratio = dynamikRatio(crest, k);
    out.push("dyn_on", 1.0f);
    out.push("dyn_bands", 3.0f);
    for (int x = 0; x < 3; ++x)
        out.push("dyn_x" + juce::String(x + 1), kSplit[x]);
    out.push("dyn_mix", 100.0f);
    for (int band = 0; band < 3; ++band)
    {
        const auto& range = kDynBands[band];
        double power = 0.0;
        for (int i = 0; i < ms::kThirdOctaveBands; ++i)
            if (usable[(size_t) i] && centre(i) >= range.low && centre(i) < range.high)
                power += std::pow(10.0, analysis.thirdsDb[i] / 10.0);
        const float level = power > 0.0 ? (float) (10.0 * std::log10(power)) + 6.0f : -54.0f;

        out.push(bandParam("dyn", band, "thresh"), limit(level - 6.0f * k, -60.0f, 0.0f));
        out.push(bandParam("dyn", band, "ratio"), ratio);
        out.push(bandParam("dyn", band, "attack"), range.attack);
        out.push(bandParam("dyn", band, "release"), range.release);
        out.push(bandParam("dyn", band, "gain"), 0.0f);
    }
    out.line(juce::String::fromUTF8("Dynamik: drei Bänder, Ratio ") + oneDecimal(ratio)
             + juce::String::fromUTF8(":1, Schwellen knapp über dem Bandpegel"));

    // Imager: narrower bass, highs by how wide they already are.
    const float highWidth = imagerHighWidth(analysis.sideToMid[2], k);
    const float bassWidth = -80.0f * k - 20.0f;
    out.push("img_on", 1.0f);
    out.push("img_bands", 3.0f);
    for (int x = 0; x < 3; ++x)
        out.push("img_x" + juce::String(x + 1), kSplit[x]);
    out.push(bandParam("img", 0, "width"), bassWidth);
    out.push(bandParam("img", 1, "width"), 0.0f);
    out.push(bandParam("img", 2, "width"), highWidth);
    for (int band = 0; band < 4; ++band)
        out.push(bandParam("img", band, "stereoize"), 0.0f);
    out.line("Imager: Bass unter 150 Hz " + wholeNumber(bassWidth) + juce::String::fromUTF8(" % Breite, Höhen ")
             + (highWidth >= 0.0f ? "+" : "") + wholeNumber(highWidth) + " %");

    // Exciter only where the highs fall short of the target.
    const float highs = meanOver(deviation, [&](int i)
                                 { return usable[(size_t) i] && centre(i) >= 6000.0 && centre(i) <= 14000.0; });
    if (highs < -1.5f)
    {
        const float topDrive = std::min(-8.0f * highs, 40.0f) * k;
        out.push("exc_on", 1.0f);
        out.push("exc_bands", 3.0f);
        out.push("exc_x1", 200.0f);
        out.push("exc_x2", 5000.0f);
        out.push("exc_x3", 12000.0f);
        out.push("exc_mix", 100.0f);
        out.push("exc_k1_drive", 0.0f);
        out.push("exc_k2_drive", 5.0f * k);
        out.push("exc_k2_mode", 0.0f);
        out.push("exc_k3_drive", topDrive);
        out.push("exc_k3_mode", 1.0f);
        out.line(juce::String::fromUTF8("Exciter: Höhen fehlen (") + oneDecimal(highs)
                 + juce::String::fromUTF8(" dB), Band-Sättigung ") + wholeNumber(topDrive) + " %");
    }
    else
    {
        out.push("exc_on", 0.0f);
    }

    // Tonbalance towards the chosen target.
    const int tone = std::clamp(options.tone, 0, kNumToneTargets - 1);
    const float amount = 15.0f + 25.0f * k;
    out.push("bal_on", 1.0f);
    out.push("bal_amount", amount);
    out.push("bal_target", (float) tone);
    out.push("bal_speed", 1.0f);
    out.push("bal_tilt", 0.0f);
    out.push("bal_clarity", highs < -1.0f ? 30.0f * k : 0.0f);
    const juce::String toneName = tone == kToneCurve && options.curveName.isNotEmpty() ? options.curveName
                                                                                      : toneNames()[tone];
    out.line("Tonbalance: " + wholeNumber(amount) + " % zur Zielkurve " + toneName);

    out.push("bass_on", 0.0f);
    out.push("imp_on", 0.0f);

    // Maximizer: the gain that takes the song (after the equalizer) to the target.
    const float gain = limit(target - (analysis.lufs + eqChange) + 1.5f * k, 0.0f, 20.0f);
    out.push("max_on", 1.0f);
    out.push("max_gain", gain);
    out.push("max_ceiling", -1.0f);
    out.push("max_mode", target > -10.0f ? 2.0f : 1.0f);
    out.push("max_char", target > -8.0f ? 3.0f : 5.0f);
    out.push("max_trans", target > -8.0f ? 20.0f : 0.0f);
    out.push("max_link", 100.0f);
    out.push("max_tp", 1.0f);
    out.line("Maximizer: +" + oneDecimal(gain) + " dB Richtung " + oneDecimal(target) + " LUFS, Decke -1 dBTP");

    return plan;
}
}
