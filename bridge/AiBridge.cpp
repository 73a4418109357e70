#include "bridge/AiBridge.h"

#include "bridge/Methods.h"
#include "bridge_common/BridgeCommon.h"
#include "processor/GlimmerhainProcessor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr int requestDeadlineMs = 3000;
constexpr int messageThreadWaitMs = 15000;
constexpr int stopTimeoutMs = 4000;
constexpr int acceptRetryMs = 20;
constexpr int sweepProbeMs = 150;
constexpr int maxClientChars = 40;
constexpr int maxLogLines = 40;

using aibridge::u8;

const char* const textAccessDenied = "Zugang verweigert (falscher Schlüssel)";
const char* const textNoAnswer = "Plugin antwortet nicht (Oberfläche blockiert?)";
const char* const textClosing = "Plugin wird geschlossen";
const char* const textNotRegistered = "Anmeldedatei konnte nicht geschrieben werden – KI-Programme finden diese Instanz nicht";
const char* const textTooManyKeyNames = "Anfrage abgelehnt: zu viele neue Schlüsselnamen";

// Every key name a parse meets stays in JUCE's global string pool for good, so even a client
// holding the token may bring only so many new ones over the process's life: far more than
// all methods together know, far fewer than would cost memory worth noticing. The names of
// the protocol and of the methods' parameters always pass, spent budget or not.
bridge::KeyNameBudget& requestKeyNames()
{
    static bridge::KeyNameBudget budget(16384, 1 << 20);
    [[maybe_unused]] static const bool seeded = []
    {
        for (const char* name : { "token", "methode", "parameter", "client", "id", "aenderungen", "alle", "begruendung",
                                  "instanz", "intensitaet", "klangziel", "lautheit", "modul", "name", "pfad",
                                  "reihenfolge", "text", "vorschlag", "wert", "value" })
            budget.admit(name);
        return true;
    }();
    return budget;
}

juce::var answer(bool ok, const juce::var& payload)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("ok", ok);
    object->setProperty(ok ? "ergebnis" : "fehler", payload);
    return juce::var(object.release());
}

juce::String clock(juce::Time time) { return time.formatted("%H:%M:%S"); }

} // namespace

//==============================================================================
AiBridge::AiBridge(GlimmerhainProcessor& owner)
    : juce::Thread("Glimmerhain KI-Bruecke"),
      runOnMessageThread([](std::function<void()> job) { juce::MessageManager::callAsync(std::move(job)); }),
      processor(owner),
      instanceId(bridge::randomHex(4))
{
}

AiBridge::~AiBridge()
{
    *alive = false;
    setEnabled(false);
    stopThread(stopTimeoutMs);
}

//==============================================================================
void AiBridge::setEnabled(bool on)
{
    if (on == enabled.load())
        return;

    if (on)
    {
        auto socket = std::make_unique<juce::StreamingSocket>();

        if (! socket->createListener(0, "127.0.0.1"))
        {
            addLog(u8("Brücke konnte keinen lokalen Port öffnen"));
            return;
        }

        // Never block in accept: a connection that vanishes between the readiness check
        // and the accept must not hold the server thread past a stop.
        const int handle = socket->getRawSocketHandle();
        ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) | O_NONBLOCK);

        listener = std::move(socket);
        port = listener->getBoundPort();
        token = bridge::makeToken();
        enabled = true;
        writeRegistration();
        startThread(juce::Thread::Priority::normal);
        addLog(u8("Brücke an (Port ") + juce::String(port.load()) + ")");
    }
    else
    {
        enabled = false;

        // Every wait of the server thread is sliced, so it sees the stop within 50 ms; the
        // listener is closed only once the thread no longer uses it.
        stopThread(stopTimeoutMs);

        if (listener != nullptr)
            listener->close();

        listener.reset();
        bridge::deleteRegistrationFile(instanceId);
        port = 0;
        addLog(u8("Brücke aus"));
    }

    if (onChange)
        onChange();
}

void AiBridge::writeRegistration()
{
    // A rewrite posted before a switch-off must not bring the file back afterwards.
    if (! enabled.load())
        return;

    const bool folderMade = bridge::ensurePrivateFolder(bridge::registrationFolder());
    if (folderMade)
        bridge::sweepStaleRegistrations(instanceId, sweepProbeMs);

    juce::String track;
    {
        const juce::ScopedLock scope(lock);
        track = trackName;
    }

    auto entry = std::make_unique<juce::DynamicObject>();
    entry->setProperty("protokoll", bridge::protocolVersion);
    entry->setProperty("plugin", "Glimmerhain");
    entry->setProperty("version", bridge::productVersion);
    entry->setProperty("instanz", instanceId);
    entry->setProperty("port", port.load());
    entry->setProperty("token", token);
    entry->setProperty("spur", track);
    entry->setProperty("erstellt", bridge::isoTimestamp(juce::Time::getCurrentTime()));
    // Without its file no AI client can find the instance: say so rather than look ready.
    const bool written = folderMade && bridge::writeRegistrationFile(instanceId, juce::var(entry.release()));
    if (! written && ! registrationFailed.load())
        addLog(u8(textNotRegistered));
    registrationFailed = ! written;
}

//==============================================================================
namespace
{
// Connections whose request line is still arriving are read side by side, so that none that
// lacks the token can hold up one that has it. The table and its bytes are bounded; the
// oldest connection makes room for a new one, the biggest for more bytes.
constexpr size_t maxWaitingConnections = 256;
constexpr size_t maxWaitingBytes = 16u * 1024u * 1024u;
constexpr int maxAcceptsPerRound = 64;
constexpr int maxChunksPerRead = 16;

struct Waiting
{
    explicit Waiting(int socket) : fd(socket), acceptedMs(juce::Time::getMillisecondCounter()) {}
    Waiting(Waiting&& other) noexcept
        : fd(std::exchange(other.fd, -1)), acceptedMs(other.acceptedMs),
          received(std::move(other.received)), complete(other.complete) {}
    Waiting& operator=(Waiting&& other) noexcept
    {
        drop();
        fd = std::exchange(other.fd, -1);
        acceptedMs = other.acceptedMs;
        received = std::move(other.received);
        complete = other.complete;
        return *this;
    }
    ~Waiting() { drop(); }

    void drop()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        std::string().swap(received);
    }

    // Takes what has arrived, up to the first line feed. False when the connection is done
    // for: closed by the peer, failed, or longer than a line may be.
    bool readAvailable(char* chunk)
    {
        for (int i = 0; i < maxChunksPerRead && ! complete; ++i)
        {
            const auto n = ::recv(fd, chunk, (size_t) bridge::receiveChunkBytes, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return true;
            if (n <= 0)
                return false;

            const auto* end = static_cast<const char*>(std::memchr(chunk, '\n', (size_t) n));
            received.append(chunk, end != nullptr ? (size_t) (end - chunk) : (size_t) n);
            complete = end != nullptr;

            if (received.size() > bridge::maxLineBytes)
                return false;
        }
        return true;
    }

    int fd;
    juce::uint32 acceptedMs;
    std::string received;
    bool complete = false;
};
} // namespace

void AiBridge::run()
{
    std::vector<Waiting> pending;
    std::vector<pollfd> polled;
    std::vector<char> chunk((size_t) bridge::receiveChunkBytes);
    pending.reserve(maxWaitingConnections);
    polled.reserve(maxWaitingConnections + 1);

    // A finished line is answered and its connection closed; one that cannot finish is closed.
    const auto settle = [this](Waiting& w, bool open)
    {
        if (open && w.complete)
        {
            const auto line = std::move(w.received);
            serve(w.fd, line);
        }
        if (! open || w.complete)
            w.drop();
    };

    while (! threadShouldExit())
    {
        auto* socket = listener.get();
        if (socket == nullptr)
            return;

        const int listenFd = socket->getRawSocketHandle();

        polled.clear();
        polled.push_back({ listenFd, POLLIN, 0 });
        for (const auto& w : pending)
            polled.push_back({ w.fd, POLLIN, 0 });

        // Sliced, so that a stop is seen quickly.
        if (::poll(polled.data(), (nfds_t) polled.size(), bridge::waitSliceMs) < 0 && errno != EINTR)
        {
            wait(acceptRetryMs);
            continue;
        }

        size_t bytes = 0;
        for (size_t i = 0; i < pending.size(); ++i)
        {
            auto& w = pending[i];

            // A line may have arrived while an earlier request held the thread: it is read
            // before its deadline is judged.
            const bool late = w.fd >= 0 && juce::Time::getMillisecondCounter() - w.acceptedMs > (juce::uint32) requestDeadlineMs;
            if (w.fd >= 0 && (polled[i + 1].revents != 0 || late))
                settle(w, w.readAvailable(chunk.data()));
            if (late)
                w.drop();

            bytes += w.received.size();

            if (threadShouldExit())
                return;
        }

        while (bytes > maxWaitingBytes)
        {
            auto biggest = std::max_element(pending.begin(), pending.end(), [](const Waiting& a, const Waiting& b)
                                            { return a.received.size() < b.received.size(); });
            bytes -= biggest->received.size();
            biggest->drop();
        }

        pending.erase(std::remove_if(pending.begin(), pending.end(), [](const Waiting& w) { return w.fd < 0; }),
                      pending.end());

        if ((polled[0].revents & POLLIN) == 0)
            continue;

        for (int i = 0; i < maxAcceptsPerRound && ! threadShouldExit(); ++i)
        {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);

            if (fd < 0)
            {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                    wait(acceptRetryMs);
                break;
            }

            if (pending.size() >= maxWaitingConnections)
            {
                // The oldest goes, unless its line has arrived by now.
                auto& oldest = pending.front();
                settle(oldest, oldest.readAvailable(chunk.data()));
                oldest.drop();
                pending.erase(pending.begin());
            }

            pending.emplace_back(fd);
        }
    }
}

void AiBridge::serve(int connection, const std::string& line)
{
    const bridge::StopPredicate stopping = [this] { return threadShouldExit(); };

    // The answer always gets one attempt, so that a client still hears why it is cut off
    // during a stop; only waiting for a full socket gives way to the stop.
    const auto reply = [&](bool ok, const juce::var& payload)
    {
        bool firstAttempt = true;
        bridge::writeLine(connection, bridge::toJson(answer(ok, payload)), bridge::defaultSendTimeoutMs,
                          [this, &firstAttempt] { return ! std::exchange(firstAttempt, false) && threadShouldExit(); });
    };

    // The token is checked on the raw bytes, before anything is decoded or parsed: a line
    // without it costs nothing that outlives it (parsing interns every key name for good),
    // and its refusal gets one send attempt only, so that a peer that never reads cannot
    // hold the server.
    const char* offered = nullptr;
    size_t offeredBytes = 0;

    if (! bridge::findRawStringMember(line.data(), line.size(), "token", offered, offeredBytes)
        || ! bridge::constantTimeEquals(offered, offeredBytes, token.toRawUTF8(), token.getNumBytesAsUTF8()))
    {
        bridge::writeLine(connection, bridge::toJson(answer(false, u8(textAccessDenied))), 0);
        return;
    }

    juce::var request;
    juce::String parseError;
    const bool parsed = bridge::parseJson(bridge::decodeUtf8Lossy(line.data(), line.size()).trim(), request,
                                          &parseError, &requestKeyNames());
    auto* object = request.getDynamicObject();

    if (! parsed && parseError.endsWith(bridge::keyBudgetSpent))
    {
        reply(false, u8(textTooManyKeyNames));
        return;
    }

    if (! parsed || object == nullptr || ! bridge::constantTimeEquals(object->getProperty("token").toString(), token))
    {
        reply(false, u8(textAccessDenied));
        return;
    }

    struct Job
    {
        juce::var result;
        juce::String error;
        juce::WaitableEvent done;
    };

    auto job = std::make_shared<Job>();
    const auto method = object->getProperty("methode").toString();
    const auto parameter = object->getProperty("parameter");
    const auto client = object->hasProperty("client")
                            ? object->getProperty("client").toString().substring(0, maxClientChars)
                            : juce::String("KI");
    const std::weak_ptr<bool> weakAlive = alive;

    runOnMessageThread([this, job, method, parameter, client, weakAlive]
    {
        const auto flag = weakAlive.lock();

        if (flag == nullptr || ! *flag)
        {
            job->error = u8(textClosing);
        }
        else
        {
            juce::String error;
            auto result = dispatch(method, parameter, client, error);
            job->result = std::move(result);
            job->error = error;
        }

        job->done.signal();
    });

    const auto started = juce::Time::getMillisecondCounter();

    for (;;)
    {
        if (job->done.wait(bridge::waitSliceMs))
        {
            if (job->error.isNotEmpty())
                reply(false, job->error);
            else
                reply(true, job->result);
            return;
        }

        if (threadShouldExit() || juce::Time::getMillisecondCounter() - started > (juce::uint32) messageThreadWaitMs)
        {
            reply(false, u8(textNoAnswer));
            return;
        }
    }
}

//==============================================================================
juce::var AiBridge::dispatch(const juce::String& method, const juce::var& parameter,
                             const juce::String& client, juce::String& error)
{
    ++requestCount;
    lastClient = client;
    lastRequestMs = juce::Time::currentTimeMillis();

    const auto* row = aibridge::findMethod(method);

    if (row == nullptr)
    {
        error = "Unbekannte Methode: " + method;
        return {};
    }

    auto result = row->handler(*this, parameter, client, error);

    if (row->callsChangeHook && error.isEmpty() && onChange)
        onChange();

    return result;
}

//==============================================================================
void AiBridge::addLog(const juce::String& text)
{
    log.insert(0, clock(juce::Time::getCurrentTime()) + "  " + text);

    while (log.size() > maxLogLines)
        log.remove(log.size() - 1);
}

juce::String AiBridge::getStatusText() const
{
    if (! enabled.load())
        return u8("Aus – keine KI hat Zugriff");

    const auto dot = u8(" · ");
    auto text = (registrationFailed.load() ? u8("Nicht auffindbar (Anmeldedatei fehlt)") : juce::String("Bereit"))
                + dot + "Instanz " + instanceId;

    {
        const juce::ScopedLock scope(lock);
        if (trackName.isNotEmpty())
            text << dot << u8("Spur »") << trackName << u8("«");
    }

    if (requestCount.load() <= 0)
        text << dot << "noch keine Anfrage";
    else
        text << dot << "zuletzt " << lastClient << " um " << clock(juce::Time(lastRequestMs));

    return text;
}
