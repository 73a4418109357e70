// The stored "MATCH" and "REFPLAYER" children: a round trip, a restore whose songs are partly
// gone, the control timer keeping "REFPLAYER" current, and children that are garbage.
#include "ProcessorFixture.h"
#include "SongFiles.h"
#include "processor/MatchEqState.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace
{
// Polls pendingLoads until it is zero or below. Songs are counted there while they load, so a test
// calls this before it reads the paths or ticks the timer: a tick during loading leaves the stored
// list as it was.
bool waitForLoads(GlimmerhainProcessor& p)
{
    return glimtest::waitUntil([&] { return p.referencePlayer.pendingLoads.load() <= 0; });
}

juce::MemoryBlock stateOf(GlimmerhainProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// A state block from XML text, in the framework's layout.
juce::MemoryBlock blockFrom(const juce::String& xmlText)
{
    juce::MemoryBlock block;
    // The text must be well-formed XML, since the parsed element is dereferenced to write the
    // block.
    const auto xml = juce::parseXML(xmlText);
    EXPECT_NE(xml, nullptr);
    juce::AudioProcessor::copyXmlToBinary(*xml, block);
    return block;
}

// GoogleTest builds a new fixture for each test, so each test has its own processor and its own
// folder, and a song deleted in one cannot be missing in another.
class ReferenceState : public glimtest::ProcessorTest
{
protected:
    glimtest::TempFolder temp;

    // Writes a WAV file into the test's folder and returns its path. A failed write is recorded as
    // a test failure, but the path still comes back.
    juce::File song(const juce::String& name, float level)
    {
        const auto file = temp.dir.getChildFile(name);
        EXPECT_TRUE(glimtest::writeSong(glimtest::SongFormat::wav, file, glimtest::sineSong(48000.0, 48000, 0, 440.0, 440.0, level), 48000.0));
        return file;
    }

    // Songs a, b and c loaded in that order, b selected with the given loop, and the state written.
    std::array<juce::File, 3> threeSongsWithTheSecondSelected(double loopFrom, double loopTo)
    {
        const std::array<juce::File, 3> files { song("a.wav", 0.5f), song("b.wav", 0.2f), song("c.wav", 0.1f) };
        for (const auto& f : files)
            processor->referencePlayer.load(f);
        EXPECT_TRUE(waitForLoads(*processor));
        // The choice goes by path, not by index. Loading leaves the last song selected, here index
        // 2, so without this call the saved selection would be "c".
        EXPECT_TRUE(processor->referencePlayer.restoreSelection(files[1].getFullPathName(), loopFrom, loopTo));
        // The tick copies the player's list, selection and loop into "REFPLAYER". It has to follow
        // the wait, as a tick with loads pending would skip that.
        processor->timerCallback();
        return files;
    }

    // A missing child gives an invalid tree, whose properties read as "" and 0. An empty "dateien"
    // therefore does not show that the child exists, while an "auswahl" of -1 does.
    juce::ValueTree child(const char* tag) const { return processor->apvts.state.getChildWithName(tag); }

    // Uses a new processor, so whatever the caller finds in it came from the block. The order
    // matters: the block starts the loads, the wait lets them end, and the tick then brings
    // "REFPLAYER" up to date.
    std::unique_ptr<GlimmerhainProcessor> restoredFrom(const juce::MemoryBlock& block)
    {
        auto other = std::make_unique<GlimmerhainProcessor>();
        other->setStateInformation(block.getData(), (int) block.getSize());
        EXPECT_TRUE(waitForLoads(*other));
        other->timerCallback();
        return other;
    }
};
} // namespace

TEST(MatchStateText, spectraAreTwoDecimalNumbersAndReadBackAsTheyWereStored)
{
    std::array<float, 31> values {};
    EXPECT_EQ(arrayToText(values), juce::String::repeatedString("0.00 ", 30) + "0.00");
    values.fill(-140.0f);
    values[3] = 2.345f;
    values[4] = -0.001f;
    const auto text = arrayToText(values);
    EXPECT_TRUE(text.startsWith("-140.00 -140.00 -140.00 2.35 -0.00 -140.00")) << text;

    struct Case { juce::String text; std::vector<std::pair<int, float>> expected; };
    const Case cases[] = {
        { "1 2 3", { { 0, 1.0f }, { 1, 2.0f }, { 2, 3.0f }, { 3, 0.0f } } },
        { "1  3", { { 0, 1.0f }, { 1, 0.0f }, { 2, 3.0f } } },                // two blanks: an empty token
        { "-140.00 12abc x 7", { { 0, -140.0f }, { 1, 12.0f }, { 2, 0.0f }, { 3, 7.0f } } },
        { "nan inf -1e999 1e30 5", { { 0, 0.0f }, { 1, 0.0f }, { 2, 0.0f }, { 3, 0.0f }, { 4, 5.0f } } },
        { juce::String::repeatedString("1 ", 31) + "9", { { 30, 1.0f } } },   // the 32nd is ignored
    };
    for (const auto& c : cases)
    {
        const auto read = textToArray(c.text);
        for (const auto& [band, value] : c.expected)
            EXPECT_EQ(read[(size_t) band], value) << c.text << ", band " << band;
    }
    EXPECT_EQ(textToArray(text)[3], 2.35f);
    EXPECT_EQ(textToArray(juce::String::repeatedString("9", 1 << 20))[0], 0.0f); // no number that large
}

TEST_F(ReferenceState, aRoundTripKeepsTheMatchDataAndTheSongsWithTheirSelectionAndLoop)
{
    {
        // matchLock guards the match fields, here and where the restored ones are read below. The
        // inner scope gives it up before the state is stored and the songs are waited for.
        const juce::ScopedLock sl(processor->matchLock);
        for (int i = 0; i < 31; ++i)
        {
            // Steps of 0.333 do not fit two decimals: band 1 is -20.333 and is stored as -20.33,
            // an error of 0.003. The steps of 0.25 in the other spectrum are stored without loss.
            processor->matchRefSpectrum[(size_t) i] = -20.0f - 0.333f * (float) i;
            processor->matchSrcSpectrum[(size_t) i] = -25.0f + 0.25f * (float) i;
        }
        processor->matchRefValid = true;
        processor->matchSrcValid = true;
        // The umlaut shows that a name outside ASCII survives the way through XML and back.
        processor->matchRefName = juce::String::fromUTF8("Überall.wav");
        processor->matchRefLufs = -9.5f;
    }
    // Puts the fields into the "MATCH" child, which must be current before the block is taken.
    processor->storeMatchState();

    auto& player = processor->referencePlayer;
    const auto [a, b, c] = threeSongsWithTheSecondSelected(0.25, 0.75);
    // Paths stand in load order with a line feed between them and none after the last. "auswahl"
    // is the zero-based index into this list.
    EXPECT_EQ(child("REFPLAYER").getProperty("dateien").toString(),
              a.getFullPathName() + "\n" + b.getFullPathName() + "\n" + c.getFullPathName());
    EXPECT_EQ((int) child("REFPLAYER").getProperty("auswahl"), 1);

    const auto other = restoredFrom(stateOf(*processor));
    EXPECT_EQ(other->referencePlayer.getPaths(), player.getPaths());
    EXPECT_EQ(other->referencePlayer.selected.load(), 1);
    EXPECT_EQ(other->referencePlayer.loopStart.load(), 0.25);
    EXPECT_EQ(other->referencePlayer.loopEnd.load(), 0.75);
    // After the tick that follows the loads, no selection is left waiting, which reads as -1.
    EXPECT_EQ((int) other->apvts.state.getChildWithName("REFPLAYER").getProperty("ausstehend"), -1);

    const juce::ScopedLock sl(other->matchLock);
    EXPECT_TRUE(other->matchRefValid);
    EXPECT_TRUE(other->matchSrcValid);
    EXPECT_EQ(other->matchRefName, juce::String::fromUTF8("Überall.wav"));
    EXPECT_EQ(other->matchRefLufs, -9.5f);
    for (int i = 0; i < 31; ++i)
    {
        // Rounding to two decimals moves a value by at most half of the last place, 0.005.
        EXPECT_NEAR(other->matchRefSpectrum[(size_t) i], -20.0f - 0.333f * (float) i, 0.005f);
        EXPECT_NEAR(other->matchSrcSpectrum[(size_t) i], -25.0f + 0.25f * (float) i, 0.005f);
    }
}

TEST_F(ReferenceState, aRestoreWhoseFirstSongIsGoneSelectsTheSavedSongByItsPath)
{
    // The state is saved with all three files in place and "b" at index 1. The two restores below
    // use that same block and differ only in which files still exist.
    const auto [a, b, c] = threeSongsWithTheSecondSelected(0.0, 0.0);
    const auto saved = stateOf(*processor);

    // The first song is gone: "b" is now the first of two, and it is the one selected.
    ASSERT_TRUE(a.deleteFile());
    const auto other = restoredFrom(saved);
    // Only the songs that can still be loaded are listed, so "b" moves from index 1 to 0. Taking
    // the saved index as it stands would select "c".
    EXPECT_EQ(other->referencePlayer.getPaths(), juce::StringArray(b.getFullPathName(), c.getFullPathName()));
    EXPECT_EQ(other->referencePlayer.selected.load(), 0);
    EXPECT_EQ(other->referencePlayer.positionSamples, 0.0);

    // The selected song itself gone: the last loaded stays selected, nothing else is chosen.
    ASSERT_TRUE(b.deleteFile());
    const auto third = restoredFrom(saved);
    // The saved path now matches no loaded song, and index 0 is "c", selected by its own loading.
    EXPECT_EQ(third->referencePlayer.getPaths(), juce::StringArray(c.getFullPathName()));
    EXPECT_EQ(third->referencePlayer.selected.load(), 0);
    // A selection whose song is missing is dropped as well, so it cannot take effect on a song
    // loaded later.
    EXPECT_EQ((int) third->apvts.state.getChildWithName("REFPLAYER").getProperty("ausstehend"), -1);
}

TEST_F(ReferenceState, aStoredListLoadsEachSongOnceAndNoMoreSongsThanThePlayerHolds)
{
    std::vector<juce::File> songs;
    for (int k = 0; k < 6; ++k)
        songs.push_back(song("s" + juce::String(k) + ".wav", 0.1f));
    juce::StringArray lines;
    for (int i = 0; i < 10000; ++i)
        lines.add(songs[0].getFullPathName());
    for (int k = 1; k < 6; ++k)
        lines.add(songs[(size_t) k].getFullPathName());
    lines.add(songs[1].getFullPathName());

    juce::ValueTree state("GLIMMERHAIN");
    juce::ValueTree ref("REFPLAYER");
    ref.setProperty("dateien", lines.joinIntoString("\n"), nullptr);
    state.appendChild(ref, nullptr);
    const auto block = blockFrom(state.toXmlString());
    processor->setStateInformation(block.getData(), (int) block.getSize());
    EXPECT_LE(processor->referencePlayer.pendingLoads.load(), 4); // what was queued, at most

    ASSERT_TRUE(waitForLoads(*processor));
    juce::StringArray expected;
    for (int k = 2; k < 6; ++k)
        expected.add(songs[(size_t) k].getFullPathName());
    EXPECT_EQ(processor->referencePlayer.getPaths(), expected);
}

TEST_F(ReferenceState, everySongPlaysAtTheDeviceRateWhateverTheOrderOfRestoreLoadAndPrepare)
{
    const auto restored = temp.dir.getChildFile("restored.wav");
    const auto byHand = temp.dir.getChildFile("by-hand.wav");
    ASSERT_TRUE(glimtest::writeSong(glimtest::SongFormat::wav, restored, glimtest::sineSong(44100.0, 4 * 44100, 0, 1000.0, 1000.0, 0.5f), 44100.0));
    ASSERT_TRUE(glimtest::writeSong(glimtest::SongFormat::wav, byHand, glimtest::sineSong(48000.0, 4 * 48000, 0, 1000.0, 1000.0, 0.5f), 48000.0));
    juce::ValueTree state("GLIMMERHAIN");
    juce::ValueTree ref("REFPLAYER");
    ref.setProperty("dateien", restored.getFullPathName(), nullptr);
    ref.setProperty("auswahl", 0, nullptr);
    state.appendChild(ref, nullptr);
    const auto block = blockFrom(state.toXmlString());

    // Each song selected in turn, played through the processor at the rate it was prepared for.
    const auto expectEverySongAt1kHz = [&](double rate, const std::string& order) {
        ASSERT_TRUE(waitForLoads(*processor));
        processor->timerCallback();
        auto& player = processor->referencePlayer;
        ASSERT_EQ(player.getPaths().size(), 2) << order;
        for (int i = 0; i < 2; ++i)
        {
            {
                const juce::SpinLock::ScopedLockType sl(player.lock);
                player.selected = i;
                player.positionSamples = 0.0;
                EXPECT_EQ(player.tracks[(size_t) i]->sampleRate, rate) << order;
            }
            player.publish();
            juce::AudioBuffer<float> out(2, (int) (0.5 * rate));
            out.clear();
            glimtest::processInBlocks(*processor, out, 512);
            const int from = (int) (0.1 * rate);
            EXPECT_NEAR(glimtest::frequency(out.getReadPointer(0, from), out.getNumSamples() - from, rate), 1000.0, 1.0)
                << order << ", " << player.getPaths()[i] << " at " << rate << " Hz";
        }
    };

    // R restores the state, L loads a song by hand, P prepares at 44.1 kHz; then 48 kHz and back.
    for (const std::string order : { "RLP", "RPL", "LRP", "LPR", "PRL", "PLR" })
    {
        processor = std::make_unique<GlimmerhainProcessor>();
        setNeutral();
        for (const auto& [id, v] : { std::pair { "ref_listen", 1.0f }, { "match_level", 0.0f }, { "ref_follow", 0.0f }, { "ref_lock", 0.0f } })
            set(id, v);
        for (const char step : order)
        {
            if (step == 'R')
                processor->setStateInformation(block.getData(), (int) block.getSize());
            else if (step == 'L')
                processor->referencePlayer.load(byHand);
            else
                processor->prepareToPlay(44100.0, 512);
        }
        expectEverySongAt1kHz(44100.0, order);
        processor->prepareToPlay(48000.0, 512);
        expectEverySongAt1kHz(48000.0, order + " then 48 kHz");
        processor->prepareToPlay(44100.0, 512);
        expectEverySongAt1kHz(44100.0, order + " then 48 kHz and back");
    }
}

TEST_F(ReferenceState, theTimerRewritesTheSongListWhenItChangesButNotWhileASongLoads)
{
    // With no song at all, the first tick still creates the child, with an empty list and -1 for
    // no selection.
    processor->timerCallback();
    EXPECT_EQ(child("REFPLAYER").getProperty("dateien").toString(), "");
    EXPECT_EQ((int) child("REFPLAYER").getProperty("auswahl"), -1);

    auto& player = processor->referencePlayer;
    const auto a = song("a.wav", 0.5f), b = song("b.wav", 0.2f);
    player.load(a);
    player.load(b);
    ASSERT_TRUE(waitForLoads(*processor));
    processor->timerCallback();
    EXPECT_EQ((int) child("REFPLAYER").getProperty("auswahl"), 1);

    // Both values are set directly, without a real load, so that the tick meets a changed
    // selection and a pending load together. While songs load the player holds just part of its
    // list, and a rewrite would store that part. The index therefore stays 1 until the counter is
    // back at 0, and the next tick writes 0.
    player.selected = 0;
    player.pendingLoads = 1; // as while a song loads
    processor->timerCallback();
    EXPECT_EQ((int) child("REFPLAYER").getProperty("auswahl"), 1);
    player.pendingLoads = 0;
    processor->timerCallback();
    EXPECT_EQ((int) child("REFPLAYER").getProperty("auswahl"), 0);
}

TEST_F(ReferenceState, garbageInTheChildrenChangesNothingElseAndCrashesNothing)
{
    set("out_gain", -3.0f);
    // A named pipe passes for a song by its name, but opening one to read blocks until a writer
    // appears. It has to be turned away for what it is, or the load would never end.
    const auto fifo = temp.dir.getChildFile("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);

    juce::MemoryOutputStream junk;
    // Gives 199 bytes: capital letters with a line feed at each multiple of 13, so the list starts
    // with lines of twelve letters that name no file.
    for (int i = 1; i < 200; ++i)
        junk.writeByte((char) (i % 13 == 0 ? '\n' : 'A' + i % 26));
    // Further entries are a relative path, a folder, the pipe, a device that never ends, empty
    // lines and a lone carriage return. None of them may become a song.
    const auto files = junk.toString() + "\nrelative/song.wav\n" + temp.dir.getFullPathName() + "\n"
                       + fifo.getFullPathName() + "\n/dev/zero\n\n\r\n";

    juce::ValueTree state("GLIMMERHAIN");
    juce::ValueTree ref("REFPLAYER");
    ref.setProperty("dateien", files, nullptr);
    // "drei" converts to the integer 0, which would be a valid index if a song had loaded. With no
    // songs the selection must still end as -1.
    ref.setProperty("auswahl", "drei", nullptr);
    ref.setProperty("schleife_von", "nan", nullptr);
    state.appendChild(ref, nullptr);
    juce::ValueTree match("MATCH");
    match.setProperty("refValid", "vielleicht", nullptr);
    // The properties are read one by one: these four tokens all become 0, while the readable "12
    // 13" beside them still arrives, with 13 in band 1.
    match.setProperty("ref", "nan inf 1e999 -", nullptr);
    match.setProperty("src", "12 13", nullptr);
    match.setProperty("refLufs", "inf", nullptr);
    state.appendChild(match, nullptr);
    state.appendChild(juce::ValueTree("MATCH"), nullptr); // a second, empty one

    // Going through XML text turns the properties into strings with their line feeds escaped, as
    // in a block that a host hands back.
    const auto block = blockFrom(state.toXmlString());
    processor->setStateInformation(block.getData(), (int) block.getSize());
    ASSERT_TRUE(waitForLoads(*processor));
    // More than one tick, so that anything left over from the restore has a chance to act before
    // the checks.
    for (int tick = 0; tick < 3; ++tick)
        processor->timerCallback();

    EXPECT_EQ(value("out_gain"), -3.0f);
    EXPECT_TRUE(processor->referencePlayer.getPaths().isEmpty());
    EXPECT_EQ(processor->referencePlayer.selected.load(), -1);
    {
        const juce::ScopedLock sl(processor->matchLock);
        EXPECT_FALSE(processor->matchRefValid);
        // An infinite loudness is replaced by -14. The reference also counts as not valid, and the
        // curve below stays at 0 throughout.
        EXPECT_EQ(processor->matchRefLufs, -14.0f);
        for (const float v : processor->matchRefSpectrum)
            EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(processor->matchSrcSpectrum[1], 13.0f);
    }
    for (size_t i = 0; i < processor->matchCurveDb.size(); ++i)
        EXPECT_EQ(processor->matchCurveDb[i].load(), 0.0f);

    // The children are written again, whole, from what the objects hold.
    EXPECT_EQ(child("REFPLAYER").getProperty("dateien").toString(), "");
    EXPECT_EQ((int) child("REFPLAYER").getProperty("auswahl"), -1);

    // A block cut short anywhere is refused or read as far as it goes: never a crash.
    const auto full = blockFrom(state.toXmlString());
    // The header still states the full length while fewer bytes are there. Starting at 9 leaves at
    // least one byte of text after the 8-byte header, and the step of 37 puts the cuts at varied
    // places in tags, names and values.
    for (size_t cut = 9; cut < full.getSize(); cut += 37)
        processor->setStateInformation(full.getData(), (int) cut);
    ASSERT_TRUE(waitForLoads(*processor));
    processor->timerCallback();
    EXPECT_EQ(value("out_gain"), -3.0f);
}
