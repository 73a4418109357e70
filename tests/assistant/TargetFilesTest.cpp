// Curve files: the JSON form, the tolerant reader, the folder listing, safe writes, file names.
#include "assistant/TargetCurve.h"
#include "bridge_common/BridgeCommon.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    class CurveFiles : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The real curve folder, removed but not created: a test that writes nothing starts
            // without one, and save has to make it.
            folder = targets::curveFolder();
            folder.deleteRecursively();
        }

        void TearDown() override { folder.deleteRecursively(); }

        void write(const juce::String& fileName, const juce::String& text)
        {
            folder.createDirectory();
            // The arguments ask for UTF-8 without a byte-order mark and with line ends left as
            // given, so the file holds exactly the text of the test.
            ASSERT_TRUE(folder.getChildFile(fileName).replaceWithText(text, false, false, nullptr));
        }

        juce::File folder;
    };

    targets::Song song(const char* name, float level, float lufs)
    {
        targets::Song s;
        s.name = juce::String::fromUTF8(name);
        s.path = "/musik/" + s.name + ".flac";
        // All values are multiples of 0.125, which a float holds exactly. Band 0 at level -20 is
        // -19.875, a true tie when rounded to hundredths.
        for (int i = 0; i < 31; ++i)
            s.thirdsDb[i] = level - 0.25f * (float) i + 0.125f;
        s.thirdsDb[30] = -140.0f;
        s.lufs = lufs;
        s.lra = 5.5f;
        s.truePeak = -0.7f;
        s.crest = 9.25f;
        s.sideToMid[0] = -18.125f;
        s.sideToMid[1] = -12.0f;
        s.sideToMid[2] = -9.5f;
        return s;
    }

    targets::Curve learnedCurve()
    {
        targets::Curve c;
        // The dot has to change in the file name, while the dash and the umlaut test that other
        // characters survive as UTF-8.
        c.name = juce::String::fromUTF8("Mein Mix 2.0 – Tür");
        c.songs = { song("Erster", -20.0f, -9.0f), song("Zweiter", -26.0f, -10.5f) };
        // Switched off before recompute, so the curve rests on the first and third song: two
        // songs, with a loudness median of (-9 - 8) / 2 = -8.5.
        c.songs[1].used = false;
        c.songs.push_back(song("Dritter", -30.0f, -8.0f));
        c.recompute();
        return c;
    }

    // Expects an object. The names come in the order in which they were added, which for parsed
    // text is the order in the file.
    juce::StringArray keysOf(const juce::var& object)
    {
        juce::StringArray keys;
        for (const auto& p : object.getDynamicObject()->getProperties())
            keys.add(p.name.toString());
        return keys;
    }

    void expectSameSongs(const targets::Curve& got, const targets::Curve& sent)
    {
        ASSERT_EQ(got.songs.size(), sent.songs.size());
        for (size_t i = 0; i < sent.songs.size(); ++i)
        {
            const auto& a = got.songs[i];
            const auto& b = sent.songs[i];
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(a.path, b.path);
            // Arrays are stored to hundredths, so the original is rounded the same way before
            // comparing. The single figures are stored in full and must match exactly.
            for (int k = 0; k < 31; ++k)
                EXPECT_FLOAT_EQ(a.thirdsDb[k], std::round(b.thirdsDb[k] * 100.0f) / 100.0f) << "band " << k;
            EXPECT_EQ(a.lufs, b.lufs);
            EXPECT_EQ(a.lra, b.lra);
            EXPECT_EQ(a.truePeak, b.truePeak);
            EXPECT_EQ(a.crest, b.crest);
            for (int k = 0; k < 3; ++k)
                EXPECT_FLOAT_EQ(a.sideToMid[k], std::round(b.sideToMid[k] * 100.0f) / 100.0f);
            EXPECT_EQ(a.used, b.used);
        }
    }
}

TEST_F(CurveFiles, SavedFileHasTheKeyOrderLineEndsAndRoundingAndReadsBack)
{
    const auto sent = learnedCurve();
    ASSERT_TRUE(targets::save(sent));

    const auto file = folder.getChildFile(juce::String::fromUTF8("Mein Mix 2_0 – Tür.json"));
    // Loads raw bytes because reading the file as text would drop a byte-order mark and hide it
    // from the check below.
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    const auto text = juce::String::fromUTF8((const char*) bytes.getData(), (int) bytes.getSize());

    EXPECT_NE((unsigned char) text.toRawUTF8()[0], 0xef) << "no byte-order mark";
    EXPECT_TRUE(text.endsWith("\r\n"));
    EXPECT_GT(text.retainCharacters("\n").length(), 100) << "one member per line";
    EXPECT_EQ(text.retainCharacters("\n").length(), text.retainCharacters("\r").length());
    // With the pairs removed, a carriage return that remains stood alone. Together with the equal
    // counts above this also rules out a lone line feed.
    EXPECT_FALSE(text.contains("\n\n") || text.replace("\r\n", "").containsChar('\r'));

    juce::var json;
    ASSERT_TRUE(bridge::parseJson(text, json));
    EXPECT_EQ(keysOf(json).joinIntoString(","),
              "format,name,terzen_hz,kurve_db,streuung_db,lufs,lra,true_peak,crest,seite_zu_mitte,songs");
    EXPECT_EQ(keysOf(json["songs"][0]).joinIntoString(","),
              "name,pfad,terzen_db,lufs,lra,true_peak,crest,seite_zu_mitte,verwenden");
    // Asks for an integer, so a 1 written as 1.0 would fail even though its value is equal.
    EXPECT_TRUE(json["format"].isInt());
    EXPECT_EQ((int) json["format"], 1);

    // Centres rounded to whole hertz: 1000 x 2^((i - 17) / 3), so band 0 at 19.69 Hz becomes 20
    // and band 30 becomes 20159.
    const int centres[31] { 20, 25, 31, 39, 50, 63, 79, 99, 125, 157, 198, 250, 315, 397, 500, 630, 794,
                            1000, 1260, 1587, 2000, 2520, 3175, 4000, 5040, 6350, 8000, 10079, 12699, 16000, 20159 };
    ASSERT_EQ(json["terzen_hz"].size(), 31);
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ((int) json["terzen_hz"][i], centres[i]) << "band " << i;

    // Arrays to hundredths, half away from zero; scalars unrounded.
    EXPECT_DOUBLE_EQ((double) json["songs"][0]["terzen_db"][0], (double) -19.88f);    // -19.875
    // Another tie, from -18.125. The expected value passes through float because the rounded
    // number is a float before it is written.
    EXPECT_DOUBLE_EQ((double) json["songs"][0]["seite_zu_mitte"][0], (double) -18.13f);
    EXPECT_DOUBLE_EQ((double) json["songs"][0]["crest"], 9.25);
    EXPECT_DOUBLE_EQ((double) json["lufs"], (double) sent.lufs);
    EXPECT_EQ(json["songs"][1]["verwenden"], juce::var(false));
    EXPECT_EQ(json["name"].toString(), sent.name);

    targets::Curve got;
    ASSERT_TRUE(targets::load(sent.name, got));
    EXPECT_EQ(got.name, sent.name);
    expectSameSongs(got, sent);
    // Not stored under a key of its own in this file; it follows from the three songs, one of
    // which is switched off.
    EXPECT_EQ(got.songCount, 2);
    EXPECT_NEAR(got.lufs, -8.5f, 1e-6);
    // A band and its song's mid mean can each move by up to 0.005 dB through rounding, so the
    // difference between them may move by 0.01.
    EXPECT_NEAR(got.curveDb[3], sent.curveDb[3], 0.011);
}

TEST_F(CurveFiles, FiguresComeFromTheSongsWhenThereAreSongs)
{
    const auto sent = learnedCurve();
    auto json = sent.toVar();
    // Contradicts the song tables on purpose. The reader has to ignore these figures and work them
    // out again, which is why the expected values below are those of the untouched curve.
    json.getDynamicObject()->setProperty("kurve_db", juce::Array<juce::var> { 30, 30, 30 });
    json.getDynamicObject()->setProperty("lufs", 5.0);
    json.getDynamicObject()->setProperty("songs_anzahl", 17);

    const auto got = targets::Curve::fromVar(json);
    expectSameSongs(got, sent);
    EXPECT_EQ(got.songCount, 2);
    EXPECT_NEAR(got.lufs, -8.5f, 1e-6);
    EXPECT_NEAR(got.curveDb[0], sent.curveDb[0], 0.011);
}

TEST(CurveReader, ToleratesMissingWrongAndExtraKeys)
{
    struct Case
    {
        const char* what;
        const char* json;
        const char* name;
        int songs;
        int count;
        float lufs;
        float band0, band1, band30;   // curveDb without songs, song 0's thirdsDb with songs
        float songLufs;
        bool songUsed;
    };

    const Case cases[] = {
        { "not an object", "[1, 2]", "", 0, 0, -11, 0, 0, 0, 0, true },
        { "stored figures, numbers as text", R"({"name": "A", "songs": [], "kurve_db": [1.5, "2"], "lufs": "-9.5", "songs_anzahl": 4})",
          "A", 0, 4, -9.5f, 1.5f, 2, 0, 0, true },
        { "songs not an array, wrong types", R"({"name": 5, "songs": {"a": 1}, "kurve_db": {"x": 1}, "lufs": [1], "songs_anzahl": "x"})",
          "", 0, 0, 0, 0, 0, 0, 0, true },
        { "extra keys, no songs_anzahl", R"({"name": "B", "extra": {"deep": [1]}, "true_peak": -3})",
          "B", 0, 0, -11, 0, 0, 0, 0, true },
        { "short band array, song defaults", R"({"name": "C", "songs": [{"terzen_db": [-20, -21]}]})",
          "C", 1, 1, -70, -20, -21, 0, -70, true },
        { "long band array, song switched off", R"({"name": "D", "songs": [{"terzen_db": [)"
          "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,99"
          R"(], "lufs": -7, "verwenden": false}]})", "D", 1, 0, -11, 0, 1, 30, -7, false },
        { "a song that is not an object", R"({"name": "E", "songs": [7]})", "E", 1, 1, -70, 0, 0, 0, -70, true },
        // Numbers no double holds, as text and as JSON numbers, read as 0; JUCE's reader
        // overflowed on the exponent.
        { "numbers beyond any double", R"({"name": "F", "lufs": "1E99999999999", "kurve_db": [1e999, "-1E99999999999"],)"
          R"( "songs_anzahl": 1e400})", "F", 0, 0, 0, 0, 0, 0, 0, true },
        { "flags as text", R"({"name": "G", "songs": [{"verwenden": "-2147483648"}, {"verwenden": "0.5"}]})",
          "G", 2, 1, -70, 0, 0, 0, -70, true },
    };

    for (const auto& c : cases)
    {
        juce::var json;
        ASSERT_TRUE(bridge::parseJson(c.json, json)) << c.what;
        const auto curve = targets::Curve::fromVar(json);

        EXPECT_EQ(curve.name, c.name) << c.what;
        ASSERT_EQ((int) curve.songs.size(), c.songs) << c.what;
        EXPECT_EQ(curve.songCount, c.count) << c.what;
        EXPECT_FLOAT_EQ(curve.lufs, c.lufs) << c.what;
        const float* bands = c.songs > 0 ? curve.songs[0].thirdsDb : curve.curveDb;
        EXPECT_FLOAT_EQ(bands[0], c.band0) << c.what;
        EXPECT_FLOAT_EQ(bands[1], c.band1) << c.what;
        EXPECT_FLOAT_EQ(bands[30], c.band30) << c.what;
        if (c.songs > 0)
        {
            EXPECT_FLOAT_EQ(curve.songs[0].lufs, c.songLufs) << c.what;
            EXPECT_EQ(curve.songs[0].used, c.songUsed) << c.what;
            EXPECT_FLOAT_EQ(curve.songs[0].truePeak, -120.0f) << c.what;
        }
        else
        {
            EXPECT_FLOAT_EQ(curve.truePeak, juce::String(c.json).contains("-3") ? -3.0f : -1.0f) << c.what;
        }
    }
}

TEST_F(CurveFiles, ListingSkipsWhatIsNotACurveFileWithoutHanging)
{
    // File names and stored names differ throughout, so the listing has to take the name from
    // inside each file.
    write("kurve10.json", R"({"name": "Kurve 10"})");
    write("kurve2.json", R"({"name": "Kurve 2", "songs": []})");
    write("andere.json", R"({"name": "kurve 3"})");
    // The same name as in kurve2.json. The listing keeps both and does not merge them.
    write("doppelt.json", R"({"name": "Kurve 2"})");
    write("garbage.json", "this is not JSON");
    write("truncated.json", R"({"name": "Abgeschnitten", "songs": [{"name": )");
    write("nameless.json", R"({"songs": []})");
    write(".json", R"({"name": ""})");
    write("not-a-curve.txt", R"({"name": "Text"})");
    // Well-formed but nested 100000 levels deep, enough to exhaust the stack of a parser that
    // recurses without a limit.
    write("deep.json", "{\"name\": \"Tief\", \"x\": " + juce::String::repeatedString("[", 100000)
                           + juce::String::repeatedString("]", 100000) + "}");
    // Valid JSON with a proper name, refused for its size of over 5 MiB alone.
    write("huge.json", "{\"name\": \"Riesig\", \"x\": \"" + juce::String::repeatedString("a", 5 * 1024 * 1024) + "\"}");
    ASSERT_EQ(::mkfifo(folder.getChildFile("fifo").getFullPathName().toRawUTF8(), 0600), 0);
    // The link hides the pipe behind a .json name. The reader has to look at what the link points
    // to before opening it, because opening a pipe without a writer would block.
    ASSERT_TRUE(folder.getChildFile("fifo").createSymbolicLink(folder.getChildFile("pipe.json"), true));
    // A folder with a fitting name is no curve file, and the curve inside it must not be found
    // either, since the listing stays on one level.
    ASSERT_TRUE(folder.getChildFile("ordner.json").createDirectory());
    write("ordner.json/innen.json", R"({"name": "Unterordner"})");

    // Sorted without regard to case and with numbers by value, so 2 comes before 10.
    EXPECT_EQ(targets::savedNames().joinIntoString("|"), "Kurve 2|Kurve 2|kurve 3|Kurve 10");

    targets::Curve curve;
    const auto untouched = juce::String::fromUTF8("unberührt");
    curve.name = untouched;
    // Every failing load has to leave the passed curve as it was, which the marker name shows
    // afterwards.
    for (const char* name : { "garbage", "truncated", "nameless", "deep", "huge", "pipe", "ordner", "fehlt" })
        EXPECT_FALSE(targets::load(name, curve)) << name;
    EXPECT_EQ(curve.name, untouched);

    // Loading goes by file name, while the curve takes the name stored inside the file.
    ASSERT_TRUE(targets::load("kurve10", curve));
    EXPECT_EQ(curve.name, "Kurve 10");
}

TEST_F(CurveFiles, MissingFolderListsNothing)
{
    EXPECT_TRUE(targets::savedNames().isEmpty());
}

TEST_F(CurveFiles, FailedWriteLeavesTheOldFileWhole)
{
    auto curve = learnedCurve();
    curve.name = "Rock";
    write("Rock.json", R"({"name": "Rock", "lufs": -9})");
    const auto file = folder.getChildFile("Rock.json");
    const auto before = file.loadFileAsString();

    // A full disk: no write may grow a file past 1000 bytes.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Going past the size limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write simply fails with an error, as it would on a full disk.
    rlimit oldLimit {};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    rlimit tiny = oldLimit;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
    // without special rights.
    tiny.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // Keeps the outcome for later. The limit holds for the whole process, so it is lifted again
    // before anything is checked or reported.
    const bool saved = targets::save(curve);
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    // The old text can only survive if the new one is completed elsewhere before it takes the
    // file's place.
    EXPECT_EQ(file.loadFileAsString(), before);
    // Counted once without hidden files and once with them, because a leftover temporary file
    // might be a hidden one.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1) << "no temp file left";

    // A name longer than a file name may be in bytes.
    curve.name = juce::String::repeatedString(juce::String::fromUTF8("ü"), 140);
    EXPECT_FALSE(targets::save(curve));
    EXPECT_EQ(file.loadFileAsString(), before);
}

TEST_F(CurveFiles, FileNamesAndNewNamesThatTakeNoOtherCurvesFile)
{
    // Dots become underscores, so the only dot left is the one before the extension, and
    // characters that are not allowed vanish. That turns ../x into __x.json, which stays inside
    // the curve folder.
    const std::pair<const char*, const char*> fileNames[] = {
        { "Mein Mix 2.0", "Mein Mix 2_0.json" },
        { "a.b", "a_b.json" },
        { "", ".json" },
        { "a/b:c?\"*", "abc.json" },
        { "../x", "__x.json" },
    };
    for (auto [name, file] : fileNames)
        EXPECT_EQ(targets::fileNameFor(juce::String::fromUTF8(name)), juce::String::fromUTF8(file)) << name;
    // The cut applies to the name before the five characters of the extension are added.
    EXPECT_EQ(targets::fileNameFor(juce::String::repeatedString("x", 200)).length(), 128 + 5);

    for (const char* name : { "a_b", "Rock", "Rock 2" })
    {
        targets::Curve c;
        c.name = name;
        // These three files occupy the names that the proposals below have to avoid.
        ASSERT_TRUE(targets::save(c));
    }
    write("kaputt.json", "kein JSON");

    // Proposals are trimmed first. For rock both Rock and Rock 2 are taken, so the number goes up
    // to 3. For a.b the stored names differ, but both would end up in a_b.json, so the file name
    // has to be compared as well.
    const std::pair<const char*, const char*> newNames[] = {
        { "a.b", "a.b 2" },                 // a_b.json holds another curve
        { "  rock ", "rock 3" },            // equal names, ignoring case
        { " \t ", "Meine Zielkurve" },
        { "kaputt", "kaputt 2" },           // a file we cannot read is not overwritten either
        { "Jazz", "Jazz" },
    };
    for (auto [base, expected] : newNames)
        EXPECT_EQ(targets::newCurveName(base), expected) << base;
    // A proposed name is cut to 40 characters, well below the limit for file names.
    EXPECT_EQ(targets::newCurveName(juce::String::repeatedString("n", 50)), juce::String::repeatedString("n", 40));
}
