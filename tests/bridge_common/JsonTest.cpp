// The one JSON writer and the guarded parser shared by both ends of the bridge.

#include "bridge_common/BridgeCommon.h"
#include "bridge_common/NumberText.h"

#include <gtest/gtest.h>

namespace
{
// Checks the bridge's JSON code in three parts: toJson(), parseJson() and findRawStringMember().
// Small builders make the values and the large texts, and tables pair each input with the exact
// output or with refusal. Writer and parser are also run against each other, by writing a value,
// parsing it and writing it again. The raw search is tested apart from them, since it works on
// bytes and returns a piece of the input undecoded.
juce::var object(std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        o->setProperty(key, value);
    return juce::var(o);
}

juce::var array(std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> a;
    for (const auto& item : items)
        a.add(item);
    return juce::var(a);
}

// For texts that must parse. A failure is recorded with the text and the parser's message, but the
// caller still goes on with whatever v holds.
juce::var parsed(const std::string& text)
{
    juce::var v;
    juce::String error;
    EXPECT_TRUE(bridge::parseJson(juce::String::fromUTF8(text.c_str()), v, &error)) << text << ": " << error;
    return v;
}

// An array of `objects` objects of `perObject` members each; names are numbered through
// the whole text when `freshNames`, else they start again in every object.
std::string members(int objects, int perObject, bool freshNames = true)
{
    // members(2, 2) gives [{"k0":1,"k1":1},{"k2":1,"k3":1}]. With freshNames false the second
    // object has k0 and k1 again, so the text grows without new names.
    std::string s = "[";
    for (int o = 0, n = 0; o < objects; ++o)
    {
        s += o > 0 ? ",{" : "{";
        for (int m = 0; m < perObject; ++m, ++n)
            s += (m > 0 ? ",\"k" : "\"k") + std::to_string(freshNames ? n : m) + "\":1";
        s += "}";
    }
    return s + "]";
}
} // namespace

TEST(JsonWriter, writesWhatStrictParsersAccept)
{
    // The expected texts fix the format byte by byte: one space after colon and comma, and a
    // fraction or exponent on doubles, so that 2.0 does not come back as an integer. JSON has no
    // form for NaN, infinity or undefined, hence null for them.
    const struct { const char* name; juce::var value; const char* expected; } cases[] = {
        { "keys stay in insertion order", object({ { "ok", true }, { "fehler", "x" }, { "a", 1 } }),
          "{\"ok\": true, \"fehler\": \"x\", \"a\": 1}" },
        { "nested and empty containers", object({ { "l", array({ 1, array({}), object({}) }) } }),
          "{\"l\": [1, [], {}]}" },
        { "umlauts and guillemets as UTF-8", juce::String::fromUTF8("Spur \xc2\xbb" "B\xc3\xa4ss\xc2\xab"),
          "\"Spur \xc2\xbb" "B\xc3\xa4ss\xc2\xab\"" },
        { "emoji as UTF-8", juce::String::fromUTF8("\xf0\x9f\x8e\xb5"), "\"\xf0\x9f\x8e\xb5\"" },
        { "quotes, backslash and line breaks escaped", juce::String("a\"b\\c\nd\re\tf"),
          "\"a\\\"b\\\\c\\nd\\re\\tf\"" },
        { "bell and other controls as \\u escapes, never \\a", juce::String("\a\x01\x1f\b\f"),
          "\"\\u0007\\u0001\\u001f\\b\\f\"" },
        { "integers", array({ 0, -5, (juce::int64) 1 << 40 }), "[0, -5, 1099511627776]" },
        { "doubles round-trip and stay doubles", array({ 0.5, 2.0, -0.1, 1.0e21 }), "[0.5, 2.0, -0.1, 1e+21]" },
        { "non-finite numbers become null", array({ std::numeric_limits<double>::quiet_NaN(),
                                                    std::numeric_limits<double>::infinity() }), "[null, null]" },
        { "void and undefined become null", array({ juce::var(), juce::var::undefined() }), "[null, null]" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bridge::toJson(c.value).toStdString(), std::string(c.expected));
    }
}

TEST(JsonWriter, multiLineFormIsIndentedWithCrLf)
{
    const auto value = object({ { "a", 1 }, { "b", array({ true, "x" }) }, { "c", object({}) } });
    // Line breaks are CR LF and each level adds two spaces. An empty object stays {} on its line
    // even in this form.
    EXPECT_EQ(bridge::toJson(value, false).toStdString(),
              "{\r\n  \"a\": 1,\r\n  \"b\": [\r\n    true,\r\n    \"x\"\r\n  ],\r\n  \"c\": {}\r\n}");
}

TEST(JsonParser, refusesWhatCouldHurtAndKeepsWhatIsMeant)
{
    // Two limits are tested right at their edge: 64 levels of nesting and 4096 different property
    // names in the whole text. Names are counted once however often they occur, so 20000 objects
    // with the same two names pass, while 4097 objects with one fresh name each do not. The very
    // deep texts must come back as an ordinary refusal and not exhaust the stack.
    const struct { const char* name; std::string text; bool accepted; } cases[] = {
        { "64 levels", std::string(64, '[') + std::string(64, ']'), true },
        { "65 levels", std::string(65, '[') + std::string(65, ']'), false },
        { "a million brackets", std::string(1000000, '['), false },
        { "deep objects", [] { std::string s; for (int i = 0; i < 100000; ++i) s += "{\"a\":"; return s; }(), false },
        { "deep nesting hidden behind a quote trick", "[-\" , " + std::string(100000, '['), false },
        // Every new property name costs an insertion into JUCE's global string pool: a
        // tokenless 4 MiB line of fresh names held the plug-in's server for minutes.
        { "one object of 4096 members", members(1, 4096), true },
        { "one object of 4097 members", members(1, 4097), false },
        { "4097 different names over many objects", members(4097, 1), false },
        { "the same few names in thousands of objects", members(20000, 2, false), true },
        { "single-quoted strings", "['x']", false },
        { "trailing text", "{\"a\": 1} x", false },
        { "empty text", "", false },
        { "empty property name", "{\"\": 1}", false },
        { "raw control character in a string", "[\"a\tb\"]", false },
        { "invalid escape", "[\"\\a\"]", false },
        { "leading zero", "[01]", false },
        { "scalar at the top", "42", true },
        { "null at the top", "null", true },
        { "white space around", " \r\n{\"a\": [1, 2.5e3, -0, true, false, null]}\t ", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts as a number, so that isVoid() below proves that a refusal cleared the result and
        // did not merely leave it untouched.
        juce::var result = 1;
        juce::String error;
        EXPECT_EQ(bridge::parseJson(juce::String::fromUTF8(c.text.data(), (int) c.text.size()), result, &error), c.accepted);
        if (! c.accepted)
        {
            EXPECT_TRUE(result.isVoid());
            EXPECT_TRUE(error.contains("error:")) << error;
        }
    }
}

TEST(JsonParser, valuesComeBackWithTheirTypesAndCharacters)
{
    const auto v = parsed("{\"z\": 1, \"a\": 3000000000, \"d\": 0.25, \"s\": \"\\u00e4\\ud83c\\udfb5\\n\", "
                          "\"lone\": \"\\ud800x\", \"nul\": \"a\\u0000b\", \"raw\": \"\xc3\xbc\", \"a2\": [1]}");
    auto* o = v.getDynamicObject();
    ASSERT_NE(o, nullptr);

    EXPECT_EQ(o->getProperties().getName(0).toString(), "z"); // order as written
    EXPECT_TRUE(v["z"].isInt());
    EXPECT_TRUE(v["a"].isInt64());
    EXPECT_EQ((juce::int64) v["a"], 3000000000LL);
    EXPECT_TRUE(v["d"].isDouble());
    EXPECT_EQ(v["s"].toString(), juce::String::fromUTF8("\xc3\xa4\xf0\x9f\x8e\xb5\n"));
    EXPECT_EQ(v["lone"].toString(), juce::String::fromUTF8("\xef\xbf\xbdx"));
    EXPECT_EQ(v["nul"].toString(), juce::String::fromUTF8("a\xef\xbf\xbd" "b"));
    EXPECT_EQ(v["raw"].toString(), juce::String::fromUTF8("\xc3\xbc"));

    // Beyond a double: null, so that the field's own fallback applies.
    const auto extremes = parsed("[1e400, -1e400, 1e-400, 123456789012345678901234567890, 1E99999999999]");
    EXPECT_EQ(bridge::toJson(extremes), "[null, null, 0.0, 1.2345678901234568e+29, null]");
    EXPECT_TRUE(extremes[0].isVoid());
}

TEST(JsonParser, readsBackEverythingTheWriterWrites)
{
    const auto original = object({ { "text", juce::String::fromUTF8("\"\\\n\a \xc3\xb6\xf0\x9f\x8e\xb5") },
                                   { "numbers", array({ 1, -2.5, (juce::int64) 1 << 50, 1.0e-7 }) },
                                   { "nested", object({ { "b", false }, { "n", juce::var() } }) } });

    for (bool oneLine : { true, false })
    {
        const auto back = parsed(bridge::toJson(original, oneLine).toStdString());
        // Both sides are written in the one-line form, so the comparison covers types, values and
        // the order of members whichever form was parsed.
        EXPECT_EQ(bridge::toJson(back, true), bridge::toJson(original, true));
    }
}

TEST(JsonParser, aKeyNameBudgetAdmitsNamesUpToItsLimitAndThoseItKnowsForEver)
{
    bridge::KeyNameBudget budget(3, 1000);
    juce::var v;
    juce::String error;
    EXPECT_TRUE(bridge::parseJson(R"({"a": 1, "b": {"a": 2, "c": 3}})", v, &error, &budget)) << error;
    EXPECT_FALSE(bridge::parseJson(R"({"a": 1, "d": 2})", v, &error, &budget));
    EXPECT_TRUE(error.endsWith(bridge::keyBudgetSpent)) << error;
    EXPECT_TRUE(v.isVoid());
    EXPECT_TRUE(bridge::parseJson(R"({"c": [{"b": 1}]})", v, &error, &budget)) << error;

    bridge::KeyNameBudget bytes(100, 8);
    EXPECT_TRUE(bridge::parseJson(R"({"abcd": 1, "efgh": 2})", v, nullptr, &bytes));
    EXPECT_FALSE(bridge::parseJson(R"({"i": 1})", v, nullptr, &bytes));
}

TEST(NumberText, ReadsDecimalNumbersAndNothingThatIsNoFiniteDouble)
{
    struct Case { const char* text; std::optional<double> whole, leading; };
    const Case cases[] = {
        { "-3.25", -3.25, -3.25 },
        { " 1e-05 ", 1e-05, 1e-05 },
        { "+2", 2.0, 2.0 },
        { ".5", 0.5, 0.5 },
        { "1E99999999999", std::nullopt, std::nullopt },   // found by the fuzzers
        { "-1e999", std::nullopt, std::nullopt },
        { "1e-99999999999", 0.0, 0.0 },                    // too small: 0
        { "12abc", std::nullopt, 12.0 },
        { "inf", std::nullopt, std::nullopt },
        { "nan", std::nullopt, std::nullopt },
        { "0x1p3", std::nullopt, 0.0 },
        { "+-1", std::nullopt, std::nullopt },
        { "", std::nullopt, std::nullopt },
        { "e5", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(bridge::readNumber(std::string_view(c.text)), c.whole) << c.text;
        EXPECT_EQ(bridge::readLeadingNumber(c.text), c.leading) << c.text;
    }
}

TEST(RawStringMember, FindsTheTopLevelStringWithoutParsingAndRefusesEverythingElse)
{
    // The search takes a "token" member at the top level alone: one inside a nested object or
    // within a string value is passed over. Names are compared as written, so the escaped spelling
    // of "token" is no match. The value also stays raw, as in "a\"b", which returns with its
    // backslash. A text that is broken, does not start with an object or goes on after its end
    // gives no result.
    const struct { std::string text; const char* expected; } cases[] = {
        { R"({"token": "abc", "methode": "x"})", "abc" },
        { R"(  {"a": {"token": "inner", "b": [1, "]}", {}]}, "c": -1.5e3, "d": true, "token":"outer"})", "outer" },
        { R"({"s": "q\"token\": \"fake", "token": "real"})", "real" },
        { R"({"token": "a\"b"})", "a\\\"b" },
        { R"({"token": ""})", "" },
        { R"({"token": 42})", nullptr },
        { R"({"tok\u0065n": "abc"})", nullptr },
        { R"({"tokens": "abc"})", nullptr },
        { R"(["token", "abc"])", nullptr },
        { R"({"a": [[[[[[[[)" + std::string(100000, '[') + R"(, "token": "abc"})", nullptr },
        { R"({"a": 1} {"token": "abc"})", nullptr },
        { R"({"token": "abc)", nullptr },
        { "hallo", nullptr },
        { "", nullptr },
    };

    for (const auto& c : cases)
    {
        // Cut to 80 characters because one of the texts is more than 100000 long.
        SCOPED_TRACE(c.text.substr(0, 80));
        const char* value = nullptr;
        size_t bytes = 0;
        const bool found = bridge::findRawStringMember(c.text.data(), c.text.size(), "token", value, bytes);
        // A mismatch ends the test here, since value and bytes are meaningful just when something
        // was found.
        ASSERT_EQ(found, c.expected != nullptr);
        if (found)
            EXPECT_EQ(std::string(value, bytes), c.expected);
    }
}
