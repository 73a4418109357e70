/*
 * Finds the instances that can be reached and exchanges one request line for one answer line with
 * one of them. liveInstances turns registration entries into a list of responding ones, whose port
 * and token a caller then hands to call. Each call opens its own socket, which closes on return,
 * so no connection state is kept between requests.
 */
#include "bridge_program/BridgeClient.h"

namespace bridge
{

namespace
{
    constexpr int probeTimeoutMs = 300;
    // Caps only the connect step of call(): a timeoutMs of 20000 connects with 1500, one of 200
    // with 200, and zero or less with 1.
    constexpr int maxConnectMs = 1500;
}

juce::String scalarText(const juce::var& value)
{
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return value.toString();
    return {};
}

std::vector<Instance> liveInstances()
{
    std::vector<Instance> live;

    for (auto& entry : registeredInstances())
    {
        if (probePort(entry.port, probeTimeoutMs))
            live.push_back(entry);
        else
            removeStaleRegistration(entry);
    }

    return live;
}

juce::var call(int port, const juce::String& token, const juce::String& methode,
               const juce::var& parameter, const juce::String& client, int timeoutMs,
               juce::String& error)
{
    juce::StreamingSocket socket;

    // The port of an instance that died may now be another user's: never send it our token.
    if (! isOwnListener(port)
        || ! socket.connect("127.0.0.1", port, std::max(1, std::min(timeoutMs, maxConnectMs))))
    {
        error = "Instanz antwortet nicht (Port " + juce::String(port) + ")";
        return {};
    }

    auto request = std::make_unique<juce::DynamicObject>();
    request->setProperty("token", token);
    request->setProperty("methode", methode);
    request->setProperty("parameter", parameter);
    request->setProperty("client", client);

    // release() hands the object to the juce::var, which then owns it by reference count.
    if (! writeLine(socket, toJson(juce::var(request.release())), timeoutMs))
    {
        error = "Senden fehlgeschlagen";
        return {};
    }

    juce::String line;
    if (! readLine(socket, line, timeoutMs))
    {
        error = "Keine Antwort (Zeitueberschreitung)";
        return {};
    }

    juce::var answer;
    parseJson(line, answer);

    const auto& ok = answer["ok"];
    // Only a real boolean or integer counts, as JUCE would also convert a text such as "true" to
    // true.
    if ((ok.isBool() || ok.isInt() || ok.isInt64()) && (bool) ok)
        return answer["ergebnis"];

    // An empty "fehler" must not read as success to our caller.
    const auto text = scalarText(answer["fehler"]);
    error = text.isNotEmpty() ? text : juce::String("Unbekannter Fehler");
    return {};
}

} // namespace bridge
