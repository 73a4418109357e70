#include "bridge/AiBridge.h"

#include "assistant/Vocabulary.h"
#include "bridge_common/BridgeCommon.h"
#include "processor/GlimmerhainProcessor.h"

#include <cmath>
#include <limits>

#include <fcntl.h>

namespace
{

constexpr int requestDeadlineMs = 3000;
constexpr int messageThreadWaitMs = 15000;
constexpr int stopTimeoutMs = 4000;
constexpr int acceptRetryMs = 20;
constexpr int sweepProbeMs = 150;
constexpr int maxClientChars = 40;
constexpr int maxReasonChars = 600;
constexpr int maxLogLines = 40;
constexpr int maxProposals = 30;
constexpr int maxListedProposals = 8;

juce::String u8(const char* text) { return juce::String::fromUTF8(text); }

const char* const textAccessDenied = "Zugang verweigert (falscher Schlüssel)";
const char* const textNoAnswer = "Plugin antwortet nicht (Oberfläche blockiert?)";
const char* const textClosing = "Plugin wird geschlossen";

// Parameters an AI client may neither read nor change: listening aids the user relies on
// and the assistant's own choices, which only "assistent_starten" sets.
constexpr const char* blockedIds[] = { "compare", "match_level", "analyzer", "eq_scale",
                                       "ast_loud", "ast_tone", "ast_intensity", "ref_listen" };

juce::var answer(bool ok, const juce::var& payload)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("ok", ok);
    object->setProperty(ok ? "ergebnis" : "fehler", payload);
    return juce::var(object.release());
}

juce::String clock(juce::Time time) { return time.formatted("%H:%M:%S"); }

juce::String summaryOf(const AiBridge::Proposal& proposal)
{
    if (proposal.action == "assistent")
        return "Mastering-Assistent starten";

    auto text = juce::String((int) proposal.changes.size()) + u8(" Änderung(en)");
    if (! proposal.newOrder.empty())
        text << " + Reihenfolge";
    return text;
}

// "wert" given as JSON null carries no value: it must not turn into 0.
bool hasValue(const juce::var& element, const juce::Identifier& key)
{
    if (auto* object = element.getDynamicObject())
        return object->hasProperty(key) && ! object->getProperty(key).isVoid();
    return false;
}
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

    juce::var result;

    if (method == "aendern")
    {
        result = change(parameter, client, error);
    }
    else if (method == "vorschlag")
    {
        const int wanted = parameter.getProperty("vorschlag", 0);
        juce::Array<juce::var> listed;

        for (auto it = proposals.rbegin(); it != proposals.rend() && listed.size() < maxListedProposals; ++it)
            if (wanted == 0 || wanted == it->id)
                listed.add(describe(*it));

        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty("vorschlaege", listed);
        result = juce::var(object.release());
    }
    else if (method == "messung_zuruecksetzen")
    {
        processor.meterResetRequest = true;
        addLog(client + u8(": Lautheitsmessung zurückgesetzt"));

        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty("status", u8("zurückgesetzt – integrierte Lautheit und LRA beginnen neu"));
        result = juce::var(object.release());
    }
    else
    {
        error = "Unbekannte Methode: " + method;
    }

    const bool readsOnly = method == "info" || method == "analyse" || method == "vorschlag"
                           || method == "assistent_status";

    if (! readsOnly && error.isEmpty() && onChange)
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

//==============================================================================
juce::var AiBridge::describe(const Proposal& proposal) const
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("vorschlag", proposal.id);
    object->setProperty("status", proposal.status == waiting   ? "wartet_auf_bestaetigung"
                                  : proposal.status == applied ? "uebernommen"
                                                               : "verworfen");

    juce::Array<juce::var> changes;
    for (const auto& change : proposal.changes)
    {
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty("id", change.id);
        entry->setProperty("name", change.name);
        entry->setProperty("von", change.oldText);
        entry->setProperty("nach", change.newText);
        if (change.clamped)
            entry->setProperty("begrenzt", true);
        changes.add(juce::var(entry.release()));
    }
    object->setProperty("aenderungen", changes);

    if (! proposal.newOrder.empty())
    {
        juce::Array<juce::var> names;
        for (int module : proposal.newOrder)
            names.add(moduleName(module));
        object->setProperty("neue_reihenfolge", names);
    }

    if (proposal.action.isNotEmpty())
        object->setProperty("aktion", proposal.action);

    return juce::var(object.release());
}

void AiBridge::apply(const Proposal& proposal)
{
    for (const auto& change : proposal.changes)
        processor.setParam(change.id, change.newValue);

    if (proposal.newOrder.size() == 9)
    {
        std::array<int, 9> slots {};
        std::copy(proposal.newOrder.begin(), proposal.newOrder.end(), slots.begin());
        processor.setOrder(slots);
    }

    if (proposal.action == "assistent")
        processor.startAssistant();
}

juce::var AiBridge::submit(Proposal proposal)
{
    proposal.id = nextProposalId++;
    proposal.createdMs = juce::Time::currentTimeMillis();
    const auto summary = summaryOf(proposal);
    const auto dash = u8(" – ");

    if (confirmProposals)
    {
        proposal.status = waiting;
        addLog(proposal.client + ": Vorschlag #" + juce::String(proposal.id) + dash + summary);
    }
    else
    {
        proposal.status = applied;
        apply(proposal);
        addLog(proposal.client + ": #" + juce::String(proposal.id) + u8(" direkt übernommen") + dash + summary);
    }

    proposals.push_back(proposal);

    while (proposals.size() > (size_t) maxProposals)
        proposals.erase(proposals.begin());

    auto result = describe(proposal);

    if (proposal.status == waiting)
        result.getDynamicObject()->setProperty(
            "hinweis",
            u8("Der Nutzer muss den Vorschlag im Plugin unter »KI-Brücke« übernehmen. Erkläre ihm kurz, "
               "was du vorschlägst und warum, und frag später mit vorschlag_status nach."));

    return result;
}

bool AiBridge::decide(int number, bool accept)
{
    for (auto& proposal : proposals)
    {
        if (proposal.id != number || proposal.status != waiting)
            continue;

        proposal.status = accept ? applied : rejected;

        if (accept)
            apply(Proposal(proposal));

        return true;
    }

    return false;
}

//==============================================================================
int AiBridge::resolveModule(const juce::String& name) const
{
    const auto text = name.trim().toLowerCase();

    if (text.isEmpty())
        return -2;

    if (text == "global" || text == "allgemein")
        return -1;

    for (int module = 0; module < kNumModules; ++module)
        if (text == kModuleKeys[module] || text == moduleName(module).toLowerCase())
            return module;

    return -3;
}

bool AiBridge::isAllowed(const juce::String& id) const
{
    for (const auto* blocked : blockedIds)
        if (id == blocked)
            return false;

    return id.isNotEmpty() && processor.apvts.getParameter(id) != nullptr;
}

//==============================================================================
juce::var AiBridge::change(const juce::var& params, const juce::String& client, juce::String& error)
{
    Proposal proposal;
    proposal.client = client;
    proposal.reason = params.getProperty("begruendung", {}).toString().substring(0, maxReasonChars);

    juce::StringArray skipped;

    if (const auto* requested = params.getProperty("aenderungen", {}).getArray())
    {
        for (const auto& element : *requested)
        {
            const auto id = element.getProperty("id", {}).toString();

            if (! isAllowed(id))
            {
                skipped.add("unbekannt oder gesperrt: " + id);
                continue;
            }

            auto* parameter = processor.apvts.getParameter(id);
            const auto& range = parameter->getNormalisableRange();

            Change entry;
            entry.id = id;
            entry.name = parameter->getName(64);
            entry.oldValue = parameter->convertFrom0to1(parameter->getValue());
            entry.oldText = parameter->getCurrentValueAsText();

            double asked = entry.oldValue;

            if (hasValue(element, "wert"))
                asked = (double) element.getProperty("wert", {});
            else if (hasValue(element, "text"))
                asked = parameter->convertFrom0to1(parameter->getValueForText(element.getProperty("text", {}).toString()));

            // JUCE reads "nan" as a number: it asks for no value and must never reach the audio
            // thread. Beyond the float range the limits below still mark the value as limited.
            if (std::isnan(asked))
                asked = entry.oldValue;

            const float wanted = (float) juce::jlimit((double) std::numeric_limits<float>::lowest(),
                                                      (double) std::numeric_limits<float>::max(), asked);

            float value = juce::jlimit(range.start, range.end, wanted);

            if (id == "max_ceiling")
                value = juce::jmin(value, -0.1f);
            else if (id == "out_gain")
                value = juce::jmin(value, 6.0f);
            else if (id == "in_gain")
                value = juce::jmin(value, 12.0f);
            else if (id.startsWith("eq_b") && id.endsWith("_gain"))
                value = juce::jlimit(-15.0f, 15.0f, value);

            entry.clamped = std::abs(value - wanted) > 0.0001f;
            entry.newValue = range.snapToLegalValue(value);
            entry.newText = parameter->getText(parameter->convertTo0to1(entry.newValue), 64);

            if (std::abs(entry.newValue - entry.oldValue) < 0.00001f)
                continue;

            proposal.changes.push_back(entry);
        }
    }

    if (const auto* wantedOrder = params.getProperty("reihenfolge", {}).getArray())
    {
        std::vector<int> named;

        for (const auto& element : *wantedOrder)
        {
            const auto text = element.toString();
            const int module = resolveModule(text);

            if (module < 0)
                skipped.add("unbekanntes Modul in reihenfolge: " + text);
            else if (std::find(named.begin(), named.end(), module) == named.end())
                named.push_back(module);
        }

        std::vector<int> current(9);
        for (size_t slot = 0; slot < 9; ++slot)
            current[slot] = processor.order[slot].load();

        // The named modules take over, in the order named, exactly the slots they held together.
        auto reordered = current;
        size_t next = 0;
        for (size_t slot = 0; slot < 9 && next < named.size(); ++slot)
            if (std::find(named.begin(), named.end(), current[slot]) != named.end())
                reordered[slot] = named[next++];

        if (reordered != current)
            proposal.newOrder = reordered;
    }

    if (proposal.changes.empty() && proposal.newOrder.empty())
    {
        error = skipped.isEmpty() ? u8("Keine Änderung: alle Werte stehen schon so.")
                                  : skipped.joinIntoString("; ");
        return {};
    }

    auto result = submit(std::move(proposal));

    if (! skipped.isEmpty())
        result.getDynamicObject()->setProperty("uebersprungen", skipped.joinIntoString("; "));

    return result;
}
