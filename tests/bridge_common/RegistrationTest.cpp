// Registration files: where they live, how they are written, which ones readers trust,
// and which ones the sweep may delete.

#include "LoopbackPeers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

using testpeers::deadPort;

namespace
{
// Builds registration files, good and bad, and checks what the bridge writes, which files it lists
// and which it deletes. Most of this goes through the real folder below HOME, which the fixture
// empties before its tests, so they start without entries. Files come either from
// writeRegistrationFile(), the regular way, or from writeRaw(), which can give them contents and
// modes that the regular way would not. The remaining tests cover the time stamp, the tokens and
// the question of which user listens on a port.
juce::var registration(const juce::String& id, int port, const juce::String& token, const juce::String& track = {})
{
    auto* o = new juce::DynamicObject();
    o->setProperty("protokoll", 1);
    o->setProperty("plugin", "Glimmerhain");
    o->setProperty("version", "1.0.1");
    o->setProperty("instanz", id);
    o->setProperty("port", port);
    o->setProperty("token", token);
    o->setProperty("spur", track);
    return juce::var(o);
}

// lstat() does not follow links, so a link would show its own mode. If the file is missing, st
// stays zeroed and the result is 0.
int modeOf(const juce::File& f)
{
    struct stat st {};
    ::lstat(f.getFullPathName().toRawUTF8(), &st);
    return (int) (st.st_mode & 07777);
}

void writeRaw(const juce::File& f, const juce::String& text, int mode = 0600)
{
    f.replaceWithText(text);
    ::chmod(f.getFullPathName().toRawUTF8(), (mode_t) mode);
}

// Gives its tests an empty, private registration folder. Whatever was in the folder below the
// current HOME is deleted before each of them.
struct Registration : ::testing::Test
{
    juce::File folder = bridge::registrationFolder();

    void SetUp() override
    {
        folder.deleteRecursively();
        ASSERT_TRUE(bridge::ensurePrivateFolder(folder));
    }

    std::vector<juce::String> listedIds()
    {
        std::vector<juce::String> ids;
        for (const auto& e : bridge::registeredInstances())
            ids.push_back(e.id);
        // The order in which a folder lists its files is not fixed, so the names are sorted before
        // a test compares them.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};
} // namespace

TEST(Folders, productAndRegistrationFolderLieBelowTheUsersConfigFolder)
{
    const auto home = juce::File(juce::String::fromUTF8(std::getenv("HOME")));
    EXPECT_EQ(bridge::productFolder(), home.getChildFile(".config/Varnel Soft/Glimmerhain"));
    EXPECT_EQ(bridge::registrationFolder(), home.getChildFile(".config/Varnel Soft/Glimmerhain/Bruecke"));
}

TEST_F(Registration, fileIsPrivateCompleteAndReadsBackUnchanged)
{
    ::chmod(folder.getFullPathName().toRawUTF8(), 0755);
    // Quotes and umlauts in the track name have to survive both the escaping on writing and the
    // decoding on reading.
    const auto track = juce::String::fromUTF8("Lead \"Vox\" \xc3\xa4\xc3\xb6\xc3\xbc");
    const auto token = bridge::makeToken();
    ASSERT_TRUE(bridge::writeRegistrationFile("3fa0c2d1", registration("3fa0c2d1", 4711, token, track)));

    const auto file = folder.getChildFile("3fa0c2d1.json");
    // The folder was opened to 0755 at the start, so 0700 here shows that writing the file also
    // tightened the folder.
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*tmp*"), 0); // no temp file left

    const auto text = file.loadFileAsString();
    // The file has the multi-line form with CR LF, including a line break after the closing brace.
    EXPECT_TRUE(text.startsWith("{\r\n  \"protokoll\": 1,\r\n"));
    EXPECT_TRUE(text.endsWith("}\r\n"));

    const auto entries = bridge::registeredInstances();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, "3fa0c2d1");
    EXPECT_EQ(entries[0].track, track);
    EXPECT_EQ(entries[0].token, token);
    EXPECT_EQ(entries[0].port, 4711);
    // registration() sets no process id, and a missing one reads as 0 without making the file
    // invalid.
    EXPECT_EQ(entries[0].pid, 0);
    EXPECT_EQ(entries[0].file, file);

    // A rewrite replaces the file as a whole.
    ASSERT_TRUE(bridge::writeRegistrationFile("3fa0c2d1", registration("3fa0c2d1", 4712, token)));
    EXPECT_EQ(bridge::registeredInstances().at(0).port, 4712);

    EXPECT_TRUE(bridge::deleteRegistrationFile("3fa0c2d1"));
    EXPECT_FALSE(file.exists());
}

TEST_F(Registration, writerRefusesNamesThatCouldLeaveTheFolder)
{
    // An id has to be eight lower-case hex digits. These fail by leaving the folder, by upper
    // case, by having seven digits and by being empty.
    for (const char* id : { "../../x1", "3FA0C2D1", "3fa0c2d", "" })
    {
        SCOPED_TRACE(id);
        EXPECT_FALSE(bridge::writeRegistrationFile(id, registration(id, 4711, "t")));
    }
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

TEST_F(Registration, readersTrustOnlyPlainPrivateWellFormedFiles)
{
    // The one accepted file, and the pattern for several refused ones. Replacing its id keeps the
    // contents in line with the file name, so that a refusal comes from the change under test.
    const auto good = bridge::toJson(registration("00000001", 4711, "tok"), false);
    writeRaw(folder.getChildFile("00000001.json"), good);

    // The rows break one rule at a time: a port outside 1 to 65535, an empty token, another
    // protocol number, contents that are no JSON object, write permission for group or others, an
    // oversized token and too deep nesting.
    const struct { const char* id; juce::String text; int mode; } refused[] = {
        { "00000002", bridge::toJson(registration("00000002", 0, "tok")), 0600 },
        { "00000003", bridge::toJson(registration("00000003", 70000, "tok")), 0600 },
        { "00000004", bridge::toJson(registration("00000004", 4711, "")), 0600 },
        { "00000005", good.replace("\"protokoll\": 1", "\"protokoll\": 2").replace("00000001", "00000005"), 0600 },
        { "00000006", "kein JSON", 0600 },
        { "00000007", "[1, 2]", 0600 },
        { "00000008", good.replace("00000001", "00000008"), 0620 },  // group-writable
        { "00000009", good.replace("00000001", "00000009"), 0602 },  // world-writable
        { "0000000a", good.replace("00000001", "0000000a").replace("\"tok\"", "\"" + juce::String::repeatedString("t", 70000) + "\""), 0600 },
        { "0000000b", std::string(100000, '[').c_str(), 0600 },
    };
    for (const auto& r : refused)
        writeRaw(folder.getChildFile(juce::String(r.id) + ".json"), r.text, r.mode);

    // A link to a good file elsewhere, and a FIFO that must not block the reader.
    const auto elsewhere = folder.getParentDirectory().getChildFile("elsewhere.json");
    // The target is well-formed, private and carries the id of the link's name, so being a link is
    // the sole reason to refuse it.
    writeRaw(elsewhere, good.replace("00000001", "0000000c"));
    ASSERT_EQ(::symlink(elsewhere.getFullPathName().toRawUTF8(),
                        folder.getChildFile("0000000c.json").getFullPathName().toRawUTF8()), 0);
    // Opening a FIFO for reading normally waits for a writer. There is none here, so a reader that
    // did this would hang in listedIds().
    ASSERT_EQ(::mkfifo(folder.getChildFile("0000000d.json").getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_EQ(listedIds(), std::vector<juce::String> { "00000001" });
}

TEST_F(Registration, fileOwnedBySomeoneElseIsIgnored)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";

    const auto file = folder.getChildFile("00000001.json");
    writeRaw(file, bridge::toJson(registration("00000001", 4711, "tok")));
    // Contents, name and mode stay good, and root could read the file anyway, so the owner is what
    // makes it ignored.
    ASSERT_EQ(::chown(file.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    EXPECT_TRUE(listedIds().empty());
}

TEST_F(Registration, sweepRemovesOnlyDeadInstanceFilesAndNothingElse)
{
    // Without a responder the instance accepts connections but does not answer. That is enough for
    // the sweep to count it as alive.
    testpeers::FakeInstance live(nullptr);
    const int dead = deadPort();

    bridge::writeRegistrationFile("0000aaaa", registration("0000aaaa", dead, "own"));       // our own old file
    bridge::writeRegistrationFile("0000bbbb", registration("0000bbbb", live.port(), "t1")); // live
    bridge::writeRegistrationFile("0000cccc", registration("0000cccc", dead, "t2"));        // dead
    writeRaw(folder.getChildFile("notizen.json"), bridge::toJson(registration("0000dddd", dead, "t3")));
    // Changes the protocol number from 1 to 2. In the one-line form ": 1," occurs nowhere else,
    // because the version is a quoted string and the port has more digits.
    writeRaw(folder.getChildFile("0000eeee.json"), bridge::toJson(registration("0000eeee", dead, "t4")).replace(": 1,", ": 2,"));
    writeRaw(folder.getChildFile("0000ffff.json"), "kaputt");

    // The result is the number of files removed. 0000aaaa also has a dead port, but it is spared
    // because its id is passed in; notizen.json is no valid registration name, and the last two
    // files cannot be read as registrations.
    EXPECT_EQ(bridge::sweepStaleRegistrations("0000aaaa"), 1);

    for (const char* kept : { "0000aaaa.json", "0000bbbb.json", "notizen.json", "0000eeee.json", "0000ffff.json" })
        EXPECT_TRUE(folder.getChildFile(kept).existsAsFile()) << kept;
    EXPECT_FALSE(folder.getChildFile("0000cccc.json").exists());
}

TEST_F(Registration, aWriteRemovesOnlyOurOwnTempFilesLeftOverForAMinute)
{
    // What writers killed before their rename left: complete, private, one with a token.
    const auto aged = [](const juce::File& f, int secondsAgo) {
        const auto when = juce::Time::getCurrentTime() - juce::RelativeTime::seconds(secondsAgo);
        f.setLastModificationTime(when);
    };
    struct Case { const char* name; int age; bool removed; };
    const Case cases[] = {
        { ".0000aaaa.json.tmp-0123456789ab", 120, true },
        { ".Rock.json.tmp-ba9876543210", 3600, true },
        { ".0000bbbb.json.tmp-0123456789ab", 5, false },      // a writer may be at work
        { ".0000cccc.json.tmp-0123456789AB", 120, false },    // not our naming
        { ".0000cccc.json.tmp-0123456789a", 120, false },
        { "0000dddd.json.tmp-0123456789ab", 120, false },
        { "notizen.txt", 120, false },
    };
    for (const auto& c : cases)
    {
        writeRaw(folder.getChildFile(c.name), bridge::toJson(registration("0000aaaa", 1, "geheim")));
        aged(folder.getChildFile(c.name), c.age);
    }
    ASSERT_EQ(::symlink("/etc/hostname", folder.getChildFile(".link.json.tmp-0123456789ab").getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE(bridge::writeRegistrationFile("0000eeee", registration("0000eeee", 1, "t")));

    for (const auto& c : cases)
        EXPECT_EQ(folder.getChildFile(c.name).exists(), ! c.removed) << c.name;
    EXPECT_TRUE(folder.getChildFile(".link.json.tmp-0123456789ab").isSymbolicLink());
    EXPECT_TRUE(folder.getChildFile("0000eeee.json").existsAsFile());
}

TEST_F(Registration, fileRewrittenSinceItWasReadIsNotDeleted)
{
    const int dead = deadPort();
    bridge::writeRegistrationFile("0000cccc", registration("0000cccc", dead, "old"));
    // A copy of what the file said at this moment. removeStaleRegistration() has to compare it
    // with the file again before deleting.
    const auto seen = bridge::registeredInstances().at(0);

    // The instance came back on a new port between our read and our probe.
    bridge::writeRegistrationFile("0000cccc", registration("0000cccc", dead + 1 > 65535 ? dead - 1 : dead + 1, "new"));
    EXPECT_FALSE(bridge::removeStaleRegistration(seen));
    EXPECT_TRUE(seen.file.existsAsFile());

    // Read afresh, the entry matches the file, and the file can go once its port turns out to be
    // dead.
    const auto current = bridge::registeredInstances().at(0);
    EXPECT_TRUE(bridge::removeStaleRegistration(current));
    EXPECT_FALSE(current.file.exists());
}

TEST(IsoTimestamp, endsInTheLocalOffsetOrZ)
{
    const auto* saved = std::getenv("TZ");
    // Copied, because the pointer from getenv() may no longer be valid after setenv() changes TZ.
    const std::string restore = saved != nullptr ? saved : "";

    // 2025-11-03 13:05:09.250 UTC
    const juce::Time moment((juce::int64) 1762175109250LL);

    // In a POSIX TZ string the sign is the opposite of the one in the time stamp: CET-1 lies one
    // hour ahead of UTC, and <-0330>3:30 lies behind it, so 13:05 becomes 09:35. The moment is in
    // November, so the summer time rule of the second zone does not apply. A zero offset is
    // written as Z.
    const struct { const char* tz; const char* expected; } cases[] = {
        { "UTC0", "2025-11-03T13:05:09.250Z" },
        { "CET-1CEST,M3.5.0,M10.5.0/3", "2025-11-03T14:05:09.250+01:00" },
        { "<-0330>3:30", "2025-11-03T09:35:09.250-03:30" },
    };

    for (const auto& c : cases)
    {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        EXPECT_EQ(bridge::isoTimestamp(moment), c.expected) << c.tz;
    }

    if (saved != nullptr)
        ::setenv("TZ", restore.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(Secrets, tokensAreFreshLowercaseHexAndComparedExactly)
{
    const auto a = bridge::makeToken(), b = bridge::makeToken();
    // Two hex digits stand for one byte, so this is 24 random bytes, just as randomHex(4) gives 8
    // digits.
    EXPECT_EQ(a.length(), 48);
    EXPECT_TRUE(a.containsOnly("0123456789abcdef"));
    EXPECT_NE(a, b);
    EXPECT_EQ(bridge::randomHex(4).length(), 8);

    auto oneChanged = a;
    // Keeps the first 47 digits and swaps the last one for a digit that is sure to differ, so the
    // comparison must reach the very end.
    oneChanged = a.substring(0, 47) + (a.getLastCharacter() == '0' ? "1" : "0");

    EXPECT_TRUE(bridge::constantTimeEquals(a, a));
    EXPECT_FALSE(bridge::constantTimeEquals(a, oneChanged));
    EXPECT_FALSE(bridge::constantTimeEquals(a, a.toUpperCase()));
    EXPECT_FALSE(bridge::constantTimeEquals(a, a.substring(0, 47)));
    EXPECT_FALSE(bridge::constantTimeEquals(a, a + "0"));
    // Two empty texts count as different although they are equal, so an empty token cannot match
    // an empty one.
    EXPECT_FALSE(bridge::constantTimeEquals("", ""));
    EXPECT_FALSE(bridge::constantTimeEquals(a, ""));
}

TEST(ListenerOwner, TheListenerThatWouldTakeA127001ConnectionDecides)
{
    const std::string head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    // Builds one line in the layout of /proc/net/tcp: local address and port in hex, the state and
    // the user id at their usual places.
    const auto row = [](const char* local, const char* state, int uid)
    {
        return std::string("   0: ") + local + " 00000000:0000 " + state
             + " 00000000:00000000 00:00000000 00000000  " + std::to_string(uid) + "        0 4711 1 0000000000000000 100 0 0 10 0\n";
    };

    const struct { std::string rows; bridge::ListenerOwner expected; } cases[] = {
        { "", bridge::ListenerOwner::none },
        { row("0100007F:1F90", "0A", 1000), bridge::ListenerOwner::ours },
        { row("0100007F:1F90", "0A", 1001), bridge::ListenerOwner::foreign },
        { row("00000000:1F90", "0A", 1001), bridge::ListenerOwner::foreign },
        { row("0100007F:1F91", "0A", 1001), bridge::ListenerOwner::none },        // another port
        { row("0100007F:1F90", "01", 1001), bridge::ListenerOwner::none },        // a connection, not a listener
        { row("0200007F:1F90", "0A", 1001), bridge::ListenerOwner::none },        // 127.0.0.2 takes no 127.0.0.1 connection
        { row("0100007F:1F90", "0A", 1000) + row("00000000000000000000000000000000:1F90", "0A", 1001), bridge::ListenerOwner::ours }, // a v6-only neighbour
        { row("00000000:1F90", "0A", 1000) + row("0100007F:1F90", "0A", 1001), bridge::ListenerOwner::foreign },    // the exact bind takes it
        { head + row("0100007F:1F90", "0A", 1001), bridge::ListenerOwner::foreign },                                 // a second table's titles
        { row("0000000000000000FFFF00000100007F:1F90", "0A", 1001), bridge::ListenerOwner::foreign },
        { row("00000000000000000000000000000000:1F90", "0A", 1000), bridge::ListenerOwner::ours },
        { row("00000000000000000000000001000000:1F90", "0A", 1001), bridge::ListenerOwner::none }, // ::1
        { "   0: 0100007F:1F90 00000000:0000 0A garbage\n", bridge::ListenerOwner::none },
        { "   0: 0100007F:ZZ 00000000:0000 0A 0:0 0:0 0 1001\n", bridge::ListenerOwner::none },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(bridge::listenerOwnerInTable(head + c.rows, 0x1F90, 1000), c.expected);
    }
}

TEST(ListenerOwner, OurOwnLiveListenerIsOursAndAClosedPortIsNobodys)
{
    juce::StreamingSocket listener;
    ASSERT_TRUE(listener.createListener(0, "127.0.0.1"));
    EXPECT_TRUE(bridge::isOwnListener(listener.getBoundPort()));
    EXPECT_TRUE(bridge::probePort(listener.getBoundPort(), 300));

    // Kept in a variable because the socket no longer has a bound port once it is closed.
    const int port = listener.getBoundPort();
    listener.close();
    EXPECT_FALSE(bridge::isOwnListener(port));
}
