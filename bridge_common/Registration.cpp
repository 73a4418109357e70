/*
 * Keeps the registry of running instances: JSON files in a private folder, each holding a port and
 * a token. Reading checks the file and its content before it hands out an entry. The probe
 * connects to a port only when the kernel's socket tables show the listener as this user's own,
 * asked through netlink with /proc/net as the fallback. The sweep joins these steps: it lists the
 * entries, probes those of other instances and deletes the ones that fail, after reading each file
 * again.
 */
#include "bridge_common/Registration.h"

#include "bridge_common/Json.h"
#include "bridge_common/LineFraming.h"
#include "bridge_common/Secrets.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bridge
{

namespace
{
    bool isLowerHex(juce::juce_wchar c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }

    // Exactly eight lowercase hex digits, such as 0a1b2c3d. As ids are turned into file names,
    // this also keeps path separators and dots out of them.
    bool isInstanceId(const juce::String& id)
    {
        if (id.length() != 8)
            return false;

        for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
            if (! isLowerHex(*p))
                return false;

        return true;
    }

    // The netlink walk without NLMSG_NEXT's cast from char*, which clang flags although every
    // message starts 4-byte aligned in an aligned buffer; a last step past the end leaves none.
    nlmsghdr* firstMessage(char* buffer)
    {
        return static_cast<nlmsghdr*>(static_cast<void*>(buffer));
    }

    nlmsghdr* nextMessage(nlmsghdr* message, unsigned& left)
    {
        const auto step = (unsigned) NLMSG_ALIGN(message->nlmsg_len);
        // The aligned step can exceed what is left: a last message of 18 bytes steps 20, and a
        // plain unsigned subtraction would wrap to a huge rest instead of 0.
        left = step < left ? left - step : 0;
        return static_cast<nlmsghdr*>(static_cast<void*>(static_cast<char*>(static_cast<void*>(message)) + step));
    }
}

bool isInstanceFileName(const juce::String& fileName)
{
    return fileName.length() == 13 && fileName.endsWith(".json")
        && isInstanceId(fileName.substring(0, 8));
}

// Fills `out` only after the checks have passed, so on false the caller's entry is unchanged. The
// id and the track may come back empty and an unusable pid becomes 0, but a wrong protocol
// version, a port out of range or an empty token refuses the file.
bool readRegistrationFile(const juce::File& file, Instance& out)
{
    // O_NONBLOCK keeps a FIFO planted under a .json name from blocking us on open.
    const int fd = ::open(file.getFullPathName().toRawUTF8(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;

    std::string bytes;
    bool acceptable = false;
    struct stat st {};

    // fstat looks at the opened descriptor, so the file that is checked is the file that is read,
    // even if the path is replaced meanwhile. Write access for group or others disqualifies it;
    // read access does not.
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

    // Takes whole doubles as well as integers, so 47113.0 counts as 47113, while 47113.5, text or
    // a missing member gives 0. Zero then fails the protocol and port checks. The bound of 1.0e15
    // keeps the conversion exact and within int64.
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
    const auto token = readText("token");
    if (port < 1 || port > 65535 || token.isEmpty())
        return false;

    const auto pid = readInt("pid");

    out.id = readText("instanz");
    out.track = readText("spur");
    out.token = token;
    out.port = (int) port;
    out.pid = (pid > 0 && pid <= std::numeric_limits<int>::max()) ? (int) pid : 0;
    out.file = file;
    return true;
}

std::vector<Instance> registeredInstances()
{
    std::vector<Instance> result;
    const auto folder = registrationFolder();

    // A folder that is a link or someone else's could steer us to a foreign port.
    struct stat st {};
    if (::lstat(folder.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISDIR(st.st_mode)
        || st.st_uid != ::geteuid())
        return result;

    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.json"))
    {
        Instance entry;
        if (readRegistrationFile(file, entry))
            result.push_back(std::move(entry));
    }

    return result;
}

ListenerOwner listenerOwnerInTable(const std::string& table, int port, unsigned uid)
{
    // A connection to 127.0.0.1 goes to a socket bound to exactly that address if there is one,
    // else to one bound to the any-address (a v6-only one never takes it, so a foreign one
    // there cannot make our own listener look foreign).
    static const char* const exact[] = { "0100007F", "0000000000000000FFFF00000100007F" };
    static const char* const wildcard[] = { "00000000", "0000000000000000FFFF000000000000",
                                            "00000000000000000000000000000000" };
    const auto isOneOf = [](const std::string& address, const auto& list)
    {
        return std::find_if(std::begin(list), std::end(list),
                            [&address](const char* a) { return address == a; }) != std::end(list);
    };

    auto exactOwner = ListenerOwner::none, wildcardOwner = ListenerOwner::none;
    std::istringstream rows(table);
    std::string row;
    std::getline(rows, row); // the column titles

    // The tables hold every closed connection still waiting to expire (thousands after a busy
    // minute): a row whose text lacks ":PORT " cannot be a listener on the port, and skipping
    // it before the parse keeps a lookup at a fraction of a millisecond.
    char portText[8];
    // Port 8080 becomes :1F90 with a blank behind it. The remote column can match too, so this
    // only preselects and the local port is compared again below.
    std::snprintf(portText, sizeof(portText), ":%04X ", (unsigned) port);

    while (std::getline(rows, row))
    {
        if (row.find(portText) == std::string::npos)
            continue;

        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        std::istringstream fields(row);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long rowUid = 0;
        if (! (fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> rowUid))
            continue;

        const auto colon = local.find(':');
        if (state != "0A" || colon == std::string::npos)
            continue;

        char* end = nullptr;
        const auto rowPort = std::strtoul(local.c_str() + colon + 1, &end, 16);
        if (end == local.c_str() + colon + 1 || *end != '\0' || rowPort != (unsigned long) port)
            continue;

        const auto address = local.substr(0, colon);
        const bool isExact = isOneOf(address, exact);
        if (! isExact && ! isOneOf(address, wildcard))
            continue;

        auto& owner = isExact ? exactOwner : wildcardOwner;
        // `foreign` sticks: rows with the uids 1000, 1001, 1000 asked for 1000 end as foreign,
        // since the table does not tell which socket would take the connection.
        if (rowUid != uid)
            owner = ListenerOwner::foreign;
        else if (owner == ListenerOwner::none)
            owner = ListenerOwner::ours;
    }

    return exactOwner != ListenerOwner::none ? exactOwner : wildcardOwner;
}

namespace
{
// The listening TCP sockets of one family as rows of the kernel's socket tables, asked of the
// kernel's socket diagnostics: unlike /proc/net/tcp, which lists every connection still waiting
// to expire and grows by one with every bridge call, the kernel walks only its listeners.
bool appendListenerRows(int family, std::string& rows)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request {};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.sdiag_family = (unsigned char) family;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = 1u << 10; // TCP_LISTEN

    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    bool complete = ::sendto(fd, &request, sizeof(request), 0, (const sockaddr*) &kernel, sizeof(kernel))
                    == (ssize_t) sizeof(request);

    alignas(nlmsghdr) char buffer[16384];
    // The answer to a dump may span several datagrams, so a datagram without NLMSG_DONE leads to
    // another recv; the loop ends at that mark or on a failure.
    for (bool done = ! complete; ! done;)
    {
        const auto received = ::recv(fd, buffer, sizeof(buffer), 0);
        if (received <= 0)
        {
            complete = false;
            break;
        }

        auto left = (unsigned) received;
        for (auto* message = firstMessage(buffer); NLMSG_OK(message, left); message = nextMessage(message, left))
        {
            if (message->nlmsg_type == NLMSG_DONE)
            {
                done = true;
                break;
            }
            if (message->nlmsg_type == NLMSG_ERROR
                || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            {
                complete = false;
                done = true;
                break;
            }

            // The row as the tables print it: each address word as the host reads it, the port.
            const auto* socketInfo = (const inet_diag_msg*) NLMSG_DATA(message);
            char row[160];
            int used = std::snprintf(row, sizeof(row), "0: ");
            const int words = family == AF_INET6 ? 4 : 1;
            for (int w = 0; w < words; ++w)
                used += std::snprintf(row + used, sizeof(row) - (size_t) used, "%08X",
                                      (unsigned) socketInfo->id.idiag_src[w]);
            std::snprintf(row + used, sizeof(row) - (size_t) used, ":%04X 0:0 0A 0:0 0:0 0 %u\n",
                          (unsigned) ntohs(socketInfo->id.idiag_sport), (unsigned) socketInfo->idiag_uid);
            rows += row;
        }
    }

    ::close(fd);
    return complete;
}
}

bool isOwnListener(int port)
{
    if (port < 1 || port > 65535)
        return false;

    // Both tables share one space of ports; their title lines read as no row.
    std::string tables = "title\n";
    if (! appendListenerRows(AF_INET, tables) || ! appendListenerRows(AF_INET6, tables))
    {
        // A failed query may have left some rows behind. They go together with the title, as each
        // /proc file brings its own.
        tables.clear();
        for (const char* path : { "/proc/net/tcp", "/proc/net/tcp6" })
        {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            tables += text.str();
        }
    }

    return listenerOwnerInTable(tables, port, (unsigned) ::geteuid()) == ListenerOwner::ours;
}

// Checks the owner first, so that a port without a listener of ours is not connected to. The
// timeout covers only the connect, not the lookup before it.
bool probePort(int port, int timeoutMs)
{
    if (! isOwnListener(port))
        return false;

    juce::StreamingSocket socket;
    const bool connected = socket.connect("127.0.0.1", port, timeoutMs);
    socket.close();
    return connected;
}

bool removeStaleRegistration(const Instance& entry)
{
    const auto& file = entry.file;
    if (! isInstanceFileName(file.getFileName())
        || file.getParentDirectory() != registrationFolder())
        return false;

    // The file is read again because an instance may have rewritten it since `entry` was listed.
    // If it moved from port 40000 to 41000 or has a new token, the entry no longer describes it
    // and the file stays.
    Instance fresh;
    if (! readRegistrationFile(file, fresh) || fresh.port != entry.port
        || ! constantTimeEquals(fresh.token, entry.token))
        return false;

    return ::unlink(file.getFullPathName().toRawUTF8()) == 0;
}

int sweepStaleRegistrations(const juce::String& ownId, int probeTimeoutMs)
{
    int removed = 0;

    for (const auto& entry : registeredInstances())
    {
        if (entry.id == ownId || ! isInstanceFileName(entry.file.getFileName()))
            continue;

        // The order matters: the file is deleted only after the probe has failed. A port now held
        // by another user fails it too, so such a leftover goes as well. Only actual deletions are
        // counted.
        if (! probePort(entry.port, probeTimeoutMs) && removeStaleRegistration(entry))
            ++removed;
    }

    return removed;
}

bool writeRegistrationFile(const juce::String& instanceId, const juce::var& content)
{
    if (! isInstanceId(instanceId) || content.getDynamicObject() == nullptr)
        return false;

    const auto folder = registrationFolder();
    if (! ensurePrivateFolder(folder))
        return false;

    // Goes in by rename, so a reader scanning the folder sees the old file or the new one, not a
    // half-written one.
    return writePrivateFile(folder.getChildFile(instanceId + ".json"),
                            toJson(content, false, "\r\n") + "\r\n");
}

bool deleteRegistrationFile(const juce::String& instanceId)
{
    if (! isInstanceId(instanceId))
        return false;

    const auto path = registrationFolder().getChildFile(instanceId + ".json").getFullPathName();
    return ::unlink(path.toRawUTF8()) == 0 || errno == ENOENT;
}

juce::String isoTimestamp(juce::Time time)
{
    const auto ms = time.toMilliseconds();
    auto seconds = (time_t) (ms / 1000);
    auto millis = (int) (ms % 1000);
    // Division rounds toward zero, so times before 1970 can leave a negative rest: -1 ms gives 0 s
    // and -1, corrected to -1 s and 999 ms.
    if (millis < 0)
    {
        millis += 1000;
        --seconds;
    }

    struct tm local {};
    ::localtime_r(&seconds, &local);

    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%06.03f",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec + millis / 1000.0);

    juce::String result(text);
    const long offset = local.tm_gmtoff;

    if (offset == 0)
        return result + "Z";

    // The sign is printed separately, so hours and minutes are taken from the magnitude: 19800 s
    // is 330 minutes and gives +05:30, -12600 s gives -03:30.
    const long magnitude = std::labs(offset) / 60;
    std::snprintf(text, sizeof(text), "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return result + juce::String(text);
}

} // namespace bridge
