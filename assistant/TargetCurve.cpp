#include "assistant/TargetCurve.h"

#include "bridge_common/NumberText.h"
#include "processor/dsp/SpectrumAccumulator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace targets
{
namespace
{
    constexpr int kBands = ms::kThirdOctaveBands;

    // Takes its own copy to sort, so a caller can move a list in. The list must not be empty,
    // which recompute() ensures by returning early. An even count averages the middle pair: -9,
    // -14, -11, -8 sorts to -14, -11, -9, -8 and gives -10.
    float median(std::vector<float> values)
    {
        std::sort(values.begin(), values.end());
        const auto n = values.size();
        if (n % 2 == 1)
            return values[n / 2];
        return (values[n / 2 - 1] + values[n / 2]) * 0.5f;
    }

    //==========================================================================
    // The JSON form

    float hundredths(float v)
    {
        return std::round(v * 100.0f) / 100.0f;
    }

    // Only array entries are rounded, e.g. -3.14159 to -3.14; writeFigures() stores its four
    // single figures unrounded.
    juce::var arrayVar(const float* values, int count)
    {
        juce::Array<juce::var> out;
        for (int i = 0; i < count; ++i)
            out.add((double) hundredths(values[i]));
        return out;
    }

    // Numbers also come as text; anything else, and what does not fit a float, reads as 0.
    double numberOf(const juce::var& v)
    {
        double d = 0.0;
        if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
            d = (double) v;
        else if (v.isString())
            d = bridge::readLeadingNumber(v.toString().toStdString()).value_or(0.0);
        return std::isfinite(d) ? d : 0.0;
    }

    float floatOf(const juce::var& v)
    {
        // Limited before the cast, because converting a double outside the float range is
        // undefined: 1e300 becomes FLT_MAX.
        return (float) juce::jlimit((double) -FLT_MAX, (double) FLT_MAX, numberOf(v));
    }

    float floatOf(const juce::var& object, const char* key, float missing)
    {
        const auto v = object[juce::Identifier(key)];
        // `missing` stands in only for a void value. A key of the wrong type reads as 0, so an
        // array under "lufs" gives 0, while a song without the key stays at -70.
        return v.isVoid() ? missing : floatOf(v);
    }

    juce::String textOf(const juce::var& object, const char* key)
    {
        const auto v = object[juce::Identifier(key)];
        return v.isString() ? v.toString() : juce::String();
    }

    bool flagOf(const juce::var& object, const char* key, bool missing)
    {
        const auto v = object[juce::Identifier(key)];
        if (v.isVoid())
            return missing;
        if (v.isString())
        {
            // As JUCE reads a flag from text, without its integer reader, which overflows on
            // "-2147483648".
            const auto text = v.toString().trim();
            const auto number = bridge::readLeadingNumber(text.toStdString());
            return (number && std::trunc(*number) != 0.0) || text.equalsIgnoreCase("true") || text.equalsIgnoreCase("yes");
        }
        return (v.isBool() || v.isInt() || v.isInt64() || v.isDouble()) && numberOf(v) != 0.0;
    }

    template <size_t N>
    void readArray(const juce::var& value, float (&out)[N])
    {
        // A value that is no array leaves `out` as it was. Extra entries are ignored, and a short
        // array leaves the remaining elements at their previous values.
        if (auto* a = value.getArray())
            for (int i = 0; i < std::min(a->size(), (int) N); ++i)
                out[i] = floatOf(a->getReference(i));
    }

    // The loudness, peak, crest and width figures a song and a curve share, in file order;
    // a missing key keeps the record's default.
    template <typename Record>
    void readFigures(const juce::var& json, Record& r)
    {
        r.lufs = floatOf(json, "lufs", r.lufs);
        r.lra = floatOf(json, "lra", r.lra);
        r.truePeak = floatOf(json, "true_peak", r.truePeak);
        r.crest = floatOf(json, "crest", r.crest);
        readArray(json["seite_zu_mitte"], r.sideToMid);
    }

    template <typename Record>
    void writeFigures(juce::DynamicObject& o, const Record& r)
    {
        o.setProperty("lufs", (double) r.lufs);
        o.setProperty("lra", (double) r.lra);
        o.setProperty("true_peak", (double) r.truePeak);
        o.setProperty("crest", (double) r.crest);
        o.setProperty("seite_zu_mitte", arrayVar(r.sideToMid, 3));
    }

    Song songFromVar(const juce::var& json)
    {
        Song s;
        if (! json.isObject())
            return s;

        s.name = textOf(json, "name");
        s.path = textOf(json, "pfad");
        readArray(json["terzen_db"], s.thirdsDb);
        readFigures(json, s);
        s.used = flagOf(json, "verwenden", true);
        return s;
    }

    juce::var songToVar(const Song& s)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("name", s.name);
        o->setProperty("pfad", s.path);
        o->setProperty("terzen_db", arrayVar(s.thirdsDb, kBands));
        writeFigures(*o, s);
        o->setProperty("verwenden", s.used);
        // The var takes a counted reference to the object, which is what frees it later.
        return juce::var(o);
    }
}

//==============================================================================
void Curve::recompute()
{
    // Cleared before the songs are counted, so the early return for no used songs leaves no stale
    // curve behind.
    std::fill(std::begin(curveDb), std::end(curveDb), 0.0f);
    std::fill(std::begin(spreadDb), std::end(spreadDb), 0.0f);
    songCount = 0;

    // `relative` and `used` grow together: index s means the same song in both. The pointers in
    // `used` stay valid because `songs` is not changed here.
    std::vector<std::array<float, kBands>> relative;
    std::vector<const Song*> used;
    std::vector<float> lists[7];

    for (const auto& s : songs)
    {
        if (! s.used)
            continue;

        // Removing the song's own mean makes loud and quiet songs count alike: a band at -20 dB
        // with a mean of -25 gives +5, and so does -30 with a mean of -35.
        const float m = ms::midMeanDb(s.thirdsDb);
        auto& r = relative.emplace_back();
        for (int i = 0; i < kBands; ++i)
            r[(size_t) i] = s.thirdsDb[i] - m;

        used.push_back(&s);
        // The order must match `targets` at the end, since only the index k links a list to its
        // field.
        const float stats[7] { s.lufs, s.lra, s.truePeak, s.crest, s.sideToMid[0], s.sideToMid[1], s.sideToMid[2] };
        for (int k = 0; k < 7; ++k)
            lists[k].push_back(stats[k]);
    }

    songCount = (int) used.size();
    if (songCount == 0)
        return;

    bool filled[kBands] {};
    for (int j = 0; j < kBands; ++j)
    {
        double sum = 0.0;
        int k = 0;
        for (size_t s = 0; s < used.size(); ++s)
            if (used[s]->thirdsDb[j] > ms::kShapeFloorDb)
            {
                sum += relative[s][(size_t) j];
                ++k;
            }

        if (k == 0)
            continue;

        const double mean = sum / k;
        double squares = 0.0;
        for (size_t s = 0; s < used.size(); ++s)
            if (used[s]->thirdsDb[j] > ms::kShapeFloorDb)
                squares += juce::square(relative[s][(size_t) j] - mean);

        curveDb[j] = (float) mean;
        // Sample deviation, dividing by k - 1, so one song has a spread of 0. Relative levels 1
        // and 3 have mean 2 and squares summing to 2, giving about 1.41.
        spreadDb[j] = k >= 2 ? (float) std::sqrt(squares / (k - 1)) : 0.0f;
        filled[j] = true;
    }

    // Empty bands copy the nearest band measured above, the lower one on a tie.
    for (int j = 0; j < kBands; ++j)
    {
        if (filled[j])
            continue;

        for (int d = 1; d < kBands; ++d)
        {
            // With bands 4 and 8 measured, band 6 finds nothing at d = 1 and takes band 4 at d =
            // 2. `filled` is not updated after a copy, so copied values never serve as a source.
            // If no band was measured, all stay 0.
            const int source = j - d >= 0 && filled[j - d] ? j - d
                             : j + d < kBands && filled[j + d] ? j + d : -1;
            if (source >= 0)
            {
                curveDb[j] = curveDb[source];
                spreadDb[j] = spreadDb[source];
                break;
            }
        }
    }

    float* const targets[7] { &lufs, &lra, &truePeak, &crest, &sideToMid[0], &sideToMid[1], &sideToMid[2] };
    for (int k = 0; k < 7; ++k)
        *targets[k] = median(std::move(lists[k]));
}

void Curve::targetDb(float* out) const
{
    bool anyUsed = false;
    bool measured[kBands] {};
    for (const auto& s : songs)
    {
        if (! s.used)
            continue;
        anyUsed = true;
        for (int j = 0; j < kBands; ++j)
            measured[j] = measured[j] || s.thirdsDb[j] > ms::kShapeFloorDb;
    }

    for (int j = 0; j < kBands; ++j)
        out[j] = ! anyUsed || measured[j] ? curveDb[j] : ms::kSilentBandDb;
}

juce::var Curve::toVar() const
{
    juce::Array<juce::var> centres;
    for (int i = 0; i < kBands; ++i)
        centres.add((int) std::round(ms::thirdOctaveCentre(i)));

    juce::Array<juce::var> songList;
    for (const auto& s : songs)
        songList.add(songToVar(s));

    auto* o = new juce::DynamicObject();
    // "format" and "terzen_hz" are written but not read back by fromVar().
    o->setProperty("format", 1);
    o->setProperty("name", name);
    o->setProperty("terzen_hz", centres);
    o->setProperty("kurve_db", arrayVar(curveDb, kBands));
    o->setProperty("streuung_db", arrayVar(spreadDb, kBands));
    writeFigures(*o, *this);
    o->setProperty("songs", songList);
    return juce::var(o);
}

Curve Curve::fromVar(const juce::var& json)
{
    Curve c;
    if (! json.isObject())
        return c;

    c.name = textOf(json, "name");

    if (auto* list = json["songs"].getArray())
        for (const auto& s : *list)
            c.songs.push_back(songFromVar(s));

    // This holds even if none of the songs is used: the arrays are then zero and lufs stays at its
    // default of -11, whatever the file stores.
    if (! c.songs.empty())
    {
        c.recompute();
        return c;
    }

    readArray(json["kurve_db"], c.curveDb);
    readArray(json["streuung_db"], c.spreadDb);
    readFigures(json, c);
    // Limited to the int range before the cast, which would be undefined beyond it. A missing
    // count gives 0.
    c.songCount = (int) juce::jlimit(-2147483648.0, 2147483647.0, numberOf(json["songs_anzahl"]));
    return c;
}
}
