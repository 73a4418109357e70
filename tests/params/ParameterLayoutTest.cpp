#include "processor/ParameterLayout.h"

#include "processor/Formatters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
    // The smallest processor that can own a parameter tree built from the layout.
    struct LayoutHost : juce::AudioProcessor
    {
        // The tree registers the parameters with this processor while it is constructed, which is
        // why the host's own parameter list is filled as soon as the object exists. The null
        // pointer means no undo manager.
        LayoutHost() : apvts(*this, nullptr, "GLIMMERHAIN", params::createLayout()) {}

        const juce::String getName() const override { return "LayoutHost"; }
        // The overrides from here on exist because the base class declares them pure virtual; no
        // test plays audio.
        void prepareToPlay(double, int) override {}
        void releaseResources() override {}
        void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        // JUCE asks for at least one program even from processors without presets, since some
        // hosts cope badly with zero.
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram(int) override {}
        const juce::String getProgramName(int) override { return {}; }
        void changeProgramName(int, const juce::String&) override {}
        void getStateInformation(juce::MemoryBlock&) override {}
        void setStateInformation(const void*, int) override {}

        juce::AudioProcessorValueTreeState apvts;
    };

    class ParameterLayout : public ::testing::Test
    {
    protected:
        // Declared before the host so that JUCE's message system is up before the parameter tree
        // is built and goes down only after it is destroyed. The tree uses a timer, which needs
        // it.
        juce::ScopedJuceInitialiser_GUI gui;
        std::unique_ptr<LayoutHost> host = std::make_unique<LayoutHost>();

        // The id must exist in the layout. The check is an EXPECT because gtest's ASSERT can't be
        // used in a function that returns a value.
        juce::RangedAudioParameter& param(const juce::String& id)
        {
            auto* p = host->apvts.getParameter(id);
            EXPECT_NE(p, nullptr) << id;
            return *p;
        }

        // Makes the full round trip: plain to normalised, through the parameter, and back to
        // plain. Limiting and snapping therefore show in the result: 3.14159 dB for in_gain comes
        // back as 3.1.
        float plainAfterSetting(const juce::String& id, float plain)
        {
            auto& p = param(id);
            p.setValueNotifyingHost(p.convertTo0to1(plain));
            return p.convertFrom0to1(p.getValue());
        }
    };

    // One entry for each concrete JUCE parameter class the layout may use; the per-parameter test
    // casts to the matching class.
    enum class Kind { floatValue, choice, boolean, integer };

    // One expected parameter. For a float `extra` is its display text at the maximum (which tells
    // the nine formatters apart); for a choice it is the choice texts joined by "|".
    struct Expected
    {
        juce::String id;
        juce::String name;
        Kind kind;
        // Values are plain, not normalised. A step of 0 means a continuous range. A centre above 0
        // is the plain value expected at the middle of the control, and a centre of 0 means the
        // range is linear.
        float min, max, step, centre, def;
        juce::String extra;
        // The default lets the builders leave the flag out; only entries that call fixed() differ.
        bool automatable = true;

        // Returns a changed copy, so it can be chained to a builder inside the table.
        Expected fixed() const { auto e = *this; e.automatable = false; return e; }
    };

    // Needed for texts with umlauts or "±", because juce::String's plain char constructor expects
    // ASCII only.
    juce::String u(const char* text) { return juce::String::fromUTF8(text); }

    Expected F(const juce::String& id, const juce::String& name, float min, float max, float step,
               float centre, float def, const char* textAtMax)
    {
        return { id, name, Kind::floatValue, min, max, step, centre, def, u(textAtMax) };
    }

    // The range follows from the number of texts: the four dither texts give 0 to 3 in steps of 1.
    // The default is an index into them. The joined string is kept for comparison with the
    // parameter's own choices.
    Expected C(const juce::String& id, const juce::String& name, const char* texts, int def)
    {
        const auto list = juce::StringArray::fromTokens(u(texts), "|", "");
        return { id, name, Kind::choice, 0.0f, float(list.size() - 1), 1.0f, 0.0f, float(def), u(texts) };
    }

    // A switch is a range from 0 to 1 with step 1. Its display text is not compared, so the extra
    // field stays empty.
    Expected B(const juce::String& id, const juce::String& name, bool def)
    {
        return { id, name, Kind::boolean, 0.0f, 1.0f, 1.0f, 0.0f, def ? 1.0f : 0.0f, {} };
    }

    // Bounds are inclusive, and the display text is not compared here either.
    Expected I(const juce::String& id, const juce::String& name, int min, int max, int def)
    {
        return { id, name, Kind::integer, float(min), float(max), 1.0f, 0.0f, float(def), {} };
    }

    // Every parameter in host order, written out from the product's parameter list.
    std::vector<Expected> expectedParameters()
    {
        std::vector<Expected> e {
            F("in_gain", "Eingang", -24, 24, 0.1f, 0, 0, "+24.0 dB"),
            F("out_gain", "Ausgang", -24, 24, 0.1f, 0, 0, "+24.0 dB"),
            C("dither", "Dither", "Aus|24 Bit|16 Bit|16 Bit geformt", 0),
            B("compare", "Vergleich (Original)", false),
            B("match_level", "Vergleich pegelgleich", true),
            B("ref_listen", u("Referenz hören"), false),
            C("ref_source", "Referenz-Quelle", "Datei|Sidechain", 0).fixed(),
            B("ref_follow", "Referenz mit DAW starten", true),
            B("ref_lock", "Referenz an DAW-Position", false),
            B("ref_loop", "Referenz Schleife", true),
            C("analyzer", "Analyzer", "Aus|Pre|Post|Beide", 3).fixed(),
            C("eq_scale", "EQ-Skala", "±6 dB|±12 dB|±24 dB|±30 dB", 1).fixed(),
            C("ast_loud", "Assistent Lautheit",
              "Streaming (-14 LUFS)|Ausgewogen (-11 LUFS)|Laut (-9 LUFS)|Sehr laut (-7 LUFS)|Wie Referenz|Wie eigene Zielkurve", 1).fixed(),
            C("ast_tone", "Assistent Klangziel",
              "Ausgewogen|Warm|Hell & modern|Elektronisch|Hip-Hop|Rock|Akustik & Klassik|Wie Referenz|Eigene Zielkurve", 0).fixed(),
            F("ast_intensity", u("Assistent Intensität"), 0, 100, 1, 0, 60, "100 %").fixed(),
            B("eq_on", "Equalizer aktiv", true),
            B("match_on", "Match-EQ aktiv", false),
            B("bal_on", "Tonbalance aktiv", false),
            B("dyn_on", "Dynamik aktiv", false),
            B("bass_on", "Bassfokus aktiv", false),
            B("imp_on", "Impact aktiv", false),
            B("exc_on", "Exciter aktiv", false),
            B("img_on", "Imager aktiv", false),
            B("max_on", "Maximizer aktiv", true),
        };

        const float frequencies[8] = { 60, 150, 400, 1000, 2500, 6000, 12000, 18000 };
        for (int b = 1; b <= 8; ++b)
        {
            const auto id = "eq_b" + juce::String(b) + "_";
            const auto name = "EQ " + juce::String(b) + " ";
            e.push_back(B(id + "used", name + "vorhanden", false));
            e.push_back(B(id + "on", name + "aktiv", true));
            e.push_back(C(id + "type", name + "Typ", "Glocke|Low Shelf|High Shelf|Low Cut|High Cut|Notch|Bandpass", 0));
            e.push_back(F(id + "freq", name + "Frequenz", 10, 30000, 0, 1000, frequencies[b - 1], "30.0 kHz"));
            e.push_back(F(id + "gain", name + "Gain", -30, 30, 0.01f, 0, 0, "+30.0 dB"));
            e.push_back(F(id + "q", name + "Q", 0.1f, 30, 0, 1, 0.707f, "30.0"));
            e.push_back(C(id + "slope", name + "Steilheit", "6 dB/Okt|12 dB/Okt|18 dB/Okt|24 dB/Okt|36 dB/Okt|48 dB/Okt", 3));
            e.push_back(F(id + "range", name + "Dynamik", -30, 30, 0.01f, 0, 0, "+30.0 dB"));
            e.push_back(F(id + "thresh", name + "Schwelle", -80, 0, 0.1f, 0, -24, "0.0 dB"));
            e.push_back(F(id + "attack", name + "Attack", 0.1f, 200, 0, 10, 10, "200 ms"));
            e.push_back(F(id + "release", name + "Release", 5, 2000, 0, 150, 120, "2000 ms"));
            e.push_back(C(id + "place", name + "Kanal", "Stereo|Links|Rechts|Mid|Side", 0));
        }

        auto head = [&e](const juce::String& key, const juce::String& name, float x1, float x2, float x3)
        {
            e.push_back(I(key + "_bands", name + u(" Bänder"), 1, 4, 3));
            e.push_back(F(key + "_x1", name + " Weiche 1", 20, 20000, 0, 1000, x1, "20.0 kHz"));
            e.push_back(F(key + "_x2", name + " Weiche 2", 20, 20000, 0, 1000, x2, "20.0 kHz"));
            e.push_back(F(key + "_x3", name + " Weiche 3", 20, 20000, 0, 1000, x3, "20.0 kHz"));
        };

        head("dyn", "Dynamik", 120, 1000, 6000);
        e.push_back(F("dyn_mix", "Dynamik Mix", 0, 100, 1, 0, 100, "100 %"));
        for (int k = 1; k <= 4; ++k)
        {
            const auto id = "dyn_k" + juce::String(k) + "_";
            const auto name = "Dynamik " + juce::String(k) + " ";
            e.push_back(F(id + "thresh", name + "Schwelle", -60, 0, 0.1f, 0, -18, "0.0 dB"));
            e.push_back(F(id + "ratio", name + "Ratio", 1, 20, 0, 3, 2, "20:1"));
            e.push_back(F(id + "attack", name + "Attack", 0.1f, 300, 0, 20, 20, "300 ms"));
            e.push_back(F(id + "release", name + "Release", 5, 3000, 0, 200, 150, "3000 ms"));
            e.push_back(F(id + "gain", name + "Gain", -12, 12, 0.1f, 0, 0, "+12.0 dB"));
        }

        head("imp", "Impact", 150, 1000, 6000);
        for (int k = 1; k <= 4; ++k)
            e.push_back(F("imp_k" + juce::String(k) + "_punch", "Impact " + juce::String(k) + " Punch", -100, 100, 1, 0, 0, "+100 %"));

        head("exc", "Exciter", 200, 2000, 8000);
        e.push_back(F("exc_mix", "Exciter Mix", 0, 100, 1, 0, 100, "100 %"));
        for (int k = 1; k <= 4; ++k)
        {
            const auto id = "exc_k" + juce::String(k) + "_";
            const auto name = "Exciter " + juce::String(k) + " ";
            e.push_back(F(id + "drive", name + "Menge", 0, 100, 0.1f, 0, 0, "100 %"));
            e.push_back(C(id + "mode", name + "Art", "Röhre|Band|Warm|Kristall", 0));
        }

        head("img", "Imager", 150, 2000, 8000);
        for (int k = 1; k <= 4; ++k)
        {
            const auto id = "img_k" + juce::String(k) + "_";
            const auto name = "Imager " + juce::String(k) + " ";
            e.push_back(F(id + "width", name + "Breite", -100, 100, 1, 0, 0, "+100 %"));
            e.push_back(F(id + "stereoize", name + "Stereoize", 0, 100, 1, 0, 0, "100 %"));
        }

        const std::vector<Expected> rest {
            F("bass_lo", "Bassfokus von", 20, 200, 0, 60, 30, "200 Hz"),
            F("bass_hi", "Bassfokus bis", 50, 500, 0, 150, 120, "500 Hz"),
            F("bass_contrast", "Bassfokus Kontrast", -100, 100, 1, 0, 30, "+100 %"),
            F("bass_gain", "Bassfokus Gain", -12, 12, 0.1f, 0, 0, "+12.0 dB"),

            F("bal_amount", u("Tonbalance Stärke"), 0, 100, 1, 0, 50, "100 %"),
            C("bal_speed", "Tonbalance Tempo", "Langsam|Mittel|Schnell", 1),
            C("bal_target", "Tonbalance Ziel",
              "Ausgewogen|Warm|Hell & modern|Elektronisch|Hip-Hop|Rock|Akustik & Klassik|Referenz (Match-EQ)|Eigene Zielkurve", 0),
            F("bal_tilt", "Tonbalance Neigung", -3, 3, 0.1f, 0, 0, "+3.0 dB/Okt"),
            F("bal_clarity", "Tonbalance Klarheit", 0, 100, 1, 0, 0, "100 %"),

            F("match_amount", u("Match-EQ Stärke"), 0, 100, 1, 0, 75, "100 %"),
            F("match_smooth", u("Match-EQ Glättung"), 0, 100, 1, 0, 50, "100 %"),

            F("max_gain", "Maximizer Gain", 0, 24, 0.1f, 0, 0, "+24.0 dB"),
            F("max_ceiling", "Maximizer Decke", -6, 0, 0.1f, 0, -1, "0.0 dB"),
            F("max_char", "Maximizer Charakter", 0, 10, 0.1f, 0, 5, "10.0"),
            C("max_mode", "Maximizer Kennlinie", "Transparent|Ausgewogen|Druckvoll|Clipper", 1),
            F("max_trans", "Maximizer Transienten", 0, 100, 1, 0, 0, "100 %"),
            F("max_link", "Maximizer Stereo-Link", 0, 100, 1, 0, 100, "100 %"),
            B("max_tp", "Maximizer True Peak", true),
        };
        e.insert(e.end(), rest.begin(), rest.end());
        return e;
    }

    // The tolerance is relative for large values and absolute below 1: 0.25 around 2500, but
    // 0.0001 around 0.707. A NaN result fails, because a comparison with NaN is false.
    bool near(float actual, float expected)
    {
        return std::abs(actual - expected) <= 1.0e-4f * std::max(1.0f, std::abs(expected));
    }
}

// The counts add up to 24 + 8 × 12 + 25 + 8 + 13 + 12 + 4 + 5 + 2 + 7 = 196, in 1 + 8 + 8 = 17
// groups.
TEST_F(ParameterLayout, HostSeesAll196ParametersIn17GroupsInTheirOrder)
{
    struct Group { juce::String id, name; int count; };
    std::vector<Group> expectedGroups { { "global", "Global", 24 } };
    for (int n = 1; n <= 8; ++n)
        expectedGroups.push_back({ "eqband" + juce::String(n), "EQ Band " + juce::String(n), 12 });
    expectedGroups.insert(expectedGroups.end(), {
        { "dyn", "Dynamik", 25 }, { "imp", "Impact", 8 }, { "exc", "Exciter", 13 }, { "img", "Imager", 12 },
        { "bass", "Bassfokus", 4 }, { "bal", "Tonbalance", 5 }, { "match", "Match-EQ", 2 }, { "max", "Maximizer", 7 } });

    // Passing false returns direct children only, so a nested group would not be counted here; the
    // loop checks separately that there are none.
    const auto groups = host->getParameterTree().getSubgroups(false);
    ASSERT_EQ(groups.size(), params::kNumGroups);
    // Both sizes are asserted because the loop takes its index from the real groups and uses it on
    // the expected ones.
    ASSERT_EQ(int(expectedGroups.size()), params::kNumGroups);

    juce::StringArray idsByGroup;
    for (int g = 0; g < groups.size(); ++g)
    {
        EXPECT_EQ(groups[g]->getID(), expectedGroups[size_t(g)].id);
        EXPECT_EQ(groups[g]->getName(), expectedGroups[size_t(g)].name);
        EXPECT_EQ(groups[g]->getSeparator(), " | ");
        EXPECT_EQ(groups[g]->getSubgroups(false).size(), 0);
        EXPECT_EQ(groups[g]->getParameters(false).size(), expectedGroups[size_t(g)].count) << groups[g]->getID();

        // The ids are collected group by group, to be compared later with the flat host list. The
        // cast is needed because the base parameter class has no id.
        for (auto* p : groups[g]->getParameters(false))
            idsByGroup.add(dynamic_cast<juce::AudioProcessorParameterWithID*>(p)->paramID);
    }

    // The flat list gives the index by which a host can address a parameter, so a changed order
    // matters even when the ids stay the same.
    juce::StringArray hostOrder;
    for (auto* p : host->getParameters())
        hostOrder.add(dynamic_cast<juce::AudioProcessorParameterWithID*>(p)->paramID);

    juce::StringArray expectedOrder;
    for (const auto& e : expectedParameters())
        expectedOrder.add(e.id);

    // Asserted before the lookups by index below, which rely on this size.
    ASSERT_EQ(hostOrder.size(), params::kNumParameters);
    // The flat list and the walk through the groups must both give the table's order. A parameter
    // placed in the wrong group could keep the total right and still fail here.
    EXPECT_EQ(hostOrder, expectedOrder);
    EXPECT_EQ(idsByGroup, expectedOrder);
    // The two ends are also written as literals, so they hold independently of how the table is
    // put together.
    EXPECT_EQ(hostOrder[0], "in_gain");
    EXPECT_EQ(hostOrder[params::kNumParameters - 1], "max_tp");
}

TEST_F(ParameterLayout, EveryParameterHasItsNameKindRangeDefaultAndTexts)
{
    // Taken once, before anything is changed, and used at the end of the loop to see that each
    // parameter has an entry in the saved state.
    const auto state = host->apvts.copyState();

    for (const auto& e : expectedParameters())
    {
        // Adds the id to each failure message in this round, so the checks below need not repeat
        // it.
        SCOPED_TRACE(e.id.toStdString());
        auto* p = host->apvts.getParameter(e.id);
        ASSERT_NE(p, nullptr);

        // The argument is a maximum length, chosen large enough that no name is cut.
        EXPECT_EQ(p->getName(1000), e.name);
        // Audio Unit builds use the hint to order parameters across releases, so a changed number
        // can disturb existing automation.
        EXPECT_EQ(p->getVersionHint(), 1);
        // The unit is already part of the formatted text; a label would offer hosts a second one
        // to append.
        EXPECT_EQ(p->getLabel(), juce::String());
        EXPECT_EQ(p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ(p->isAutomatable(), e.automatable);

        // The class matters beyond the range, since hosts and editor attachments treat switches,
        // choices and numbers differently.
        switch (e.kind)
        {
            case Kind::floatValue: EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(p), nullptr); break;
            case Kind::choice:     EXPECT_NE(dynamic_cast<juce::AudioParameterChoice*>(p), nullptr); break;
            case Kind::boolean:    EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(p), nullptr); break;
            case Kind::integer:    EXPECT_NE(dynamic_cast<juce::AudioParameterInt*>(p), nullptr); break;
        }

        // The checks apply to the four kinds alike, because choices, switches and integers have a
        // range with step 1 as well.
        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, e.min);
        EXPECT_FLOAT_EQ(range.end, e.max);
        EXPECT_FLOAT_EQ(range.interval, e.step);

        // A skewed range is checked by its effect at the middle position, not by its exponent. For
        // 10 to 30000 with centre 1000 that exponent would be ln 0.5 / ln(990 / 29990), about
        // 0.203, which says little in a failure message.
        if (e.centre > 0.0f)
            EXPECT_TRUE(near(range.convertFrom0to1(0.5f), e.centre)) << range.convertFrom0to1(0.5f);
        else
            EXPECT_FLOAT_EQ(range.skew, 1.0f);

        // The default is stored normalised and has to be converted back before the comparison.
        EXPECT_TRUE(near(p->convertFrom0to1(p->getDefaultValue()), e.def));
        // The raw value is a separate atomic, the one audio code reads, so it must hold the
        // default before anyone sets the parameter.
        EXPECT_TRUE(near(host->apvts.getRawParameterValue(e.id)->load(), e.def));

        // Position 1.0 is the maximum, and a length of 0 sets no limit. "+100 %" against "100 %",
        // for instance, shows whether the signed percent formatter is in use.
        if (e.kind == Kind::floatValue)
            EXPECT_EQ(p->getText(1.0f, 0), e.extra);
        if (e.kind == Kind::choice)
            EXPECT_EQ(dynamic_cast<juce::AudioParameterChoice*>(p)->choices.joinIntoString("|"), e.extra);

        // The six parameters hidden from automation are saved like every other.
        EXPECT_TRUE(state.getChildWithProperty("id", e.id).isValid());
    }
}

// These texts pass through the live parameter, so they tie default, formatter and choice list
// together: default 2500 of band 5 must appear as "2.50 kHz".
TEST_F(ParameterLayout, FreshTreeShowsTheDefaultTexts)
{
    const std::pair<const char*, const char*> cases[] = {
        { "ast_intensity", "60 %" }, { "match_amount", "75 %" }, { "max_ceiling", "-1.0 dB" },
        { "eq_b1_freq", "60 Hz" }, { "eq_b5_freq", "2.50 kHz" }, { "eq_b8_freq", "18.0 kHz" },
        { "eq_b1_q", "0.71" }, { "eq_b1_release", "120 ms" }, { "dyn_k1_ratio", "2.0:1" },
        { "dyn_k1_attack", "20 ms" }, { "bass_contrast", "+30 %" }, { "bal_tilt", "0.0 dB/Okt" },
        { "max_char", "5.0" }, { "dyn_x1", "120 Hz" }, { "eq_b1_slope", "24 dB/Okt" },
        { "bal_speed", "Mittel" }, { "ast_loud", "Ausgewogen (-11 LUFS)" }, { "exc_k1_mode", "Röhre" },
    };

    for (const auto& [id, text] : cases)
    {
        auto& p = param(id);
        // The expected text is decoded as UTF-8 because one of the choices contains an umlaut.
        EXPECT_EQ(p.getCurrentValueAsText(), u(text)) << id;
    }
}

TEST_F(ParameterLayout, ValuesOutsideTheRangeAreLimitedAndSnappedToTheStep)
{
    // Plain values go in and out. For choices the value is an index: the Tonbalance target has
    // nine texts, so 8 is the last valid one and 9 is limited to it. Steps round to the nearest:
    // 1.234 becomes 1.23 at a step of 0.01.
    const struct { const char* id; float set; float expected; } cases[] = {
        { "dither", 7, 3 },
        { "bal_target", 8, 8 },
        { "bal_target", 9, 8 },
        { "in_gain", 30, 24 },
        { "in_gain", -30, -24 },
        { "in_gain", 3.14159f, 3.1f },
        { "eq_b1_gain", 1.234f, 1.23f },
        { "dyn_bands", 7, 4 },
        { "dyn_bands", 0, 1 },
        { "ast_intensity", 42.4f, 42 },
        { "max_ceiling", 2, 0 },
    };

    for (const auto& c : cases)
        EXPECT_TRUE(near(plainAfterSetting(c.id, c.set), c.expected)) << c.id << " " << c.set;

    // Relies on the loop above, whose last rows for these two ids left them at their final choice.
    EXPECT_EQ(param("bal_target").getCurrentValueAsText(), "Eigene Zielkurve");
    EXPECT_EQ(param("dither").getCurrentValueAsText(), "16 Bit geformt");

    auto& gain = param("out_gain");
    // Goes in as a normalised value, past the plain conversion the rows above use, so 1.7 has to
    // be limited to 1.0, which is +24 dB.
    gain.setValueNotifyingHost(1.7f);
    EXPECT_FLOAT_EQ(gain.convertFrom0to1(gain.getValue()), 24.0f);
}

// A NaN that reached a filter would stay in its state and spoil the sound from then on. Three ways
// in are tried for each row, and the raw value is read each time because the audio side sees that
// one.
TEST_F(ParameterLayout, ANonNumberNeverReachesTheAudioThread)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // Each row first moves the parameter off its default, so that the default is really restored.
    const struct { const char* id; float set; float expected; } cases[] = {
        { "in_gain", nan, 0 },
        { "eq_b5_freq", nan, 2500 },
        { "eq_b1_q", nan, 0.707f },
        { "max_ceiling", nan, -1 },
        { "ast_intensity", nan, 60 },
        { "dyn_k2_ratio", nan, 2 },
        { "in_gain", inf, 24 },
        { "in_gain", -inf, -24 },
        { "eq_b1_freq", inf, 30000 },
        // Switches, choices and band counts take their default, even for an infinity.
        { "max_on", nan, 1 },
        { "max_on", -inf, 1 },
        { "match_level", inf, 1 },
        { "eq_b2_used", nan, 0 },
        { "dither", nan, 0 },
        { "analyzer", -inf, 3 },
        { "dyn_bands", nan, 3 },
        { "imp_bands", inf, 3 },
    };

    for (const auto& c : cases)
    {
        auto& p = param(c.id);
        // The value belongs in the trace because the same id appears in several rows with
        // different inputs.
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.set));

        // Through the plain value, as the assistant and the AI bridge set it.
        p.setValueNotifyingHost(0.25f);
        // The NaN enters before the conversion here, so the result depends on the conversion and
        // the setter together.
        p.setValueNotifyingHost(p.convertTo0to1(c.set));
        EXPECT_TRUE(near(host->apvts.getRawParameterValue(c.id)->load(), c.expected));

        // Through the normalised value, as a host sends it.
        p.setValueNotifyingHost(0.25f);
        // Infinities in the table are meant as plain values, so only the NaN rows are sent as a
        // normalised value.
        if (std::isnan(c.set))
        {
            p.setValueNotifyingHost(nan);
            EXPECT_TRUE(near(host->apvts.getRawParameterValue(c.id)->load(), c.expected));
            // Checked besides the raw value because the parameter keeps its own normalised value,
            // which a host reads back. The two could disagree.
            EXPECT_TRUE(near(p.convertFrom0to1(p.getValue()), c.expected)) << "read back by the host";
            // Compares with the text the parameter gives for the expected value, so no literal per
            // row is needed.
            EXPECT_EQ(p.getCurrentValueAsText(), p.getText(p.convertTo0to1(c.expected), 0));
        }

        // Through a stored state.
        p.setValueNotifyingHost(0.25f);
        auto state = host->apvts.copyState();
        // The copy is detached from the live tree, so the bad number has no effect until the state
        // is replaced. The null pointer again means no undo manager.
        state.getChildWithProperty("id", c.id).setProperty("value", c.set, nullptr);
        host->apvts.replaceState(state);
        EXPECT_TRUE(near(host->apvts.getRawParameterValue(c.id)->load(), c.expected));
        // The display is checked too, since it is derived from the parameter and not from the raw
        // value.
        EXPECT_FALSE(p.getCurrentValueAsText().containsIgnoreCase("nan"));
    }

    auto& freq = param("eq_b3_freq");
    // The band's default of 400 Hz is still current here, as no row touches eq_b3_freq. A text
    // without a real number keeps it, and the unit must not be applied to the NaN.
    EXPECT_TRUE(near(freq.convertFrom0to1(freq.getValueForText("nan kHz")), 400));
}

TEST_F(ParameterLayout, TypedTextIsReadInTheUnitItIsShownIn)
{
    // A "k" multiplies by 1000 with or without "Hz", and a bare number is taken as Hz. The row
    // ",5:1" reads as 0.5 and is then limited to the lowest ratio, 1.
    const struct { const char* id; const char* typed; float expected; } cases[] = {
        { "eq_b1_freq", "2.5 kHz", 2500 },
        { "eq_b1_freq", "2.50 kHz", 2500 },
        { "eq_b1_freq", "2.5k", 2500 },
        { "eq_b1_freq", "18.0 kHz", 18000 },
        { "eq_b1_freq", "250 Hz", 250 },
        { "eq_b1_freq", "250", 250 },
        { "dyn_x2", "1.20 kHz", 1200 },
        { "bass_hi", "120 Hz", 120 },
        { "in_gain", "+3.0 dB", 3 },
        { "in_gain", "-6.5 dB", -6.5f },
        { "dyn_k1_ratio", "4.0:1", 4 },
        { "bass_contrast", "+30 %", 30 },
        { "eq_b1_attack", "25 ms", 25 },
        // A decimal comma, as German users type it.
        { "in_gain", "-1,5", -1.5f },
        { "in_gain", " -1,5 dB", -1.5f },
        { "eq_b1_freq", "2,5 kHz", 2500 },
        { "dyn_x1", "2,5k", 2500 },
        { "eq_b1_q", "0,71", 0.71f },
        { "dyn_k1_ratio", ",5:1", 1 },
        { "max_char", "7,3", 7.3f },
    };

    for (const auto& c : cases)
    {
        auto& p = param(c.id);
        // Parsing returns a normalised value and does not set the parameter, so rows for the same
        // id don't influence each other.
        EXPECT_TRUE(near(p.convertFrom0to1(p.getValueForText(c.typed)), c.expected)) << c.id << " \"" << c.typed << "\"";
    }
}

TEST_F(ParameterLayout, TypedTextWithoutANumberKeepsTheValue)
{
    // The current values differ from the defaults, for example 440 against 1000 for eq_b4_freq.
    // That separates keeping the value from falling back to the default.
    const struct { const char* id; float current; } parameters[] = {
        { "dyn_x2", 3000 }, { "eq_b4_freq", 440 }, { "in_gain", -7.5f }, { "eq_b1_q", 4 }, { "bass_contrast", -40 },
    };

    for (const auto& c : parameters)
    {
        auto& p = param(c.id);
        // Must come before the parsing, which answers with the parameter's current value when it
        // finds no number.
        p.setValueNotifyingHost(p.convertTo0to1(c.current));

        // A sign alone, or a sign parted from its digit as in "+ 3", doesn't count as a number,
        // and neither do the words "nan" and "inf", with or without a unit.
        for (const char* typed : { "abc", "", "   ", "kHz", "-", "+ 3", ",", "nan", "inf dB" })
            EXPECT_TRUE(near(p.convertFrom0to1(p.getValueForText(typed)), c.current)) << c.id << " \"" << typed << "\"";
    }
}

// Without this, opening a value field and confirming it unchanged could move the display by a
// digit.
TEST_F(ParameterLayout, EveryShownFloatTextTypedBackShowsTheSameText)
{
    // Walks the host's list instead of the expected table, so a newly added float parameter is
    // covered without a change here.
    for (auto* p : host->getParameters())
    {
        if (dynamic_cast<juce::AudioParameterFloat*>(p) == nullptr)
            continue;

        // Both ends are included because rounding there may produce a text outside the range,
        // which is limited when it is read back.
        for (float position : { 0.0f, 0.13f, 0.37f, 0.5f, 0.81f, 1.0f })
        {
            const auto shown = p->getText(position, 0);
            // Texts are compared, not positions, since the display has fewer digits than the
            // value. For in_gain, position 0.13 is -17.76 dB, shown as "-17.8 dB", and that must
            // read back as "-17.8 dB".
            EXPECT_EQ(p->getText(p->getValueForText(shown), 0), shown) << p->getName(100) << " at " << position;
        }
    }
}

TEST_F(ParameterLayout, TextsAtAUnitOrPrecisionEdgeTypedBackGiveTheValueShown)
{
    const struct { const char* id; float value; const char* shown; float typedBack; } cases[] = {
        { "eq_b1_freq", 999.6f, "1000 Hz", 1000 },
        { "eq_b1_freq", 999.995f, "1000 Hz", 1000 },
        { "eq_b1_freq", 1000, "1.00 kHz", 1000 },
        { "eq_b1_attack", 9.99995f, "10.0 ms", 10 },
        { "eq_b1_freq", 9999, "10.00 kHz", 10000 },
        { "eq_b1_freq", 12345, "12.3 kHz", 12300 },
        { "eq_b1_q", 9.999f, "10.00", 10 },
        { "eq_b1_attack", 9.96f, "10.0 ms", 10 },
        { "dyn_k1_ratio", 9.99f, "10.0:1", 10 },
        { "dyn_k1_ratio", 12.5f, "12.5:1", 12.5f },
    };

    for (const auto& c : cases)
    {
        auto& p = param(c.id);
        p.setValueNotifyingHost(p.convertTo0to1(c.value));
        EXPECT_EQ(p.getCurrentValueAsText(), juce::String(c.shown)) << c.id << " at " << c.value;
        EXPECT_TRUE(near(p.convertFrom0to1(p.getValueForText(c.shown)), c.typedBack)) << c.id << " \"" << c.shown << "\"";
    }
}

TEST_F(ParameterLayout, SwitchesReadEinOrAusAndTakeTypedWordsBack)
{
    int switches = 0;
    for (auto* p : host->getParameters())
    {
        auto* toggle = dynamic_cast<juce::AudioParameterBool*>(p);
        if (toggle == nullptr)
            continue;

        ++switches;
        EXPECT_EQ(p->getText(1.0f, 0), "Ein") << toggle->paramID;
        EXPECT_EQ(p->getText(0.0f, 0), "Aus") << toggle->paramID;
    }
    const auto expected = expectedParameters();
    EXPECT_EQ(switches, std::count_if(expected.begin(), expected.end(), [](const auto& e) { return e.kind == Kind::boolean; }));

    auto& max = param("max_on");
    const struct { const char* typed; float expected; } typed[] = {
        { "Ein", 1 }, { "ein", 1 }, { " EIN ", 1 }, { "an", 1 }, { "An", 1 }, { "1", 1 }, { "On", 1 },
        { "Aus", 0 }, { "aus", 0 }, { "AUS", 0 }, { "0", 0 }, { "off", 0 },
    };
    for (const bool current : { false, true })
    {
        max.setValueNotifyingHost(current ? 1.0f : 0.0f);
        for (const auto& c : typed)
            EXPECT_EQ(max.getValueForText(c.typed), c.expected) << "\"" << c.typed << "\"";

        // What a switch cannot read leaves it as it is.
        for (const char* unread : { "", "vielleicht", "2", "einschalten" })
            EXPECT_EQ(max.getValueForText(unread), current ? 1.0f : 0.0f) << "\"" << unread << "\"";
    }

    // The stored value stays the number, so states saved before read the same.
    max.setValueNotifyingHost(max.getValueForText("Ein"));
    const auto stored = host->apvts.copyState().getChildWithProperty("id", "max_on").getProperty("value");
    EXPECT_TRUE(stored.isDouble());
    EXPECT_EQ((double) stored, 1.0);
    auto state = host->apvts.copyState();
    state.getChildWithProperty("id", "max_on").setProperty("value", 0.0, nullptr);
    host->apvts.replaceState(state);
    EXPECT_EQ(max.getCurrentValueAsText(), "Aus");
}

// A round value that a parameter stores comes back through its skewed range as a float near
// it; it must still read in the unit and precision of the round value, also after a save.
TEST_F(ParameterLayout, RoundValuesReadTheSameAfterTheRoundTripThroughTheRange)
{
    for (auto* p : host->getParameters())
    {
        auto* ranged = dynamic_cast<juce::AudioParameterFloat*>(p);
        if (ranged == nullptr)
            continue;

        // The parameter's own formatter: the one that writes its texts along the whole range.
        using Formatter = juce::String (*)(float, int);
        Formatter format = nullptr;
        for (auto f : { params::dbText, params::pctText, params::signedPctText, params::hzText, params::qText,
                        params::msText, params::ratioText, params::tiltText, params::plainText })
        {
            bool all = true;
            for (float position : { 0.0f, 0.37f, 0.81f, 1.0f })
                all = all && f(ranged->convertFrom0to1(position), 0) == p->getText(position, 0);
            if (all && format == nullptr)
                format = f;
        }
        ASSERT_NE(format, nullptr) << ranged->paramID;

        const auto& range = ranged->getNormalisableRange();
        for (float round : { 10.0f, 1000.0f, 10000.0f })
        {
            if (round <= range.start || round >= range.end)
                continue;

            ranged->setValueNotifyingHost(ranged->convertTo0to1(round));
            const auto expected = format(round, 0);
            EXPECT_EQ(ranged->getCurrentValueAsText(), expected) << ranged->paramID << " at " << round;

            host->apvts.replaceState(host->apvts.copyState());
            EXPECT_EQ(ranged->getCurrentValueAsText(), expected) << ranged->paramID << " at " << round << " after a save";
        }
    }
}

// Ids are built from text at run time, so a wrong one would surface only as a failed lookup.
// Literals here fix the spelling.
TEST(Vocabulary, IdBuildersAndTablesMatchTheParameterNames)
{
    // The builders count bands from 0 while the ids count from 1, so index 7 is the last EQ band,
    // "eq_b8".
    EXPECT_EQ(params::bandId(0, "gain"), "eq_b1_gain");
    EXPECT_EQ(params::bandId(7, "place"), "eq_b8_place");
    EXPECT_EQ(assistant::eqId(3, "q"), "eq_b4_q");
    EXPECT_EQ(assistant::eqId(7, "used"), "eq_b8_used");
    // Takes the module key and a band index from 0; index 3 gives "_k4_".
    EXPECT_EQ(assistant::bandParam("dyn", 0, "thresh"), "dyn_k1_thresh");
    EXPECT_EQ(assistant::bandParam("exc", 1, "mode"), "exc_k2_mode");
    EXPECT_EQ(assistant::bandParam("img", 3, "stereoize"), "img_k4_stereoize");

    const auto tones = assistant::toneNames();
    // Asserted because the lookups below reach index 8.
    ASSERT_EQ(tones.size(), 9);
    EXPECT_EQ(tones[6], "Akustik & Klassik");
    // The tone and loudness lists share the wording for following the reference, at index 7 in one
    // and index 4 in the other, so a renamed entry has to change in both.
    EXPECT_EQ(tones[7], juce::String::fromUTF8(assistant::kLoudnessNames[4]));
    EXPECT_EQ(tones[8], "Eigene Zielkurve");

    // The first four match the LUFS figures in the loudness choice texts. The last two choices
    // name no figure and carry -11, the same as "Ausgewogen".
    const float targets[] = { -14, -11, -9, -7, -11, -11 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(assistant::kLoudnessTargets[i], targets[i]) << i;

    // The order is the module index used by moduleName and matches the order of the "_on" switches
    // in the layout.
    const char* names[] = { "Equalizer", "Match-EQ", "Tonbalance", "Dynamik", "Bassfokus", "Impact", "Exciter", "Imager", "Maximizer" };
    for (int m = 0; m < kNumModules; ++m)
        EXPECT_EQ(moduleName(m), names[m]) << m;
    // An index just outside either end gives an empty name, so callers may pass one without
    // checking it first.
    EXPECT_EQ(moduleName(-1), juce::String());
    EXPECT_EQ(moduleName(9), juce::String());
}
