#include "bridge/AiBridge.h"

#include "bridge/Methods.h"
#include "bridge_common/BridgeCommon.h"
#include "processor/GlimmerhainProcessor.h"

#include <fcntl.h>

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

    bridge::ensurePrivateFolder(bridge::registrationFolder());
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
    bridge::writeRegistrationFile(instanceId, juce::var(entry.release()));
}

//==============================================================================
void AiBridge::run()
{
    while (! threadShouldExit())
    {
        auto* socket = listener.get();
        if (socket == nullptr)
            return;

        // Sliced wait instead of a blocking accept, so that a stop is seen quickly.
        const int ready = socket->waitUntilReady(true, bridge::waitSliceMs);
        if (ready == 0)
            continue;

        std::unique_ptr<juce::StreamingSocket> connection(ready > 0 ? socket->waitForNextConnection() : nullptr);

        if (connection == nullptr)
        {
            if (threadShouldExit())
                return;
            wait(acceptRetryMs);
            continue;
        }

        serve(*connection);
        connection->close();
    }
}

void AiBridge::serve(juce::StreamingSocket& connection)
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

    juce::String line;
    if (! bridge::readLine(connection, line, requestDeadlineMs, stopping))
        return;

    juce::var request;
    const bool parsed = bridge::parseJson(line, request);
    auto* object = request.getDynamicObject();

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

    if (! row->readsOnly && error.isEmpty() && onChange)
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
    auto text = "Bereit" + dot + "Instanz " + instanceId;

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
