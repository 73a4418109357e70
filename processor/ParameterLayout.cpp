#include "processor/ParameterLayout.h"

#include "bridge_common/NumberText.h"
#include "processor/Formatters.h"

#include <cmath>
#include <iterator>
#include <optional>
#include <utility>

namespace params
{
namespace
{
    using Formatter = juce::String (*)(float, int);

    // Selects the parameter class that makeParameter builds.
    enum class Kind { floatValue, choice, boolean, integer };

    // Points into a constant array and owns nothing, so the array has to outlive it, as the static
    // lists below do.
    struct Choices
    {
        const char* const* texts = nullptr;
        int count = 0;
    };

    // The length comes from the array type, so adding an entry also moves the upper end of the
    // choice's range.
    template <size_t N>
    constexpr Choices choices(const char* const (&texts)[N]) { return { texts, int(N) }; }

    // One parameter, or one field of a repeated family (then `id` is the field suffix and
    // `name` the field's name text). A centre of 0 means a linear range.
    struct Row
    {
        const char* id;
        const char* name;
        Kind kind;
        // A step of 0 means a continuous value. For a choice, def is the index of the entry; for a
        // switch it is 0 or 1.
        float min, max, step, centre, def;
        // Set for float rows only; makeParameter does not use it for the other kinds.
        Formatter text;
        Choices list;
        bool automatable;
    };

    constexpr Row floatRow(const char* id, const char* name, float min, float max, float step,
                           float centre, float def, Formatter text)
    {
        return { id, name, Kind::floatValue, min, max, step, centre, def, text, {}, true };
    }

    // The range runs over the indices: four entries give 0 to 3.
    constexpr Row choiceRow(const char* id, const char* name, Choices list, int def)
    {
        return { id, name, Kind::choice, 0.0f, float(list.count - 1), 1.0f, 0.0f, float(def), nullptr, list, true };
    }

    constexpr Row boolRow(const char* id, const char* name, bool def)
    {
        return { id, name, Kind::boolean, 0.0f, 1.0f, 1.0f, 0.0f, def ? 1.0f : 0.0f, nullptr, {}, true };
    }

    constexpr Row intRow(const char* id, const char* name, int min, int max, int def)
    {
        return { id, name, Kind::integer, float(min), float(max), 1.0f, 0.0f, float(def), nullptr, {}, true };
    }

    // Works on a copy, so it can wrap any of the row builders inside a constant table.
    constexpr Row notAutomatable(Row row)
    {
        row.automatable = false;
        return row;
    }

    // In all these lists the position of an entry is the parameter's value. Inserting or
    // reordering entries changes what stored states and automation select.
    constexpr const char* kDitherChoices[]    = { "Aus", "24 Bit", "16 Bit", "16 Bit geformt" };
    constexpr const char* kSourceChoices[]    = { "Datei", "Sidechain" };
    constexpr const char* kAnalyzerChoices[]  = { "Aus", "Pre", "Post", "Beide" };
    constexpr const char* kScaleChoices[]     = { "±6 dB", "±12 dB", "±24 dB", "±30 dB" };
    // The equalizer's snapshot() clamps type to 6, slope to 5 and place to 4, the last indices of
    // these lists. A longer list needs its limit raised there, or the new entries play as the old
    // last one.
    constexpr const char* kTypeChoices[]      = { "Glocke", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch", "Bandpass" };
    constexpr const char* kSlopeChoices[]     = { "6 dB/Okt", "12 dB/Okt", "18 dB/Okt", "24 dB/Okt", "36 dB/Okt", "48 dB/Okt" };
    constexpr const char* kPlaceChoices[]     = { "Stereo", "Links", "Rechts", "Mid", "Side" };
    // processExciter limits the mode to 0 to 3, which matches these four entries.
    constexpr const char* kExciterChoices[]   = { "Röhre", "Band", "Warm", "Kristall" };
    constexpr const char* kSpeedChoices[]     = { "Langsam", "Mittel", "Schnell" };
    constexpr const char* kMaxModeChoices[]   = { "Transparent", "Ausgewogen", "Druckvoll", "Clipper" };

    // The Tonbalance shares ToneTarget's numbering, but index 7 names the Match-EQ it follows.
    constexpr const char* kBalanceTargetChoices[] = {
        "Ausgewogen", "Warm", "Hell & modern", "Elektronisch", "Hip-Hop",
        "Rock", "Akustik & Klassik", "Referenz (Match-EQ)", "Eigene Zielkurve"
    };

    // Stops the build when an entry is added on one side only, since both lists are used with the
    // same index.
    static_assert(std::size(kBalanceTargetChoices) == assistant::kNumToneTargets);

    // Group "global" before its nine module switches.
    constexpr Row kGlobalRows[] = {
        floatRow("in_gain", "Eingang", -24.0f, 24.0f, 0.1f, 0.0f, 0.0f, dbText),
        floatRow("out_gain", "Ausgang", -24.0f, 24.0f, 0.1f, 0.0f, 0.0f, dbText),
        choiceRow("dither", "Dither", choices(kDitherChoices), 0),
        boolRow("compare", "Vergleich (Original)", false),
        boolRow("match_level", "Vergleich pegelgleich", true),
        boolRow("ref_listen", "Referenz hören", false),
        notAutomatable(choiceRow("ref_source", "Referenz-Quelle", choices(kSourceChoices), 0)),
        boolRow("ref_follow", "Referenz mit DAW starten", true),
        boolRow("ref_lock", "Referenz an DAW-Position", false),
        boolRow("ref_loop", "Referenz Schleife", true),
        notAutomatable(choiceRow("analyzer", "Analyzer", choices(kAnalyzerChoices), 3)),
        notAutomatable(choiceRow("eq_scale", "EQ-Skala", choices(kScaleChoices), 1)),
        notAutomatable(choiceRow("ast_loud", "Assistent Lautheit", choices(assistant::kLoudnessNames), 1)),
        notAutomatable(choiceRow("ast_tone", "Assistent Klangziel", choices(assistant::kToneNames), 0)),
        notAutomatable(floatRow("ast_intensity", "Assistent Intensität", 0.0f, 100.0f, 1.0f, 0.0f, 60.0f, pctText)),
    };

    // The twelve fields of every equalizer band; "freq" takes its default from kDefaultFrequencies.
    constexpr Row kEqFields[] = {
        boolRow("used", "vorhanden", false),
        boolRow("on", "aktiv", true),
        choiceRow("type", "Typ", choices(kTypeChoices), 0),
        floatRow("freq", "Frequenz", 10.0f, 30000.0f, 0.0f, 1000.0f, 1000.0f, hzText),
        floatRow("gain", "Gain", -30.0f, 30.0f, 0.01f, 0.0f, 0.0f, dbText),
        floatRow("q", "Q", 0.1f, 30.0f, 0.0f, 1.0f, 0.707f, qText),
        choiceRow("slope", "Steilheit", choices(kSlopeChoices), 3),
        floatRow("range", "Dynamik", -30.0f, 30.0f, 0.01f, 0.0f, 0.0f, dbText),
        floatRow("thresh", "Schwelle", -80.0f, 0.0f, 0.1f, 0.0f, -24.0f, dbText),
        floatRow("attack", "Attack", 0.1f, 200.0f, 0.0f, 10.0f, 10.0f, msText),
        floatRow("release", "Release", 5.0f, 2000.0f, 0.0f, 150.0f, 120.0f, msText),
        choiceRow("place", "Kanal", choices(kPlaceChoices), 0),
    };

    // One default per band, indexed from 0; eqGroup puts it in place of the 1000 Hz in the "freq"
    // row.
    constexpr float kDefaultFrequencies[kNumEqBands] = { 60.0f, 150.0f, 400.0f, 1000.0f, 2500.0f, 6000.0f, 12000.0f, 18000.0f };

    // These are five fields, the same number as the stride of 5 with which processDynamik goes
    // from band to band.
    constexpr Row kDynBandFields[] = {
        floatRow("thresh", "Schwelle", -60.0f, 0.0f, 0.1f, 0.0f, -18.0f, dbText),
        floatRow("ratio", "Ratio", 1.0f, 20.0f, 0.0f, 3.0f, 2.0f, ratioText),
        floatRow("attack", "Attack", 0.1f, 300.0f, 0.0f, 20.0f, 20.0f, msText),
        floatRow("release", "Release", 5.0f, 3000.0f, 0.0f, 200.0f, 150.0f, msText),
        floatRow("gain", "Gain", -12.0f, 12.0f, 0.1f, 0.0f, 0.0f, dbText),
    };

    constexpr Row kImpBandFields[] = {
        floatRow("punch", "Punch", -100.0f, 100.0f, 1.0f, 0.0f, 0.0f, signedPctText),
    };

    constexpr Row kExcBandFields[] = {
        floatRow("drive", "Menge", 0.0f, 100.0f, 0.1f, 0.0f, 0.0f, pctText),
        choiceRow("mode", "Art", choices(kExciterChoices), 0),
    };

    // processImager turns the width into a side factor of 1 + width / 100: -100 gives 0, which is
    // mono, 0 leaves the side as it is, and 100 doubles it.
    constexpr Row kImgBandFields[] = {
        floatRow("width", "Breite", -100.0f, 100.0f, 1.0f, 0.0f, 0.0f, signedPctText),
        floatRow("stereoize", "Stereoize", 0.0f, 100.0f, 1.0f, 0.0f, 0.0f, pctText),
    };

    // Singles carry their full ID and name, because multibandGroup adds no prefix to them as it
    // does to the band fields.
    constexpr Row kDynSingles[] = { floatRow("dyn_mix", "Dynamik Mix", 0.0f, 100.0f, 1.0f, 0.0f, 100.0f, pctText) };
    constexpr Row kExcSingles[] = { floatRow("exc_mix", "Exciter Mix", 0.0f, 100.0f, 1.0f, 0.0f, 100.0f, pctText) };

    // The default is an empty list, which the loops over count simply skip; the modules without
    // singles rely on this.
    struct RowList
    {
        const Row* rows = nullptr;
        int count = 0;
    };

    template <size_t N>
    constexpr RowList rows(const Row (&r)[N]) { return { r, int(N) }; }

    // A module split into up to four bands: its head, its own parameters, then its band fields.
    struct MultibandModule
    {
        // An index into kModuleKeys, which supplies the prefix of every ID in the group.
        ModuleIndex module;
        // Default frequencies of the three crossovers, in rising order.
        float crossovers[3];
        RowList singles;
        RowList bandFields;
    };

    // The numbers are dyn, imp, exc and img in kModuleKeys. The order of the lines is the order of
    // the groups in the layout.
    constexpr MultibandModule kMultibandModules[] = {
        { 3, { 120.0f, 1000.0f, 6000.0f }, rows(kDynSingles), rows(kDynBandFields) },
        { 5, { 150.0f, 1000.0f, 6000.0f }, {},                 rows(kImpBandFields) },
        { 6, { 200.0f, 2000.0f, 8000.0f }, rows(kExcSingles), rows(kExcBandFields) },
        { 7, { 150.0f, 2000.0f, 8000.0f }, {},                 rows(kImgBandFields) },
    };

    // The two ranges overlap, so "bass_lo" can be set above "bass_hi", for example 200 Hz against
    // 50 Hz. processBassfokus passes both through ms::bassRange before it uses them.
    constexpr Row kBassRows[] = {
        floatRow("bass_lo", "Bassfokus von", 20.0f, 200.0f, 0.0f, 60.0f, 30.0f, hzText),
        floatRow("bass_hi", "Bassfokus bis", 50.0f, 500.0f, 0.0f, 150.0f, 120.0f, hzText),
        floatRow("bass_contrast", "Bassfokus Kontrast", -100.0f, 100.0f, 1.0f, 0.0f, 30.0f, signedPctText),
        floatRow("bass_gain", "Bassfokus Gain", -12.0f, 12.0f, 0.1f, 0.0f, 0.0f, dbText),
    };

    constexpr Row kBalRows[] = {
        floatRow("bal_amount", "Tonbalance Stärke", 0.0f, 100.0f, 1.0f, 0.0f, 50.0f, pctText),
        choiceRow("bal_speed", "Tonbalance Tempo", choices(kSpeedChoices), 1),
        choiceRow("bal_target", "Tonbalance Ziel", choices(kBalanceTargetChoices), 0),
        floatRow("bal_tilt", "Tonbalance Neigung", -3.0f, 3.0f, 0.1f, 0.0f, 0.0f, tiltText),
        floatRow("bal_clarity", "Tonbalance Klarheit", 0.0f, 100.0f, 1.0f, 0.0f, 0.0f, pctText),
    };

    // Both values go into designMatchCorrection, not into the filters: they shape the curve when
    // it is designed.
    constexpr Row kMatchRows[] = {
        floatRow("match_amount", "Match-EQ Stärke", 0.0f, 100.0f, 1.0f, 0.0f, 75.0f, pctText),
        floatRow("match_smooth", "Match-EQ Glättung", 0.0f, 100.0f, 1.0f, 0.0f, 50.0f, pctText),
    };

    constexpr Row kMaxRows[] = {
        floatRow("max_gain", "Maximizer Gain", 0.0f, 24.0f, 0.1f, 0.0f, 0.0f, dbText),
        floatRow("max_ceiling", "Maximizer Decke", -6.0f, 0.0f, 0.1f, 0.0f, -1.0f, dbText),
        floatRow("max_char", "Maximizer Charakter", 0.0f, 10.0f, 0.1f, 0.0f, 5.0f, plainText),
        choiceRow("max_mode", "Maximizer Kennlinie", choices(kMaxModeChoices), 1),
        floatRow("max_trans", "Maximizer Transienten", 0.0f, 100.0f, 1.0f, 0.0f, 0.0f, pctText),
        floatRow("max_link", "Maximizer Stereo-Link", 0.0f, 100.0f, 1.0f, 0.0f, 100.0f, pctText),
        boolRow("max_tp", "Maximizer True Peak", true),
    };

    // Groups after the multiband ones, each named after its module.
    struct SimpleModule
    {
        ModuleIndex module;
        RowList list;
    };

    // These are bass, bal, match and max; as above, the order of the lines sets the order of the
    // groups.
    constexpr SimpleModule kSimpleModules[] = {
        { 4, rows(kBassRows) },
        { 2, rows(kBalRows) },
        { 1, rows(kMatchRows) },
        { 8, rows(kMaxRows) },
    };

    // Names and choices hold umlauts and "±" as UTF-8 bytes, which JUCE's plain constructor from
    // const char* does not decode.
    juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }

    juce::StringArray fromUtf8(Choices list)
    {
        juce::StringArray result;
        for (int i = 0; i < list.count; ++i)
            result.add(utf8(list.texts[i]));
        return result;
    }

    // Typed text as people type it (see typedNumber); text without a number keeps the current
    // value instead of reading as 0, which the range would turn into the minimum.
    class TypedFloatParameter final : public juce::AudioParameterFloat
    {
    public:
        TypedFloatParameter(const juce::ParameterID& parameterId, const juce::String& parameterName,
                            juce::NormalisableRange<float> valueRange, float def,
                            const juce::AudioParameterFloatAttributes& attributes, bool readsKilo)
            : AudioParameterFloat(parameterId, parameterName, std::move(valueRange), def, attributes), kilo(readsKilo)
        {
        }

    private:
        float getValueForText(const juce::String& text) const override
        {
            const auto typed = typedNumber(text, kilo);
            return convertTo0to1(typed ? float(*typed) : get());
        }

        bool kilo;
    };

    // A switch, choice or whole number that a host, setParam or a stored state sets to NaN or
    // an infinity takes its default, as the float parameters do: a NaN switch reads as off and
    // would take a module out of the chain. A normalised infinity from a host is limited to 0..1
    // by the framework before any of this sees it, as for the float parameters.
    template <typename Base>
    class FiniteOrDefault : public Base
    {
    public:
        // The first argument is the default as a plain value; the others go to the base unchanged.
        // The base's range is asked for by its qualified name, because the override would return
        // finiteRange before it is built.
        template <typename... Args>
        explicit FiniteOrDefault(float defaultPlain, Args&&... args)
            : Base(std::forward<Args>(args)...), finiteRange(withDefault(Base::getNormalisableRange(), defaultPlain))
        {
        }

        // The framework converts and snaps through this virtual call, so replacing the range
        // covers hosts, setParam and stored states together.
        const juce::NormalisableRange<float>& getNormalisableRange() const override { return finiteRange; }

    private:
        // The lambdas hold their own copy of the base range and ignore the limits passed to them,
        // so the result does not depend on the base object. Finite values map exactly as they did
        // before.
        static juce::NormalisableRange<float> withDefault(juce::NormalisableRange<float> base, float def)
        {
            juce::NormalisableRange<float> r {
                base.start, base.end,
                [base, def](float, float, float normalised) { return std::isnan(normalised) ? def : base.convertFrom0to1(normalised); },
                [base, def](float, float, float plain) { return base.convertTo0to1(std::isfinite(plain) ? plain : def); },
                [base, def](float, float, float plain) { return std::isfinite(plain) ? base.snapToLegalValue(plain) : def; }
            };
            // A range built from functions starts with an interval of 0, so the step has to be
            // carried over for code that reads it.
            r.interval = base.interval;
            return r;
        }

        juce::NormalisableRange<float> finiteRange;
    };

    // A switch stores the normalised value it is given as it is, NaN included. The range gives
    // everyone who converts that value the default; this puts the default into the switch
    // itself, so that its text and what a host reads back agree with what the audio hears.
    // It reads "Ein" or "Aus" wherever it is shown and takes those words back, as well as
    // "an", "1" and "0" and the framework's English ones; other text keeps the switch as it is.
    class FiniteSwitch final : public FiniteOrDefault<juce::AudioParameterBool>
    {
    public:
        using FiniteOrDefault::FiniteOrDefault;

    private:
        juce::String getText(float normalised, int) const override
        {
            return normalised >= 0.5f ? "Ein" : "Aus";
        }

        float getValueForText(const juce::String& typed) const override
        {
            const auto text = typed.trim().toLowerCase();

            for (const char* on : { "ein", "an", "1", "ja", "on", "yes", "true" })
                if (text == on)
                    return 1.0f;

            for (const char* off : { "aus", "0", "nein", "off", "no", "false" })
                if (text == off)
                    return 0.0f;

            return get() ? 1.0f : 0.0f;
        }

        // JUCE calls this after it has stored the value. The setValue below calls it once more,
        // but with a finite value, so it stops there.
        void valueChanged(bool) override
        {
            // setValue is not accessible through the switch class itself, but it is public in this
            // base.
            auto& parameter = static_cast<juce::AudioProcessorParameter&>(*this);
            const auto stored = parameter.getValue();
            // NaN becomes the default, a positive infinity on and a negative one off.
            if (! std::isfinite(stored))
                parameter.setValue(std::isnan(stored) ? parameter.getDefaultValue() : (stored > 0.0f ? 1.0f : 0.0f));
        }
    };

    // The ID, name and default come separately because rows of a repeated family hold only a
    // suffix, a partial name and a common default.
    std::unique_ptr<juce::RangedAudioParameter> makeParameter(const Row& row, const juce::String& id,
                                                              const juce::String& name, float def)
    {
        // The 1 is JUCE's version hint, which Audio Unit builds use to order parameters; all
        // parameters here share it.
        const juce::ParameterID pid { id, 1 };

        switch (row.kind)
        {
            case Kind::floatValue:
            {
                // The framework's own snap to the step and limit to the range, except that a
                // value that is not a number (a damaged state, a host) gives the default: it
                // would otherwise reach the audio thread and poison every filter after it.
                auto snap = [def](float start, float end, float v)
                {
                    if (std::isnan(v))
                        return def;
                    return v <= start ? start : (v >= end ? end : v);
                };
                // Steps are counted from the start of the range: for -24 to 24 dB in steps of 0.1,
                // 1.26 is 252.6 steps up, rounds to 253 and gives 1.3. The limit comes after the
                // rounding, so a last step cannot pass the end.
                auto snapToStep = [step = row.step, snap](float start, float end, float v)
                {
                    if (! std::isnan(v))
                        v = start + step * std::floor((v - start) / step + 0.5f);
                    return snap(start, end, v);
                };

                using Remap = juce::NormalisableRange<float>::ValueRemapFunction;
                // The two empty functions leave the mapping to JUCE's own formula, so the skew set
                // below still applies. A step of 0 has to take the plain limit, as snapToStep
                // would divide by it.
                juce::NormalisableRange<float> range { row.min, row.max, {}, {},
                                                       row.step > 0.0f ? Remap(snapToStep) : Remap(snap) };
                // Tells sliders and hosts the step; the snap function alone does not reveal it.
                range.interval = row.step;
                // Puts the centre at the middle of the control: 10 to 30000 Hz with a centre of
                // 1000 Hz gives a skew of about 0.2. The centre has to lie strictly between min
                // and max.
                if (row.centre > 0.0f)
                    range.setSkewForCentre(row.centre);

                const auto attributes = juce::AudioParameterFloatAttributes()
                                            .withStringFromValueFunction(row.text)
                                            .withAutomatable(row.automatable);

                // Only parameters shown by hzText read a "k" as thousands, so a frequency row with
                // another formatter would lose that.
                return std::make_unique<TypedFloatParameter>(pid, name, range, def, attributes, row.text == hzText);
            }

            case Kind::choice:
                // The default is passed twice: as a plain float for FiniteOrDefault, then as the
                // index the JUCE class expects.
                return std::make_unique<FiniteOrDefault<juce::AudioParameterChoice>>(
                    def, pid, name, fromUtf8(row.list), int(def),
                    juce::AudioParameterChoiceAttributes().withAutomatable(row.automatable));

            case Kind::boolean:
                return std::make_unique<FiniteSwitch>(
                    def, pid, name, def > 0.5f,
                    juce::AudioParameterBoolAttributes().withAutomatable(row.automatable));

            case Kind::integer:
                return std::make_unique<FiniteOrDefault<juce::AudioParameterInt>>(
                    def, pid, name, int(row.min), int(row.max), int(def),
                    juce::AudioParameterIntAttributes().withAutomatable(row.automatable));
        }

        // Reached only by a kind that has no case above.
        jassertfalse;
        return {};
    }

    std::unique_ptr<juce::RangedAudioParameter> makeParameter(const Row& row)
    {
        return makeParameter(row, row.id, utf8(row.name), row.def);
    }

    std::unique_ptr<juce::AudioProcessorParameterGroup> makeGroup(const juce::String& id, const juce::String& name)
    {
        return std::make_unique<juce::AudioProcessorParameterGroup>(id, name, " | ");
    }

    std::unique_ptr<juce::AudioProcessorParameterGroup> globalGroup()
    {
        auto group = makeGroup("global", "Global");

        for (const auto& row : kGlobalRows)
            group->addChild(makeParameter(row));

        for (int i = 0; i < kNumModules; ++i)
        {
            // The row lends only its kind and default, as ID and name are built below. The
            // equalizer and the Maximizer start switched on, the other modules off.
            const auto row = boolRow("", "", i == Module::eq || i == Module::max);
            group->addChild(makeParameter(row, juce::String(kModuleKeys[i]) + "_on",
                                          moduleName(i) + " aktiv", row.def));
        }

        return group;
    }

    std::unique_ptr<juce::AudioProcessorParameterGroup> eqGroup(int band)
    {
        // Bands count from 0 in code and from 1 in what the user sees.
        const auto number = juce::String(band + 1);
        auto group = makeGroup("eqband" + number, "EQ Band " + number);
        const auto namePrefix = "EQ " + number + " ";

        for (const auto& field : kEqFields)
        {
            // Wrapped in a String to compare the text, not the address of the literal.
            const bool isFrequency = juce::String(field.id) == "freq";
            group->addChild(makeParameter(field, bandId(band, field.id), namePrefix + utf8(field.name),
                                          isFrequency ? kDefaultFrequencies[band] : field.def));
        }

        return group;
    }

    // Adds the band count, the three crossovers, the module's own parameters and then the fields
    // band by band. The IDs start with the module's key, for example "dyn_bands" and "dyn_x1".
    std::unique_ptr<juce::AudioProcessorParameterGroup> multibandGroup(const MultibandModule& m)
    {
        const juce::String key = kModuleKeys[m.module];
        const auto name = moduleName(m.module);
        auto group = makeGroup(key, name);

        const auto bands = intRow("", "", 1, kNumMultibandBands, 3);
        group->addChild(makeParameter(bands, key + "_bands", name + utf8(" Bänder"), bands.def));

        // All three crossovers exist whatever the band count is, since the process methods read
        // three each time.
        for (int i = 0; i < 3; ++i)
        {
            const auto n = juce::String(i + 1);
            const auto row = floatRow("", "", 20.0f, 20000.0f, 0.0f, 1000.0f, m.crossovers[i], hzText);
            group->addChild(makeParameter(row, key + "_x" + n, name + " Weiche " + n, row.def));
        }

        for (int i = 0; i < m.singles.count; ++i)
            group->addChild(makeParameter(m.singles.rows[i]));

        // Likewise, every band gets its fields, so changing the band count never adds or removes
        // parameters.
        for (int k = 0; k < kNumMultibandBands; ++k)
        {
            const auto namePrefix = name + " " + juce::String(k + 1) + " ";

            for (int f = 0; f < m.bandFields.count; ++f)
            {
                const auto& field = m.bandFields.rows[f];
                group->addChild(makeParameter(field, assistant::bandParam(kModuleKeys[m.module], k, field.id),
                                              namePrefix + utf8(field.name), field.def));
            }
        }

        return group;
    }

    // These rows already hold complete IDs and names and pass through unchanged; only the group
    // takes its name from the module.
    std::unique_ptr<juce::AudioProcessorParameterGroup> simpleGroup(const SimpleModule& m)
    {
        auto group = makeGroup(kModuleKeys[m.module], moduleName(m.module));

        for (int i = 0; i < m.list.count; ++i)
            group->addChild(makeParameter(m.list.rows[i]));

        return group;
    }
}

// The order of the calls is the order in which the parameters are registered, so moving a group
// shifts the index of those behind it.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add(globalGroup());

    for (int band = 0; band < kNumEqBands; ++band)
        layout.add(eqGroup(band));

    for (const auto& m : kMultibandModules)
        layout.add(multibandGroup(m));

    for (const auto& m : kSimpleModules)
        layout.add(simpleGroup(m));

    return layout;
}

std::optional<double> typedNumber(const juce::String& typed, bool kilo)
{
    // Through the one strict reader of outside numbers: a typed or sent text may carry an
    // exponent that JUCE's own reader overflows on.
    const auto text = typed.trimStart().replaceFirstOccurrenceOf(",", ".").toStdString();
    std::size_t used = 0;
    const auto value = bridge::readLeadingNumber(text, &used);
    if (! value)
        return std::nullopt;

    const auto unit = text.find_first_not_of(" \t\r\n", used);
    if (kilo && unit != std::string::npos && (text[unit] == 'k' || text[unit] == 'K'))
        return *value * 1000.0;
    return value;
}

// Expects a band counted from 0, as eqGroup passes it. The ID is built by assistant::eqId, so
// layout and assistant share one spelling.
juce::String bandId(int band, const char* field)
{
    return assistant::eqId(band, field);
}
}
