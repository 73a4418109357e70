/*
 * Lets processes of one user find each other through registration files and exchange JSON lines
 * over a socket. A registration is written privately and renamed into place, read back under
 * checks of owner, type, size and content, and removed once its port stops answering. readLine and
 * writeLine move one line under a deadline and a stop check, while parseJson and toJson convert
 * between text and juce::var. Bytes from files and sockets pass through decodeUtf8Lossy first, so
 * the parser gets valid UTF-8 without NUL bytes.
 */
#include "bridge_common/BridgeCommon.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <locale.h>
#include <string>
#include <unordered_set>

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bridge
{

namespace
{
    // Upper case is refused, so an ID has a single spelling and with it a single file name.
    bool isLowerHex(juce::juce_wchar c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }

    // IDs become part of a path; allowing just eight hex digits also rules out slashes and dots.
    bool isInstanceId(const juce::String& id)
    {
        if (id.length() != 8)
            return false;

        for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
            if (! isLowerHex(*p))
                return false;

        return true;
    }

    double nowMs()
    {
        return juce::Time::getMillisecondCounterHiRes();
    }

    // Milliseconds for the next poll, 0 once the deadline has passed. The remainder is rounded up,
    // so 0.2 ms left gives 1 and not 0, which callers take as expired. The cap at waitSliceMs
    // brings them back regularly to ask their stop predicate.
    int sliceUntil(double deadline)
    {
        const auto remaining = deadline - nowMs();
        if (remaining <= 0.0)
            return 0;
        return (int) std::min(remaining + 0.999, (double) waitSliceMs);
    }

    // Appends one code point as one to four bytes: U+00E4 becomes 0xC3 0xA4. Surrogate halves and
    // values above 0x10FFFF are not checked here, so callers must sort them out first.
    void appendUtf8(std::string& out, juce::juce_wchar c)
    {
        auto u = (uint32_t) c;
        if (u < 0x80)
        {
            out += (char) u;
        }
        else if (u < 0x800)
        {
            out += (char) (0xc0 | (u >> 6));
            out += (char) (0x80 | (u & 0x3f));
        }
        else if (u < 0x10000)
        {
            out += (char) (0xe0 | (u >> 12));
            out += (char) (0x80 | ((u >> 6) & 0x3f));
            out += (char) (0x80 | (u & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (u >> 18));
            out += (char) (0x80 | ((u >> 12) & 0x3f));
            out += (char) (0x80 | ((u >> 6) & 0x3f));
            out += (char) (0x80 | (u & 0x3f));
        }
    }

    const char* const replacementChar = "\xef\xbf\xbd";
}

//==============================================================================
juce::File productFolder()
{
    const auto appData = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
   #if JUCE_MAC
    return appData.getChildFile("Application Support/Varnel Soft/Glimmerhain");
   #else
    return appData.getChildFile("Varnel Soft/Glimmerhain");
   #endif
}

juce::File registrationFolder()
{
    return productFolder().getChildFile("Bruecke");
}

// True means that the path is a real directory of this user with mode 0700. lstat looks at a
// symbolic link itself instead of its target, so a link fails the directory test.
bool ensurePrivateFolder(const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (path.isEmpty())
        return false;

    struct stat st {};
    if (::lstat(path.toRawUTF8(), &st) != 0)
    {
        // Parents are created with default rights; the last level is made by mkdir so that it
        // starts with 0700.
        if (! folder.getParentDirectory().createDirectory())
            return false;

        // EEXIST means another process created the folder in between, which is fine as long as it
        // passes the checks below.
        if (::mkdir(path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return false;

        // Looks again at what now stands under the name, whoever created it.
        if (::lstat(path.toRawUTF8(), &st) != 0)
            return false;
    }

    if (! S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;

    if ((st.st_mode & 0777) != 0700 && ::chmod(path.toRawUTF8(), 0700) != 0)
        return false;

    return true;
}

//==============================================================================
bool isInstanceFileName(const juce::String& fileName)
{
    // Eight ID characters plus the five of ".json" make 13.
    return fileName.length() == 13 && fileName.endsWith(".json")
        && isInstanceId(fileName.substring(0, 8));
}

bool readRegistrationFile(const juce::File& file, Instance& out)
{
    // O_NONBLOCK keeps a FIFO planted under a .json name from blocking us on open.
    const int fd = ::open(file.getFullPathName().toRawUTF8(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // A symbolic link as the last part of the path ends here too, because O_NOFOLLOW makes open
    // fail.
    if (fd < 0)
        return false;

    std::string bytes;
    bool acceptable = false;
    struct stat st {};

    // The checks use the open descriptor, so they hold for the very file that is read, even if its
    // name is given to another file meanwhile. A file that group or others may write is refused,
    // as its port and token could come from someone else.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size <= maxRegistrationFileBytes)
    {
        acceptable = true;
        char buffer[4096];

        for (;;)
        {
            const auto n = ::read(fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                acceptable = false;
                break;
            }
            if (n == 0)
                break;

            bytes.append(buffer, (size_t) n);
            if ((juce::int64) bytes.size() > maxRegistrationFileBytes)
            {
                acceptable = false; // grew while we read it
                break;
            }
        }
    }

    ::close(fd);

    if (! acceptable)
        return false;

    juce::var json;
    if (! parseJson(decodeUtf8Lossy(bytes.data(), bytes.size()), json))
        return false;

    auto* object = json.getDynamicObject();
    if (object == nullptr)
        return false;

    // A whole double such as 4711.0 counts as 4711; the 1.0e15 bound keeps the conversion exact
    // and in range. A missing key, a fraction or another type gives 0, which is no valid port.
    auto readInt = [object](const char* key) -> juce::int64
    {
        const auto& v = object->getProperty(key);
        if (v.isInt() || v.isInt64())
            return (juce::int64) v;
        if (v.isDouble())
        {
            const auto d = (double) v;
            if (d == std::floor(d) && std::abs(d) < 1.0e15)
                return (juce::int64) d;
        }
        return 0;
    };

    auto readText = [object](const char* key) -> juce::String
    {
        const auto& v = object->getProperty(key);
        return v.isString() ? v.toString() : juce::String();
    };

    if (readInt("protokoll") != protocolVersion)
        return false;

    const auto port = readInt("port");
    // An empty token is refused because constantTimeEquals would not accept it anyway.
    const auto token = readText("token");
    if (port < 1 || port > 65535 || token.isEmpty())
        return false;

    // A pid that is missing or does not fit an int becomes 0, and the entry still counts. `out` is
    // filled from here on, after the last check, so a refused file leaves it untouched.
    const auto pid = readInt("pid");

    out.id = readText("instanz");
    out.track = readText("spur");
    out.token = token;
    out.port = (int) port;
    out.pid = (pid > 0 && pid <= std::numeric_limits<int>::max()) ? (int) pid : 0;
    out.file = file;
    return true;
}

// Files that fail readRegistrationFile are skipped silently, and a missing folder gives an empty
// list.
std::vector<Instance> registeredInstances()
{
    std::vector<Instance> result;
    const auto folder = registrationFolder();

    // A folder that is a link or someone else's could steer us to a foreign port.
    struct stat st {};
    if (::lstat(folder.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISDIR(st.st_mode)
        || st.st_uid != ::geteuid())
        return result;

    // This pattern is wider than isInstanceFileName, so code that deletes files has to check the
    // name itself.
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.json"))
    {
        Instance entry;
        if (readRegistrationFile(file, entry))
            result.push_back(std::move(entry));
    }

    return result;
}

// True says that something accepts connections on this local port, not that it is the registered
// instance.
bool probePort(int port, int timeoutMs)
{
    if (port < 1 || port > 65535)
        return false;

    juce::StreamingSocket socket;
    const bool connected = socket.connect("127.0.0.1", port, timeoutMs);
    socket.close();
    return connected;
}

// Deletes the file of an entry found dead, but only if it still is that entry.
bool removeStaleRegistration(const Instance& entry)
{
    const auto& file = entry.file;
    // Limits deletion to instance files directly inside the registration folder.
    if (! isInstanceFileName(file.getFileName())
        || file.getParentDirectory() != registrationFolder())
        return false;

    // The file is read again because an instance may have rewritten it since it was listed.
    // Another port or token means that the probe was about an older registration, so the file
    // stays.
    Instance fresh;
    if (! readRegistrationFile(file, fresh) || fresh.port != entry.port
        || ! constantTimeEquals(fresh.token, entry.token))
        return false;

    return ::unlink(file.getFullPathName().toRawUTF8()) == 0;
}

// Returns how many files were removed. The probes run one after another, so their waiting times
// add up; ownId is left out, so an instance does not remove itself.
int sweepStaleRegistrations(const juce::String& ownId, int probeTimeoutMs)
{
    int removed = 0;

    for (const auto& entry : registeredInstances())
    {
        if (entry.id == ownId || ! isInstanceFileName(entry.file.getFileName()))
            continue;

        // The order matters: a file is touched only after its port has failed to answer.
        if (! probePort(entry.port, probeTimeoutMs) && removeStaleRegistration(entry))
            ++removed;
    }

    return removed;
}

bool writeRegistrationFile(const juce::String& instanceId, const juce::var& content)
{
    // The ID is checked before it becomes a file name, and content must be an object, since
    // readRegistrationFile accepts nothing else.
    if (! isInstanceId(instanceId) || content.getDynamicObject() == nullptr)
        return false;

    const auto folder = registrationFolder();
    // The folder must be private before the file is written, because registrations carry the
    // token.
    if (! ensurePrivateFolder(folder))
        return false;

    return writePrivateFile(folder.getChildFile(instanceId + ".json"),
                            toJson(content, false, "\r\n") + "\r\n");
}

bool deleteRegistrationFile(const juce::String& instanceId)
{
    if (! isInstanceId(instanceId))
        return false;

    const auto path = registrationFolder().getChildFile(instanceId + ".json").getFullPathName();
    // A file that is already gone counts as deleted, so the call can be repeated.
    return ::unlink(path.toRawUTF8()) == 0 || errno == ENOENT;
}

// write may take fewer bytes than offered: if 4 of 10 go out, the next round offers the other 6. A
// return of 0 counts as failure, so the loop cannot spin without progress.
bool writeAll(int fd, const void* data, size_t numBytes)
{
    auto* p = static_cast<const char*>(data);

    while (numBytes > 0)
    {
        const auto n = ::write(fd, p, numBytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        numBytes -= (size_t) n;
    }

    return true;
}

// Writes a temporary file and renames it over the target, so a reader finds either the old content
// or the complete new one. The temporary file sits in the same folder because rename does not work
// across file systems.
bool writePrivateFile(const juce::File& target, const void* data, size_t numBytes)
{
    const auto folder = target.getParentDirectory();
    // The name does not end in ".json", so registeredInstances does not pick up a half-written
    // file; the random part keeps parallel writers apart.
    const auto tempPath = folder.getChildFile("." + target.getFileName() + ".tmp-" + randomHex(6))
                              .getFullPathName();

    // O_EXCL fails if the name already exists, so the file is new and has mode 0600 at most from
    // its first moment.
    const int fd = ::open(tempPath.toRawUTF8(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    bool ok = writeAll(fd, data, numBytes);
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close stands on the left of && so that it runs even after an earlier failure.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tempPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
    {
        ::unlink(tempPath.toRawUTF8());
        return false;
    }

    // Make the rename itself durable; a failure here leaves a complete file either way.
    const int dirFd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0)
    {
        ::fsync(dirFd);
        ::close(dirFd);
    }

    return true;
}

bool writePrivateFile(const juce::File& target, const juce::String& utf8Text)
{
    return writePrivateFile(target, utf8Text.toRawUTF8(), utf8Text.getNumBytesAsUTF8());
}

// Local time with milliseconds and the distance to UTC, where a distance of zero is written as
// "Z".
juce::String isoTimestamp(juce::Time time)
{
    const auto ms = time.toMilliseconds();
    auto seconds = (time_t) (ms / 1000);
    auto millis = (int) (ms % 1000);
    // Division truncates toward zero, so times before 1970 need a correction: -1 ms gives second 0
    // and -1 ms, which becomes second -1 and 999 ms.
    if (millis < 0)
    {
        millis += 1000;
        --seconds;
    }

    struct tm local {};
    ::localtime_r(&seconds, &local);

    // The seconds field is six characters wide with three decimals, so 5 s and 7 ms print as
    // 05.007.
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%06.03f",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec + millis / 1000.0);

    juce::String result(text);
    const long offset = local.tm_gmtoff;

    if (offset == 0)
        return result + "Z";

    // In whole minutes: an offset of -12600 s gives 210, printed as "-03:30".
    const long magnitude = std::labs(offset) / 60;
    std::snprintf(text, sizeof(text), "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return result + juce::String(text);
}

//==============================================================================
bool writeLine(juce::StreamingSocket& connection, const juce::String& text, int timeoutMs,
               const StopPredicate& shouldStop)
{
    const int fd = connection.getRawSocketHandle();
    if (fd < 0)
        return false;

    // The newline marks the end of the message, so newlines inside the text become spaces;
    // otherwise the reader would see several lines.
    const auto line = text.replaceCharacter('\n', ' ') + "\n";
    const char* p = line.toRawUTF8();
    size_t left = line.getNumBytesAsUTF8();
    // One deadline covers the whole line, however many sends it takes.
    const double deadline = nowMs() + timeoutMs;

    while (left > 0)
    {
        if (shouldStop && shouldStop())
            return false;

        // MSG_DONTWAIT makes send return at once, so waiting happens in poll, where the deadline
        // applies. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
        const auto n = ::send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            p += n;
            left -= (size_t) n;
            continue;
        }

        // A full send buffer and an interrupted call are the errors worth another try.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;

        // Part of the line may already be out when time runs out, so after a false result the
        // connection should not carry another line.
        const int slice = sliceUntil(deadline);
        if (slice <= 0)
            return false;

        // A poll that times out returns 0 and leads back to the stop check and another send.
        pollfd pfd { fd, POLLOUT, 0 };
        if (::poll(&pfd, 1, slice) < 0 && errno != EINTR)
            return false;
    }

    return true;
}

// Waits for one line, without its newline and trimmed. The deadline counts for the whole line, so
// a peer sending byte by byte cannot extend it; `line` is set only on success.
bool readLine(juce::StreamingSocket& connection, juce::String& line, int timeoutMs,
              const StopPredicate& shouldStop)
{
    const int fd = connection.getRawSocketHandle();
    if (fd < 0)
        return false;

    std::string received;
    const double deadline = nowMs() + timeoutMs;
    char chunk[receiveChunkBytes];

    for (;;)
    {
        if (shouldStop && shouldStop())
            return false;

        const int slice = sliceUntil(deadline);
        if (slice <= 0)
            return false;

        pollfd pfd { fd, POLLIN, 0 };
        const int ready = ::poll(&pfd, 1, slice);
        if (ready < 0 && errno != EINTR)
            return false;
        // Covers an ended slice as well as an interrupted poll; both go back to the stop and
        // deadline checks.
        if (ready <= 0)
            continue;

        const auto n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        // 0 means that the peer has closed; a line without its newline is dropped.
        if (n <= 0)
            return false;

        // Bytes behind the newline in this chunk are not kept for the next call, so the exchange
        // has to go one line at a time.
        const auto* end = static_cast<const char*>(std::memchr(chunk, '\n', (size_t) n));
        received.append(chunk, end != nullptr ? (size_t) (end - chunk) : (size_t) n);

        // Bounds the memory for a peer that keeps sending without a newline.
        if (received.size() > maxLineBytes)
            return false;

        if (end != nullptr)
        {
            // Decoding waits for the complete line, so a character split between two chunks is
            // whole again.
            line = decodeUtf8Lossy(received.data(), received.size()).trim();
            return true;
        }
    }
}

// Copies valid UTF-8 and puts U+FFFD in place of each byte that fits no valid sequence. After a
// bad byte it moves on by just one, so the text behind it survives: 41 FF 42 becomes "A", U+FFFD,
// "B".
juce::String decodeUtf8Lossy(const char* data, size_t numBytes)
{
    std::string clean;
    clean.reserve(numBytes);
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;

    while (i < numBytes)
    {
        const unsigned char c = s[i];

        if (c >= 0x01 && c < 0x80)
        {
            clean += (char) c;
            ++i;
            continue;
        }

        // `min` is the smallest code point that needs this length.
        int length = 0;
        uint32_t min = 0, code = 0;

        // The lead byte gives the length and the top bits: for C3 A4, code starts as 3 and becomes
        // (3 << 6) | 0x24 = 0xE4. Bytes that cannot start a sequence, such as 0xC0 or 0xFF, leave
        // length at 0.
        if (c >= 0xc2 && c <= 0xdf)      { length = 2; code = c & 0x1fu; min = 0x80; }
        else if (c >= 0xe0 && c <= 0xef) { length = 3; code = c & 0x0fu; min = 0x800; }
        else if (c >= 0xf0 && c <= 0xf4) { length = 4; code = c & 0x07u; min = 0x10000; }

        // Also protects the loop below from reading past the end when the data stops inside a
        // character.
        bool valid = length > 0 && i + (size_t) length <= numBytes;

        for (int k = 1; valid && k < length; ++k)
        {
            const unsigned char follow = s[i + (size_t) k];
            if ((follow & 0xc0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (follow & 0x3fu);
        }

        // Refuses overlong forms, such as E0 80 80 for code 0 where three bytes need at least
        // 0x800, and also surrogate halves and values beyond Unicode.
        valid = valid && code >= min && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);

        if (valid)
        {
            clean.append(data + i, (size_t) length);
            i += (size_t) length;
        }
        else
        {
            clean += replacementChar; // also stands in for a NUL, which would cut the text
            ++i;
        }
    }

    return juce::String::fromUTF8(clean.data(), (int) clean.size());
}

// Applies to the whole process: a write to a closed pipe or socket then fails with EPIPE instead
// of ending the process. writeLine does not depend on it, as it passes MSG_NOSIGNAL.
void ignoreSigpipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

//==============================================================================
namespace
{
    // Escapes quotes, backslashes and control characters; other characters go out as plain UTF-8.
    // As a newline becomes "\\n", the result contains no raw line break.
    void writeJsonString(std::string& out, const juce::String& text)
    {
        out += '"';

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            switch (c)
            {
                case '"':  out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20)
                    {
                        char escape[8];
                        std::snprintf(escape, sizeof(escape), "\\u%04x", (unsigned) c);
                        out += escape;
                    }
                    else if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
                    {
                        out += replacementChar;
                    }
                    else
                    {
                        appendUtf8(out, c);
                    }
                    break;
            }
        }

        out += '"';
    }

    // JSON has no form for NaN or infinity, so these become null. For the rest, to_chars gives the
    // shortest text that reads back as the same double, whatever the locale: 0.1 stays "0.1", and
    // 3.0 comes out as "3" and is completed to "3.0".
    void writeDouble(std::string& out, double d)
    {
        if (! std::isfinite(d))
        {
            out += "null";
            return;
        }

        char buffer[64];
        const auto r = std::to_chars(buffer, buffer + sizeof(buffer), d);
        std::string text(buffer, r.ptr);

        // Keep a whole double recognisable as a double when it is read back.
        if (text.find_first_of(".eE") == std::string::npos)
            text += ".0";

        out += text;
    }

    // Builds the text recursively in `out`; `level` is the nesting depth and sets the indent, two
    // spaces each. In one-line form an object looks like {"a": [1, 2]}, and an empty container is
    // {} or [] in both forms. There is no depth limit here, so a value must not contain itself.
    struct JsonWriter
    {
        bool oneLine;
        const char* newLine;
        std::string out;

        void indent(int level)
        {
            out.append((size_t) level * 2, ' ');
        }

        // Separator and line start before element `index` of a container at `level`.
        void beginItem(int index, int level)
        {
            if (index > 0)
                out += oneLine ? ", " : ",";
            if (! oneLine)
            {
                out += newLine;
                indent(level + 1);
            }
        }

        // The closing bracket of a non-empty multi-line container stands on its own line.
        void endItems(int count, int level)
        {
            if (count > 0 && ! oneLine)
            {
                out += newLine;
                indent(level);
            }
        }

        void write(const juce::var& v, int level)
        {
            if (v.isString())
            {
                writeJsonString(out, v.toString());
            }
            else if (v.isBool())
            {
                out += (bool) v ? "true" : "false";
            }
            else if (v.isInt() || v.isInt64())
            {
                out += std::to_string((juce::int64) v);
            }
            else if (v.isDouble())
            {
                writeDouble(out, (double) v);
            }
            else if (auto* array = v.getArray(); array != nullptr && v.isArray())
            {
                out += '[';
                for (int i = 0; i < array->size(); ++i)
                {
                    beginItem(i, level);
                    write(array->getReference(i), level + 1);
                }
                endItems(array->size(), level);
                out += ']';
            }
            else if (auto* object = v.getDynamicObject())
            {
                // Members are written in the order in which the object holds them.
                const auto& props = object->getProperties();
                out += '{';
                for (int i = 0; i < props.size(); ++i)
                {
                    beginItem(i, level);
                    writeJsonString(out, props.getName(i).toString());
                    out += ": ";
                    write(props.getValueAt(i), level + 1);
                }
                endItems(props.size(), level);
                out += '}';
            }
            else
            {
                out += "null"; // void, undefined, methods, binary data, foreign objects
            }
        }
    };

    //==========================================================================
    class JsonParser
    {
    public:
        // The parser keeps pointers into the text and makes no copy, so the text must outlive it.
        JsonParser(const char* textToParse, size_t size) : text(textToParse), end(textToParse + size), pos(textToParse) {}

        // The text must be exactly one value with optional white space around it. On failure
        // `error` holds the first problem as line:column.
        bool parse(juce::var& result, juce::String& error)
        {
            skipWhitespace();
            if (! parseValue(result, 0))
            {
                error = message;
                return false;
            }

            skipWhitespace();
            if (pos != end)
            {
                fail("Unexpected text after the JSON value");
                error = message;
                return false;
            }

            return true;
        }

    private:
        const char* text;
        const char* end;
        // The next unread byte; it may equal `end`, so it is compared with `end` before each read.
        const char* pos;
        juce::String message;
        // Collects the different names of the whole text, not of one object. Each juce::Identifier
        // puts its name into JUCE's shared string pool, and this set bounds how many a single text
        // can add.
        std::unordered_set<std::string> keyNames;

        // Returns false in each case, so callers can write "return fail(...)". The first message
        // wins, which keeps the innermost cause.
        bool fail(const char* what)
        {
            if (message.isEmpty())
            {
                int lineNumber = 1, column = 1;
                // The position is worked out only when an error occurs. UTF-8 continuation bytes
                // are not counted, so the column means characters: an error at the x of "{",
                // newline, two spaces, "x" is reported as 2:3.
                for (auto* p = text; p < pos && p < end; ++p)
                {
                    if (*p == '\n')
                    {
                        ++lineNumber;
                        column = 1;
                    }
                    else if ((*p & 0xc0) != 0x80)
                    {
                        ++column;
                    }
                }
                message = juce::String(lineNumber) + ":" + juce::String(column) + ": error: " + what;
            }
            return false;
        }

        void skipWhitespace()
        {
            while (pos != end && (*pos == ' ' || *pos == '\t' || *pos == '\n' || *pos == '\r'))
                ++pos;
        }

        // The remaining length is tested first, so memcmp cannot read past the end. Letters behind
        // a literal, as in "truex", are left for the caller, which refuses them.
        bool matchLiteral(const char* literal)
        {
            const auto length = std::strlen(literal);
            if ((size_t) (end - pos) < length || std::memcmp(pos, literal, length) != 0)
                return fail("Syntax error");
            pos += length;
            return true;
        }

        // Expects white space to be skipped already. `depth` counts the containers around the
        // value: the outer array of [[1]] gets depth 1, the inner one 2.
        bool parseValue(juce::var& result, int depth)
        {
            if (pos == end)
                return fail("Unexpected end of input");

            switch (*pos)
            {
                case '{': return parseObject(result, depth + 1);
                case '[': return parseArray(result, depth + 1);
                case '"':
                {
                    juce::String s;
                    if (! parseString(s))
                        return false;
                    result = s;
                    return true;
                }
                // result is set before the word is checked; on a mismatch parseJson discards it.
                case 't': result = true;  return matchLiteral("true");
                case 'f': result = false; return matchLiteral("false");
                case 'n': result = juce::var(); return matchLiteral("null");
                default:
                    if (*pos == '-' || (*pos >= '0' && *pos <= '9'))
                        return parseNumber(result);
                    return fail("Syntax error");
            }
        }

        bool parseObject(juce::var& result, int depth)
        {
            // Containers call each other recursively, so this limit also bounds the stack that a
            // deeply nested text can use.
            if (depth > maxJsonDepth)
                return fail("Nesting too deep");

            ++pos;
            // `result` takes ownership right away, so the object is released on each early return;
            // the raw pointer is valid as long as result holds it.
            auto* object = new juce::DynamicObject();
            result = juce::var(object);
            skipWhitespace();

            if (pos != end && *pos == '}')
            {
                ++pos;
                return true;
            }

            for (int members = 0;; ++members)
            {
                // A name is required after each comma, so {"a":1,} is refused.
                skipWhitespace();
                if (pos == end || *pos != '"')
                    return fail("Expected a property name in double-quotes");

                // Repeated names count as members too, since each round of the loop adds one.
                if (members >= maxJsonObjectMembers)
                    return fail("Too many members in one object");

                const auto* keyStart = pos;
                juce::String key;
                if (! parseString(key))
                    return false;

                // A juce::Identifier must not be empty. Setting pos back makes the message point
                // at the name and not behind it.
                if (key.isEmpty())
                {
                    pos = keyStart;
                    return fail("Invalid property name");
                }

                auto name = key.toStdString();
                // When the set is full, names it already knows still pass.
                if (keyNames.size() >= (size_t) maxJsonKeyNames && keyNames.count(name) == 0)
                {
                    pos = keyStart;
                    return fail("Too many different property names");
                }
                keyNames.insert(std::move(name));

                skipWhitespace();
                if (pos == end || *pos != ':')
                    return fail("Expected ':'");
                ++pos;
                skipWhitespace();

                juce::var value;
                if (! parseValue(value, depth))
                    return false;

                // When a name occurs twice, the later value replaces the earlier one.
                object->setProperty(juce::Identifier(key), value);

                skipWhitespace();
                if (pos != end && *pos == ',')
                {
                    ++pos;
                    continue;
                }
                if (pos != end && *pos == '}')
                {
                    ++pos;
                    return true;
                }
                return fail("Expected ',' or '}'");
            }
        }

        bool parseArray(juce::var& result, int depth)
        {
            if (depth > maxJsonDepth)
                return fail("Nesting too deep");

            ++pos;
            result = juce::var(juce::Array<juce::var>());
            // Points at the array inside result, so elements are added in place.
            auto* array = result.getArray();
            skipWhitespace();

            if (pos != end && *pos == ']')
            {
                ++pos;
                return true;
            }

            for (;;)
            {
                // After a comma another value must follow, so [1,] fails in parseValue at the
                // bracket.
                skipWhitespace();
                juce::var value;
                if (! parseValue(value, depth))
                    return false;
                array->add(std::move(value));

                skipWhitespace();
                if (pos != end && *pos == ',')
                {
                    ++pos;
                    continue;
                }
                if (pos != end && *pos == ']')
                {
                    ++pos;
                    return true;
                }
                return fail("Expected ',' or ']'");
            }
        }

        // Reads four hex digits, so 00e4 gives 0xE4. pos moves only when all four are valid, which
        // leaves an error position at the start of the group.
        bool readHex4(uint32_t& value)
        {
            if (end - pos < 4)
                return fail("Syntax error in unicode escape sequence");

            value = 0;
            for (int i = 0; i < 4; ++i)
            {
                const int digit = juce::CharacterFunctions::getHexDigitValue((juce::juce_wchar) (unsigned char) pos[i]);
                if (digit < 0)
                    return fail("Syntax error in unicode escape sequence");
                value = (value << 4) | (uint32_t) digit;
            }
            pos += 4;
            return true;
        }

        // pos must stand on the opening quote. Raw bytes and resolved escapes are collected first
        // and decoded together at the end, and result is set only on success.
        bool parseString(juce::String& result)
        {
            ++pos; // opening quote
            std::string bytes;

            for (;;)
            {
                if (pos == end)
                    return fail("Unexpected end of input in string constant");

                const auto c = (unsigned char) *pos;

                if (c == '"')
                {
                    ++pos;
                    break;
                }

                // JSON allows control characters in strings only as escapes, so a raw line break
                // is an error.
                if (c < 0x20)
                    return fail("Control character in string constant");

                if (c != '\\')
                {
                    bytes += (char) c;
                    ++pos;
                    continue;
                }

                ++pos;
                if (pos == end)
                    return fail("Unexpected end of input in string constant");

                const char e = *pos++;
                switch (e)
                {
                    case '"':  bytes += '"'; break;
                    case '\\': bytes += '\\'; break;
                    case '/':  bytes += '/'; break;
                    case 'b':  bytes += '\b'; break;
                    case 'f':  bytes += '\f'; break;
                    case 'n':  bytes += '\n'; break;
                    case 'r':  bytes += '\r'; break;
                    case 't':  bytes += '\t'; break;
                    case 'u':
                    {
                        uint32_t code = 0;
                        if (! readHex4(code))
                            return false;

                        // Characters above U+FFFF come as two escapes: D83D and DE00 give 0x10000
                        // + (0x3D << 10) + 0x200 = 0x1F600. Six bytes must be left for the second
                        // one.
                        if (code >= 0xd800 && code <= 0xdbff && end - pos >= 6 && pos[0] == '\\' && pos[1] == 'u')
                        {
                            const auto* save = pos;
                            pos += 2;
                            uint32_t low = 0;
                            if (! readHex4(low))
                                return false;
                            if (low >= 0xdc00 && low <= 0xdfff)
                                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                            else
                                pos = save; // the second escape stands on its own
                        }

                        if (code == 0 || (code >= 0xd800 && code <= 0xdfff))
                            bytes += replacementChar; // a NUL would cut the text; lone halves are not characters
                        else
                            appendUtf8(bytes, (juce::juce_wchar) code);
                        break;
                    }
                    default:
                        // Steps back so that the message points at the wrong letter.
                        --pos;
                        return fail("Invalid escape sequence");
                }
            }

            result = decodeUtf8Lossy(bytes.data(), bytes.size());
            return true;
        }

        // Checks the JSON grammar by hand, because strtod would also take forms such as "inf" or
        // hex numbers. Digits alone give an integer; a fraction or exponent gives a double, so 1.0
        // and 1e3 are doubles even though they are whole.
        bool parseNumber(juce::var& result)
        {
            const auto* start = pos;
            bool isInteger = true;

            if (*pos == '-')
                ++pos;

            if (pos == end || ! (*pos >= '0' && *pos <= '9'))
                return fail("Syntax error in number");

            // Nothing may follow a leading zero directly: in 012 the number ends after 0, and the
            // caller refuses the rest.
            if (*pos == '0')
                ++pos;
            else
                while (pos != end && *pos >= '0' && *pos <= '9')
                    ++pos;

            if (pos != end && *pos == '.')
            {
                isInteger = false;
                ++pos;
                if (pos == end || ! (*pos >= '0' && *pos <= '9'))
                    return fail("Syntax error in number");
                while (pos != end && *pos >= '0' && *pos <= '9')
                    ++pos;
            }

            if (pos != end && (*pos == 'e' || *pos == 'E'))
            {
                isInteger = false;
                ++pos;
                if (pos != end && (*pos == '+' || *pos == '-'))
                    ++pos;
                if (pos == end || ! (*pos >= '0' && *pos <= '9'))
                    return fail("Syntax error in number");
                while (pos != end && *pos >= '0' && *pos <= '9')
                    ++pos;
            }

            if (isInteger)
            {
                long long value = 0;
                // An integer too large for 64 bits fails here and goes on as a double, with the
                // precision that a double has.
                const auto r = std::from_chars(start, pos, value);
                if (r.ec == std::errc() && r.ptr == pos)
                {
                    // The smaller type is used where it fits: 2147483647 becomes an int,
                    // 2147483648 an int64.
                    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                        result = (int) value;
                    else
                        result = (juce::int64) value;
                    return true;
                }
            }

            // The grammar is checked above; strtod_l in the C locale gives the nearest value,
            // infinity on overflow (written back as null) and zero on underflow.
            static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", (locale_t) nullptr);
            const std::string digits(start, pos);
            const double d = ::strtod_l(digits.c_str(), nullptr, cLocale);

            result = d;
            return true;
        }
    };
}

// A null newLine means CRLF. The one-line form contains no raw line break, even when strings do,
// so it can go through writeLine unchanged.
juce::String toJson(const juce::var& value, bool oneLine, const char* newLine)
{
    JsonWriter writer { oneLine, newLine != nullptr ? newLine : "\r\n", {} };
    writer.write(value, 0);
    return juce::String::fromUTF8(writer.out.data(), (int) writer.out.size());
}

// On failure result becomes an empty var and not a half-read tree. errorText may be null and is
// written only on failure.
bool parseJson(const juce::String& text, juce::var& result, juce::String* errorText)
{
    JsonParser parser(text.toRawUTF8(), text.getNumBytesAsUTF8());
    juce::var parsed;
    juce::String error;

    if (! parser.parse(parsed, error))
    {
        result = juce::var();
        if (errorText != nullptr)
            *errorText = error;
        return false;
    }

    result = std::move(parsed);
    return true;
}

//==============================================================================
juce::String randomHex(int numBytes)
{
    // Returns two digits per byte, or an empty string when numBytes is not positive.
    if (numBytes <= 0)
        return {};

    std::vector<unsigned char> bytes((size_t) numBytes);
    size_t filled = 0;

    // getrandom may deliver less than asked for, so the loop continues behind the bytes it already
    // has. An interrupted call is repeated; another error leaves the rest to /dev/urandom.
    while (filled < bytes.size())
    {
        const auto n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0)
            filled += (size_t) n;
        else if (n < 0 && errno != EINTR)
            break;
    }

    if (filled < bytes.size())
    {
        const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            while (filled < bytes.size())
            {
                const auto n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
                if (n > 0)
                    filled += (size_t) n;
                else if (n < 0 && errno == EINTR)
                    continue;
                else
                    break;
            }
            ::close(fd);
        }
    }

    // No secret at all is safer than a guessable one: an empty token never matches.
    if (filled < bytes.size())
        return {};

    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (auto b : bytes)
    {
        // The high half comes first: 0xA7 gives "a7".
        hex += digits[b >> 4];
        hex += digits[b & 0x0f];
    }

    return juce::String(hex.c_str());
}

// 24 bytes give 48 hex digits. The result is empty when no random source worked, so a caller has
// to check for that.
juce::String makeToken()
{
    return randomHex(24);
}

// Goes through the full length of the longer text even after a difference, so the time taken does
// not show how many leading characters of a guess were right.
bool constantTimeEquals(const juce::String& a, const juce::String& b)
{
    const char* pa = a.toRawUTF8();
    const char* pb = b.toRawUTF8();
    const size_t la = a.getNumBytesAsUTF8();
    const size_t lb = b.getNumBytesAsUTF8();
    const size_t n = std::max(la, lb);

    // Different lengths count as a difference from the start; without this, a text and the same
    // text followed by NUL bytes would look equal.
    unsigned diff = (la == lb) ? 0u : 1u;
    for (size_t i = 0; i < n; ++i)
    {
        const auto ca = (unsigned char) (i < la ? pa[i] : 0);
        const auto cb = (unsigned char) (i < lb ? pb[i] : 0);
        diff |= (unsigned) (ca ^ cb);
    }

    // Two empty strings do not match, so a missing token grants nothing.
    return diff == 0 && la > 0;
}

} // namespace bridge
