#include "ProcessorFixture.h"

#include "bridge_common/LineFraming.h"

#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <string>

using glimtest::loadState;
using glimtest::ProcessorTest;
using glimtest::saveState;

namespace
{
    // Skips the 8-byte header, a four-byte mark and a four-byte length, and leaves out the closing
    // zero byte, hence 9 in all. The block must be at least that long.
    juce::String xmlText(const juce::MemoryBlock& block)
    {
        return juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8, (int) block.getSize() - 9);
    }

    // A block in the stored format around any bytes, valid UTF-8 or not.
    juce::MemoryBlock blockOfBytes(const std::string& bytes)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out(block, false);
        out.write("VC2!", 4);
        // The length counts the text alone, without header or closing zero. JUCE writes it with
        // the low byte first.
        out.writeInt((int) bytes.size());
        out.write(bytes.data(), bytes.size());
        out.writeByte(0);
        // The stream grows the block in larger steps than it needs. Flushing trims it to the bytes
        // written, so the size is right when the block is returned.
        out.flush();
        return block;
    }

    juce::MemoryBlock blockOf(const juce::String& text) { return blockOfBytes(text.toStdString()); }

    std::string repeated(const std::string& piece, int times)
    {
        std::string result;
        for (int i = 0; i < times; ++i)
            result += piece;
        return result;
    }

    // Under the sanitizers everything runs several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double kSlowBuildFactor = 10.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    constexpr double kSlowBuildFactor = 10.0;
#else
    constexpr double kSlowBuildFactor = 1.0;
#endif
#else
    constexpr double kSlowBuildFactor = 1.0;
#endif

    // Every parameter's normalised value, in host order.
    std::vector<float> snapshot(GlimmerhainProcessor& p)
    {
        std::vector<float> values;
        for (auto* parameter : p.getParameters())
            values.push_back(parameter->getValue());
        return values;
    }
}

TEST_F(ProcessorTest, ARoundTripRestoresEveryParameterTheOrderAndTheBridgeSwitches)
{
    // A value off every default, snapped to each parameter's grid.
    for (auto* parameter : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        ASSERT_NE(ranged, nullptr);
        // Normalised values lie between 0 and 1, so choosing the far side leaves at least 0.3 to
        // the default before snapping. A switch that is off by default gets 0.8 and turns on.
        const float plain = ranged->convertFrom0to1(parameter->getDefaultValue() < 0.5f ? 0.8f : 0.2f);
        processor->setParam(ranged->paramID, plain);
    }
    // This order is not its own inverse: slot 0 holds 4, but 0 stands in slot 3. Storing the slot
    // of each index instead of the index in each slot would therefore show up.
    processor->setOrder({ 4, 2, 8, 0, 1, 3, 5, 7, 6 });
    processor->apvts.state.setProperty("ai_bridge", true, nullptr);
    processor->apvts.state.setProperty("ai_confirm", false, nullptr);

    const auto saved = snapshot(*processor);
    const auto block = saveState(*processor);

    auto restored = std::make_unique<GlimmerhainProcessor>();
    loadState(*restored, block);

    EXPECT_EQ(snapshot(*restored), saved);
    for (size_t s = 0; s < 9; ++s)
        EXPECT_EQ(restored->order[s].load(), processor->order[s].load());
    // The environment variable can influence this answer, so when it is set the check passes
    // whatever was restored.
    EXPECT_TRUE(restored->isBridgeWanted() || std::getenv("GLIMMERHAIN_KI_BRUECKE") != nullptr);
    EXPECT_FALSE(restored->isBridgeConfirm());

    // What was restored saves to the same block.
    EXPECT_EQ(saveState(*restored), block);
}

TEST_F(ProcessorTest, TheStateBlockIsSingleLineXmlInTheFrameworkFormat)
{
    // The default order is saved without an attribute, so another order is needed for the text
    // check below.
    processor->setOrder({ 8, 7, 6, 5, 4, 3, 2, 1, 0 });
    const auto block = saveState(*processor);
    const auto* bytes = static_cast<const unsigned char*>(block.getData());

    // An ASSERT, because the lines below index into the header and would read past a shorter
    // block.
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    // Put together byte by byte, the length comes out the same whatever the byte order of the
    // machine.
    const juce::uint32 length = (juce::uint32) bytes[4] | ((juce::uint32) bytes[5] << 8)
                                | ((juce::uint32) bytes[6] << 16) | ((juce::uint32) bytes[7] << 24);
    EXPECT_EQ(length, block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);

    const auto text = xmlText(block);
    EXPECT_FALSE(text.containsChar('\n'));
    EXPECT_FALSE(text.containsChar('\r'));
    // A blank follows the declaration where multi-line output would break the line.
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <GLIMMERHAIN")) << text.substring(0, 80);
    EXPECT_TRUE(text.contains("order=\"8 7 6 5 4 3 2 1 0\""));
    EXPECT_TRUE(text.contains("<PARAM id=\"in_gain\""));

    auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    // An exact count: adding a child to the saved state, or removing one, means changing this
    // number.
    EXPECT_EQ(xml->getNumChildElements(), 196);
}

TEST_F(ProcessorTest, BrokenForeignOrTruncatedStatesChangeNothing)
{
    set("in_gain", 6.0f);
    // Both the gain and the order are off their defaults, so falling back to defaults is noticed
    // as well as taking over foreign values.
    processor->setOrder({ 1, 0, 2, 3, 4, 5, 6, 7, 8 });
    const auto before = saveState(*processor);

    auto good = saveState(*processor);
    auto wrongMagic = good;
    static_cast<char*>(wrongMagic.getData())[0] = 'X';
    auto zeroLength = good;
    // Bytes 4 to 7 hold the length. Four bytes of 0xFF below make it -1 when read as a signed
    // integer.
    std::memset(static_cast<char*>(zeroLength.getData()) + 4, 0, 4);
    auto hugeLength = good;
    std::memset(static_cast<char*>(hugeLength.getData()) + 4, 0xFF, 4);
    // A third of the bytes, with a header that still promises them all. The next block is the
    // header alone, with no text.
    juce::MemoryBlock truncated(good.getData(), good.getSize() / 3);
    juce::MemoryBlock tiny(good.getData(), 8);
    juce::MemoryBlock garbage(4096);
    // A formula instead of random numbers gives the same bytes on each run, starting with 13 and
    // 252, so the mark at the front does not match.
    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char) ((i * 7919u + 13u) & 0xFF);

    // Refusal has to be complete. Several texts carry a reversed order or a gain of -3, which
    // would show in the saved block if any of it were taken over. The repeated tags aim at depth:
    // the parser calls itself for each open element, so the nesting must be noticed before parsing
    // starts, even where end tags are hidden in places the parser does not count. A document type
    // declaration is enough for refusal, even a harmless one.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "wrong magic", wrongMagic },
        { "length 0", zeroLength },
        { "negative length", hugeLength },
        { "truncated", truncated },
        { "eight bytes", tiny },
        { "garbage", garbage },
        { "not xml", blockOf("das ist kein XML") },
        { "other plug-in", blockOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OTHERPLUGIN order=\"8 7 6 5 4 3 2 1 0\"/>") },
        { "nested far too deep", blockOf("<GLIMMERHAIN>" + juce::String::repeatedString("<a>", 200000)) },
        { "nesting hidden behind comments", blockOf("<GLIMMERHAIN>" + juce::String::repeatedString("<a x=\"/>\"><!-- </a> -->", 100000)) },
        // The parser reads a stray quote inside a tag as text and goes on nesting.
        { "stray quote before deep nesting", blockOf("<GLIMMERHAIN><a '>" + repeated("<a>", 200000)) },
        // Both read as a quote by the parser, which decodes the overlong UTF-8 form.
        { "quote in overlong UTF-8", blockOfBytes("<GLIMMERHAIN><a x=\"\xC0\xA2>" + repeated("<a>", 200000)) },
        // The parser looks for a comment's or an instruction's end only after its opener.
        { "end tags in a comment opened by <!-->", blockOf("<GLIMMERHAIN>" + repeated("<a><!--></a>-->", 100000)) },
        { "end tags in an instruction opened by <?>", blockOf("<GLIMMERHAIN>" + repeated("<a><?></a>?>", 100000)) },
        // Text after an instruction inside an element: the parser never returns.
        { "instruction before text", blockOf("<GLIMMERHAIN order=\"8 7 6 5 4 3 2 1 0\"><?glim?>a</GLIMMERHAIN>") },
        // A lead byte without its continuation: JUCE's text pointers step past the text's end.
        { "UTF-8 cut off at the end", blockOfBytes("<GLIMMERHAIN order=\"8 7 6 5 4 3 2 1 0\">a\xF0") },
        // An unknown entity runs to the next ";", so the end tag inside it is not one.
        { "end tags hidden in an entity", blockOf("<GLIMMERHAIN>" + repeated("<a x=\"&z\"></a>;\">", 100000)) },
        { "self-referencing entity", blockOf("<?xml version=\"1.0\"?><!DOCTYPE GLIMMERHAIN [<!ENTITY a \"&&a;\">]>"
                                             "<GLIMMERHAIN order=\"&a;\"><PARAM id=\"in_gain\" value=\"-3\"/></GLIMMERHAIN>") },
        { "harmless DTD", blockOf("<?xml version=\"1.0\"?><!DOCTYPE GLIMMERHAIN><GLIMMERHAIN order=\"8 7 6 5 4 3 2 1 0\">"
                                  "<PARAM id=\"in_gain\" value=\"-3\"/></GLIMMERHAIN>") },
    };

    // The processor is not reset between cases, because each must leave it as it was. One that
    // gets through can therefore make the cases after it fail too.
    for (const auto& [what, block] : cases)
    {
        loadState(*processor, block);
        EXPECT_EQ(saveState(*processor), before) << what;
    }
    processor->setStateInformation(nullptr, 0);
    EXPECT_EQ(saveState(*processor), before);
    EXPECT_NEAR(value("in_gain"), 6.0f, 1e-5f);
}

TEST_F(ProcessorTest, ALowerCaseRootTagIsAcceptedAndSavedInUpperCaseAgain)
{
    auto donor = std::make_unique<GlimmerhainProcessor>();
    donor->setParam("max_ceiling", -4.0f);
    // Replaces the name in the opening and closing tags alike, so the text stays well-formed. The
    // donor's ceiling then proves that the content was read and not just tolerated.
    auto text = xmlText(saveState(*donor)).replace("GLIMMERHAIN", "glimmerhain");

    loadState(*processor, blockOf(text));

    EXPECT_NEAR(value("max_ceiling"), -4.0f, 1e-5f);
    // The tree in memory takes the upper-case type as well, so the next save needs no special
    // handling.
    EXPECT_EQ(processor->apvts.state.getType().toString(), "GLIMMERHAIN");
    EXPECT_TRUE(xmlText(saveState(*processor)).contains("<GLIMMERHAIN"));
}

TEST_F(ProcessorTest, TheRestoredOrderIsTheSavedOneOrTheIdentityWhenNoneWasSaved)
{
    const juce::String header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    struct Case { const char* what; const char* attribute; std::array<int, 9> expected; };
    // Neither the identity nor the reversed order, so the three outcomes can be told apart: order
    // restored, order reset, order kept.
    const std::array<int, 9> current { 2, 1, 0, 3, 4, 5, 6, 7, 8 };
    // A missing attribute is a valid way of saying the default order, so it resets, while a
    // malformed one keeps what is playing. The last case is 2 to the power of 32, which becomes 0
    // when cut to 32 bits. The list would then look like a proper identity, but the current order
    // is expected.
    const Case cases[] = {
        { "reversed", " order=\"8 7 6 5 4 3 2 1 0\"", { 8, 7, 6, 5, 4, 3, 2, 1, 0 } },
        { "saved with the default order", "", { 0, 1, 2, 3, 4, 5, 6, 7, 8 } },
        { "trailing blank", " order=\"8 7 6 5 4 3 2 1 0 \"", current },
        { "repeated index", " order=\"8 8 6 5 4 3 2 1 0\"", current },
        { "eight tokens", " order=\"8 7 6 5 4 3 2 1\"", current },
        { "words", " order=\"a b c d e f g h i\"", current },
        { "number beyond int", " order=\"4294967296 1 2 3 4 5 6 7 8\"", current },
    };

    for (const auto& c : cases)
    {
        // Set anew for each case, since the one before may have changed the order.
        processor->setOrder(current);
        loadState(*processor, blockOf(header + "<GLIMMERHAIN" + c.attribute + "/>"));
        EXPECT_EQ(currentOrder(), c.expected) << c.what;

        // The state tree always describes the order that plays.
        auto again = std::make_unique<GlimmerhainProcessor>();
        // Starts from yet another order, so a match can only come from the block. For the identity
        // that block has no order attribute, and the reset has to happen here again.
        again->setOrder({ 5, 6, 7, 8, 0, 1, 2, 3, 4 });
        loadState(*again, saveState(*processor));
        for (size_t s = 0; s < 9; ++s)
            EXPECT_EQ(again->order[s].load(), c.expected[s]) << c.what;
    }
}

TEST_F(ProcessorTest, ParameterChildrenRestoreLikeTheFrameworkPromises)
{
    set("out_gain", 5.0f);
    set("max_ceiling", -2.0f);
    // The ceiling was -2 before, so the -1 expected below is a real reset and not a kept value.
    // The child with an unknown id must not disturb its neighbours.
    const juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <GLIMMERHAIN>"
                              "<PARAM id=\"in_gain\" value=\"40\"/>"
                              "<PARAM id=\"max_ceiling\"/>"
                              "<PARAM id=\"ast_tone\" value=\"6\"/>"
                              "<PARAM id=\"gibt_es_nicht\" value=\"1\"/>"
                              "</GLIMMERHAIN>";
    loadState(*processor, blockOf(text));

    EXPECT_NEAR(value("in_gain"), 24.0f, 1e-5f);      // limited to its range
    EXPECT_NEAR(value("max_ceiling"), -1.0f, 1e-5f);  // no value: the default
    EXPECT_NEAR(value("ast_tone"), 6.0f, 1e-5f);      // not automatable, still stored
    EXPECT_NEAR(value("out_gain"), 5.0f, 1e-5f);      // no child: keeps its value
}

TEST_F(ProcessorTest, NumbersAStoredStateCannotHoldNeverReachTheAudio)
{
    // Without an expected value the parameter falls back to its default.
    struct Case { const char* id; const char* text; std::optional<float> expected; };
    const Case cases[] = {
        { "in_gain", "nan", std::nullopt },
        { "max_ceiling", "NaN", std::nullopt },
        { "eq_b1_freq", "nan", std::nullopt },
        { "dither", "nan", std::nullopt },
        { "compare", "nan", std::nullopt },
        { "dyn_bands", "-nan", std::nullopt },
        // No number, or none a double holds: JUCE's reader would overflow on the exponent.
        { "max_gain", "inf", std::nullopt },
        { "bass_gain", "-1e999", std::nullopt },
        { "exc_mix", "1E99999999999", std::nullopt },
        { "dyn_mix", "3dB", std::nullopt },
        { "out_gain", "1e300", 24.0f },      // beyond the range: its limit
    };

    juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <GLIMMERHAIN>";
    for (const auto& c : cases)
    {
        set(c.id, 2.0f);
        text << "<PARAM id=\"" << c.id << "\" value=\"" << c.text << "\"/>";
    }
    loadState(*processor, blockOf(text + "</GLIMMERHAIN>"));

    for (const auto& c : cases)
    {
        auto* parameter = processor->apvts.getParameter(c.id);
        const float expected = c.expected ? *c.expected : parameter->convertFrom0to1(parameter->getDefaultValue());
        EXPECT_EQ(value(c.id), expected) << c.id << " = " << c.text;
    }

    processor->prepareToPlay(48000.0, 512);
    auto audio = glimtest::makeMusic(4800);
    glimtest::processInBlocks(*processor, audio, 512);
    EXPECT_TRUE(glimtest::allFinite(audio));
    EXPECT_GT(audio.getMagnitude(0, 4800), 0.01f);
}

TEST_F(ProcessorTest, AStateOfOrdinaryDepthWithCommentsIsStillRead)
{
    // Character references as the framework writes them (line feeds in file lists, quotes in
    // the curve's JSON, umlauts), and single quotes as other writers use them.
    const juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <!-- gespeichert --> <GLIMMERHAIN order=\"8 7 6 5 4 3 2 1 0\">"
                              "<!-- <a><a><a> --><PARAM id=\"in_gain\" value=\"-3\"/>"
                              "<MATCH refName='a&quot;b&#10;c&amp;&#xE4;&LT;&apos;'><![CDATA[<b><b>]]></MATCH></GLIMMERHAIN>";
    loadState(*processor, blockOf(text));
    EXPECT_NEAR(value("in_gain"), -3.0f, 1e-5f);
    EXPECT_EQ(currentOrder(), (std::array<int, 9> { 8, 7, 6, 5, 4, 3, 2, 1, 0 }));
    EXPECT_EQ(processor->matchRefName, juce::String::fromUTF8("a\"b\nc&\xC3\xA4<'"));
}

// A full state as a user's session holds it: parameters off their defaults, an order, the
// Match-EQ reference and an active curve.
class FullStateTest : public ProcessorTest
{
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        set("in_gain", -4.5f);
        set("max_ceiling", -2.0f);
        set("dither", 1.0f);
        processor->setOrder({ 8, 7, 6, 5, 4, 3, 2, 1, 0 });
        {
            const juce::ScopedLock sl(processor->matchLock);
            processor->matchRefValid = true;
            processor->matchRefName = "Referenz.wav";
            processor->matchRefLufs = -9.5f;
            processor->matchRefSpectrum.fill(-20.0f);
        }
        processor->storeMatchState();
        targets::Curve curve;
        curve.name = "Hausklang";
        curve.curveDb[3] = 2.5f;
        processor->setActiveCurve(curve);
        text = xmlText(saveState(*processor)).toStdString();
    }

    // Restores the bytes into a fresh processor and tells whether all of the session came back.
    void expectEverythingBut(const std::string& bytes, const char* what, const char* lostName = nullptr)
    {
        auto fresh = std::make_unique<GlimmerhainProcessor>();
        glimtest::loadState(*fresh, blockOfBytes(bytes));
        for (auto* parameter : processor->getParameters())
            EXPECT_EQ(fresh->getParameters()[parameter->getParameterIndex()]->getValue(), parameter->getValue())
                << what << ": " << dynamic_cast<juce::RangedAudioParameter*>(parameter)->paramID;
        for (size_t slot = 0; slot < 9; ++slot)
            EXPECT_EQ(fresh->order[slot].load(), 8 - (int) slot) << what;
        EXPECT_TRUE(fresh->matchRefValid) << what;
        EXPECT_FLOAT_EQ(fresh->matchRefLufs, -9.5f) << what;
        EXPECT_FLOAT_EQ(fresh->matchRefSpectrum[30], -20.0f) << what;
        targets::Curve curve;
        EXPECT_TRUE(fresh->getActiveCurve(curve)) << what;
        EXPECT_FLOAT_EQ(curve.curveDb[3], 2.5f) << what;
        if (lostName != nullptr)
            EXPECT_EQ(fresh->matchRefName, juce::String::fromUTF8(lostName)) << what;
    }

    std::string text;
};

TEST_F(FullStateTest, OneBadByteCostsAtMostTheValueItSitsIn)
{
    const auto at = text.find("Referenz.wav");
    ASSERT_NE(at, std::string::npos);
    const auto withByte = [&](const std::string& bytes) { return std::string(text).replace(at + 3, 1, bytes); };

    // The parser reads each of them; only the name they sit in changes.
    struct Case { const char* what; std::string bytes; const char* name; };
    const Case cases[] = {
        { "0xFF", "\xFF", "Ref\xEF\xBF\xBDrenz.wav" },
        { "cut UTF-8 sequence", "\xC3", "Ref\xEF\xBF\xBDrenz.wav" },
        { "overlong UTF-8", "\xC0\xAE", "Ref\xEF\xBF\xBD\xEF\xBF\xBDrenz.wav" },
        { "control byte", "\x01", "Ref\xEF\xBF\xBDrenz.wav" },
        { "zero byte", std::string(1, '\0'), "Ref\xEF\xBF\xBDrenz.wav" },
        { "valid umlaut", "\xC3\xA4", "Ref\xC3\xA4renz.wav" },
        // References the parser reads its own way: an unknown entity gives its name, a
        // reference to no character gives U+FFFD.
        { "unknown entity", "&x;", "Refxrenz.wav" },
        { "reference to no character", "&#x110000;", "Ref\xEF\xBF\xBDrenz.wav" },
        { "reference beyond int", "&#99999999999;", "Ref\xEF\xBF\xBDrenz.wav" },
    };
    for (const auto& c : cases)
        expectEverythingBut(withByte(c.bytes), c.what, c.name);

    // Blanks the parser takes between attributes.
    auto blanks = text;
    for (size_t i = blanks.find(" refValid"); i != std::string::npos; i = blanks.find(" refValid", i + 1))
        blanks[i] = '\v';
    expectEverythingBut(blanks, "vertical tab between attributes", "Referenz.wav");
}

TEST_F(FullStateTest, EveryCorruptionJucesParserReadsIsRestoredNotRefusedWhole)
{
    // 1,000 single bytes changed at random behind the root's tag: each state JUCE's parser
    // reads must restore, which shows in the order on the root.
    const auto rootEnd = text.find("<PARAM");
    ASSERT_NE(rootEnd, std::string::npos);

    std::mt19937 random(21);
    int parsed = 0, refused = 0;
    auto restorer = std::make_unique<GlimmerhainProcessor>();
    for (int i = 0; i < 1000; ++i)
    {
        auto bytes = text;
        const auto at = std::uniform_int_distribution<size_t>(rootEnd, bytes.size() - 1)(random);
        bytes[at] = (char) std::uniform_int_distribution<int>(0, 255)(random);
        // As the parser reads it with each malformed byte as U+FFFD: read raw, the parser takes
        // such a byte for some other character, a quote or an ampersand even.
        const auto xml = juce::parseXML(bridge::decodeUtf8Lossy(bytes.data(), bytes.size()));
        if (xml == nullptr || ! xml->hasTagName("GLIMMERHAIN"))
            continue;

        ++parsed;
        restorer->setOrder({ 0, 1, 2, 3, 4, 5, 6, 7, 8 });
        glimtest::loadState(*restorer, blockOfBytes(bytes));
        if (restorer->order[0].load() != 8)
        {
            ++refused;
            ADD_FAILURE() << "refused whole: byte " << at << " set to " << (int) (unsigned char) bytes[at] << " in " << text.substr(at - 40, 80);
        }
    }
    std::cout << parsed << " of 1000 corrupted states parse, " << refused << " of them refused whole\n";
    EXPECT_GT(parsed, 500);
}

TEST_F(FullStateTest, OnlyWhatTheStoredFormatKnowsIsKeptSoSavingStaysQuick)
{
    // 100,000 unknown attributes on the root and on a PARAM child, and unknown children.
    std::string junk;
    for (int i = 0; i < 100000; ++i)
        junk += " x" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    auto bloated = text;
    bloated.insert(bloated.find("<GLIMMERHAIN") + 12, junk);
    const auto param = bloated.find("<PARAM ");
    bloated.insert(param + 6, junk);
    bloated.insert(param, "<FREMD a=\"1\"/><MATCH2 refValid=\"0\"/>");

    auto fresh = std::make_unique<GlimmerhainProcessor>();
    const auto block = blockOfBytes(bloated);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    fresh->setStateInformation(block.getData(), (int) block.getSize());
    const auto restored = juce::Time::getMillisecondCounterHiRes();
    juce::MemoryBlock saved;
    fresh->getStateInformation(saved);
    const auto savedAt = juce::Time::getMillisecondCounterHiRes();

    std::cout << "100,000 unknown attributes: restore " << restored - started << " ms, save " << savedAt - restored << " ms\n";
    // Both took seconds while the attributes stayed in the tree (a walk over all of them for
    // every property written); the bound is generous for the sanitizer builds.
    EXPECT_LT(restored - started, 100.0 * kSlowBuildFactor);
    EXPECT_LT(savedAt - restored, 100.0 * kSlowBuildFactor);

    EXPECT_EQ(xmlText(saved), xmlText(saveState(*processor)));
    expectEverythingBut(bloated, "bloated", "Referenz.wav");
}

TEST_F(ProcessorTest, WhatARestoreSavesRestoresToTheSameAgain)
{
    // Values off their range or their steps: each save writes what plays.
    const juce::String text = "<GLIMMERHAIN ai_bridge=\"7\" ai_confirm=\"true\">"
                              "<PARAM id=\"compare\" value=\"2\"/><PARAM id=\"dither\" value=\"0.6\"/>"
                              "<PARAM id=\"in_gain\" value=\"40\"/><PARAM id=\"gibt_es_nicht\" value=\"1e3\"/>"
                              "<MATCH refLufs=\"1E99999999999\" refValid=\"1\"/>"
                              "<REFPLAYER auswahl=\"99999999999\" schleife_von=\"nan\" schleife_bis=\"2.5\"/></GLIMMERHAIN>";
    // Restored into the same processor, as a host does on undo, and into a new one.
    for (const bool fresh : { false, true })
    {
        SCOPED_TRACE(fresh ? "new processor" : "same processor");
        loadState(*processor, blockOf(text));
        const auto first = saveState(*processor);
        EXPECT_EQ(value("compare"), 1.0f);
        EXPECT_FLOAT_EQ(processor->matchRefLufs, -14.0f);
        EXPECT_TRUE(processor->isBridgeWanted());

        auto other = std::make_unique<GlimmerhainProcessor>();
        auto& again = fresh ? *other : *processor;
        loadState(again, first);
        EXPECT_EQ(xmlText(saveState(again)), xmlText(first));
    }
}
