#include "bridge_program/McpServer.h"

#include "bridge_common/MethodNames.h"

namespace bridge
{

namespace
{
    // Newest first: entry 0 is what initialize() offers when the client asks for a version not in
    // this list.
    const char* const supportedVersions[] = { "2025-06-18", "2025-03-26", "2024-11-05" };
    constexpr int maxClientChars = 40;
    // Applies to each instance in turn, so a listing can take several times this long when more
    // than one fails to answer.
    constexpr int listTimeoutMs = 1500;

    // Sent once in the initialize answer as guidance for the model. It is passed on without u8(),
    // so it has to stay plain ASCII.
    const char* const instructions =
        "Glimmerhain ist eine Mastering-Suite (Varnel Soft) mit neun Modulen in frei waehlbarer Reihenfolge: "
        "Equalizer, Match-EQ, Tonbalance, Dynamik (Mehrband-Kompressor), Bassfokus, Impact, Exciter, Imager, "
        "Maximizer. Du kannst nicht hoeren: Urteile ueber die Messwerte von 'analyse' (Lautheit nach EBU R128, "
        "True Peak, Spektrum relativ zu rosa Rauschen und zum gewaehlten Klangziel, Stereobreite, Regelung). "
        "Messwerte sind nur aussagekraeftig, wenn in der DAW Musik laeuft (signal.musik_laeuft). Vorgehen: erst "
        "'analyse' und 'einstellungen_lesen', dann kleine, begruendete Schritte vorschlagen (EQ meist 0,5-3 dB, "
        "Ratio behutsam), Zusammenhaenge in einfachen Worten erklaeren. Aenderungen landen in der Regel als "
        "Vorschlag im Plugin und werden erst wirksam, wenn der Nutzer sie dort uebernimmt - sag ihm das und frag "
        "mit 'vorschlag_status' nach. Fuer einen kompletten Neuanfang gibt es den eingebauten "
        "Mastering-Assistenten ('assistent_starten'). Streaming-Ziel ist meist -14 LUFS integriert bei "
        "hoechstens -1 dBTP. Sei ehrlich, wenn eine Messung keine klare Aussage erlaubt.";

    // JUCE expects plain ASCII when a String is built straight from a char pointer; literals with
    // umlauts or » « have to pass through here.
    juce::String u8(const char* text) { return juce::String::fromUTF8(text); }

    juce::String noInstanceText()
    {
        return u8("Keine Glimmerhain-Instanz mit eingeschalteter KI-Brücke gefunden. "
                  "Im Plugin oben »KI-Brücke« öffnen und »Brücke aktiv« einschalten.");
    }

    // Tells a key that is present with a null value from one that is missing, which reading the
    // value alone does not reliably show.
    bool hasKey(const juce::var& object, const juce::Identifier& key)
    {
        auto* o = object.getDynamicObject();
        return o != nullptr && o->hasProperty(key);
    }

    juce::var list(std::initializer_list<juce::var> items)
    {
        juce::Array<juce::var> array;
        for (const auto& item : items)
            array.add(item);
        return juce::var(array);
    }

    juce::var emptyList() { return juce::var(juce::Array<juce::var>()); }
}

//==============================================================================
juce::var McpServer::obj()
{
    return juce::var(new juce::DynamicObject());
}

// `object` is a copy of the var but refers to the same DynamicObject, so the caller's object
// changes too. That is why many calls here ignore the return value, and why an object already
// placed in a reply must not be reused for another. A var that holds no object comes back
// unchanged.
juce::var McpServer::with(juce::var object, const juce::Identifier& key, const juce::var& value)
{
    if (auto* o = object.getDynamicObject())
        o->setProperty(key, value);
    return object;
}

juce::var McpServer::result(const juce::var& id, const juce::var& resultValue)
{
    auto reply = with(obj(), "jsonrpc", "2.0");
    with(reply, "id", id);
    return with(reply, "result", resultValue);
}

// Callers pass a void id when the message could not be read far enough to know it.
juce::var McpServer::error(const juce::var& id, int code, const juce::String& message)
{
    auto details = with(obj(), "code", code);
    with(details, "message", message);

    auto reply = with(obj(), "jsonrpc", "2.0");
    with(reply, "id", id);
    return with(reply, "error", details);
}

juce::var McpServer::prop(const char* type, const char* description)
{
    auto p = with(obj(), "type", type);
    return with(p, "description", u8(description));
}

// Puts "instanz" in front of the tool's own properties. callTool() uses that argument to choose
// the instance and does not forward it, so each tool that reaches a plug-in should build its
// schema here.
juce::var McpServer::schema(const std::vector<std::pair<const char*, juce::var>>& props,
                            const std::vector<const char*>& required)
{
    auto properties = with(obj(), "instanz",
                           prop("string", "Instanz-ID oder Teil des Spurnamens. Weglassen, wenn nur eine Instanz laeuft."));
    for (const auto& [name, value] : props)
        with(properties, name, value);

    auto s = with(obj(), "type", "object");
    with(s, "properties", properties);

    // "required" is left out altogether when no property is mandatory, instead of being sent as an
    // empty array.
    if (! required.empty())
    {
        juce::Array<juce::var> names;
        for (auto* name : required)
            names.add(juce::String(name));
        with(s, "required", names);
    }

    return s;
}

//==============================================================================
const std::vector<McpServer::Tool>& McpServer::tools()
{
    static const std::vector<Tool> table = []
    {
        auto changeItem = []
        {
            auto properties = with(obj(), "id", prop("string", "Parameter-ID, z. B. eq_b2_gain"));
            with(properties, "wert", prop("number", "Neuer Wert in Einheiten des Parameters"));
            with(properties, "text", prop("string", "Alternativ der Wert als Text, z. B. 'Druckvoll'"));

            auto item = with(obj(), "type", "object");
            with(item, "properties", properties);
            return with(item, "required", list({ "id" }));
        };

        return std::vector<Tool> {
            { "instanzen", "",
              "Listet die laufenden Glimmerhain-Instanzen mit eingeschalteter KI-Bruecke (ID, Spurname, Kette).",
              [] { return with(with(obj(), "type", "object"), "properties", obj()); }, true },

            { "analyse", method::analyse,
              "Aktuelle Messwerte am Ausgang: Lautheit (integriert/kurzzeit/momentan, LRA, True Peak, PLR), Crest, "
              "Korrelation, Gain-Reduktion von Maximizer und Dynamik, Oktav- und Terzspektrum gegen das Klangziel, "
              "Stereobreite je Bereich, Referenz.",
              [] { return schema({}, {}); }, true },

            { "einstellungen_lesen", method::settings,
              "Liest Module und Parameter (ID, Wert, Text, Bereich, Optionen). Ohne 'modul' alle Module in "
              "Kettenreihenfolge.",
              [] {
                  return schema({ { "modul", prop("string", "global, eq, match, bal, dyn, bass, imp, exc, img, max oder der Modulname") },
                                  { "alle", prop("boolean", "Auch unbenutzte EQ-Baender und abgeschaltete Mehrband-Baender zeigen") } },
                                {});
              }, true },

            { "einstellungen_aendern", method::change,
              "Aendert Parameter und/oder die Reihenfolge der Kette. Landet normalerweise als Vorschlag im Plugin, "
              "den der Nutzer bestaetigt. Werte in den Einheiten aus einstellungen_lesen (dB, Hz, %, Auswahl als "
              "Index, Schalter 0/1). Module schaltet man ueber <schluessel>_on (z. B. dyn_on = 1).",
              [changeItem] {
                  auto changes = with(obj(), "type", "array");
                  with(changes, "items", changeItem());

                  auto order = prop("array", "Optional: Module in gewuenschter Reihenfolge (die genannten tauschen ihre Plaetze)");
                  with(order, "items", with(obj(), "type", "string"));

                  return schema({ { "aenderungen", changes },
                                  { "reihenfolge", order },
                                  { "begruendung", prop("string", "Kurz und verstaendlich, warum - wird dem Nutzer im Plugin angezeigt") } },
                                { "begruendung" });
              }, false },

            { "vorschlag_status", method::proposals,
              "Status der eigenen Vorschlaege (wartet, uebernommen, verworfen).",
              [] { return schema({ { "vorschlag", prop("integer", "Nummer des Vorschlags; weglassen fuer die letzten acht") } }, {}); },
              true },

            { "assistent_starten", method::startAssistant,
              "Startet den eingebauten Mastering-Assistenten (als Vorschlag). Er hoert 15 s Musik zu, stellt alle "
              "Module neu ein und gleicht die Lautheit fein ab. Ueberschreibt die bisherigen Moduleinstellungen.",
              [] {
                  return schema({ { "lautheit", prop("string", "Streaming (-14 LUFS), Ausgewogen (-11 LUFS), Laut (-9 LUFS), Sehr laut (-7 LUFS) oder Wie Referenz") },
                                  { "klangziel", prop("string", "Ausgewogen, Warm, Hell & modern, Elektronisch, Hip-Hop, Rock, Akustik & Klassik oder Wie Referenz") },
                                  { "intensitaet", prop("number", "0 bis 100 Prozent") },
                                  { "begruendung", prop("string", "Warum - wird dem Nutzer angezeigt") } },
                                {});
              }, false },

            { "assistent_status", method::assistantStatus,
              "Zustand und Bericht des Mastering-Assistenten.",
              [] { return schema({}, {}); }, true },

            { "schnappschuss_speichern", method::saveSnapshot,
              "Merkt sich alle Einstellungen unter einem Namen (fuer Vergleiche, nur bis das Plugin geschlossen wird).",
              [] { return schema({ { "name", prop("string", "Name") } }, { "name" }); }, false },

            { "schnappschuss_laden", method::loadSnapshot,
              "Stellt einen gemerkten Schnappschuss wieder her (als Vorschlag).",
              [] { return schema({ { "name", prop("string", "Name") }, { "begruendung", prop("string", "Warum") } }, { "name" }); },
              false },

            { "referenz_laden", method::loadReference,
              "Laedt einen Referenzsong (absoluter Pfad, WAV/AIFF/FLAC/MP3/OGG) fuer Match-EQ und das Klangziel "
              "'Wie Referenz'.",
              [] { return schema({ { "pfad", prop("string", "Absoluter Dateipfad") } }, { "pfad" }); }, false },

            { "messung_zuruecksetzen", method::resetMeasurement,
              "Beginnt integrierte Lautheit, LRA und True-Peak-Maximum neu (z. B. vor einem Durchlauf).",
              [] { return schema({}, {}); }, false },
        };
    }();

    return table;
}

//==============================================================================
juce::var McpServer::handle(const juce::var& message)
{
    // Each element of a batch is handled like a single message. Void replies are dropped, so a
    // batch made up only of notifications yields void and no line is written, not an empty array.
    if (auto* batch = message.getArray(); batch != nullptr && message.isArray())
    {
        juce::Array<juce::var> replies;
        for (const auto& element : *batch)
        {
            auto reply = handle(element);
            if (! reply.isVoid())
                replies.add(reply);
        }
        return replies.isEmpty() ? juce::var() : juce::var(replies);
    }

    if (message.getDynamicObject() == nullptr)
        return error({}, -32700, "Parse error");

    const auto method = scalarText(message["method"]);
    // Stays valid throughout, as it refers into `message`; a missing key gives a void value rather
    // than a failure.
    const auto& id = message["id"];
    const bool hasId = hasKey(message, "id");
    const auto& params = message["params"];

    if (method == "initialize")     return result(id, initialize(params));
    if (method == "ping")           return result(id, obj());
    if (method == "tools/list")     return result(id, toolsList());
    if (method == "tools/call")     return result(id, callTool(params));
    // initialize() declares only tools; a client that asks for resources or prompts anyway gets an
    // empty list, not a method error.
    if (method == "resources/list") return result(id, with(obj(), "resources", emptyList()));
    if (method == "prompts/list")   return result(id, with(obj(), "prompts", emptyList()));

    // Without an id an unknown method is a notification, such as "notifications/initialized", and
    // must stay unanswered.
    if (hasId)
        return error(id, -32601, "Method not found: " + method);

    return {};
}

juce::var McpServer::initialize(const juce::var& params)
{
    const auto& clientInfo = params["clientInfo"];
    // Without a clientInfo object the name held so far is kept; "KI" stands in only when the
    // object has no "name" key.
    if (clientInfo.getDynamicObject() != nullptr)
    {
        clientName = hasKey(clientInfo, "name") ? scalarText(clientInfo["name"]) : juce::String("KI");
        // Bounds the text that goes out as "client" with each later request: a name of 60
        // characters keeps its first 40.
        clientName = clientName.substring(0, maxClientChars);
    }

    const auto requested = scalarText(params["protocolVersion"]);
    // A supported version is echoed, any other replaced: "2025-03-26" is answered with itself,
    // "2099-01-01" with "2025-06-18". The client then decides whether it can go on with that.
    juce::String version = supportedVersions[0];
    for (auto* supported : supportedVersions)
        if (requested == supported)
            version = supported;

    auto serverInfo = with(obj(), "name", "glimmerhain");
    with(serverInfo, "title", "Glimmerhain KI-Bruecke");
    with(serverInfo, "version", productVersion);

    auto answer = with(obj(), "protocolVersion", version);
    // The tool table never changes while the program runs, so no change notices are announced.
    with(answer, "capabilities", with(obj(), "tools", with(obj(), "listChanged", false)));
    with(answer, "serverInfo", serverInfo);
    return with(answer, "instructions", instructions);
}

juce::var McpServer::toolsList()
{
    juce::Array<juce::var> list;

    for (const auto& tool : tools())
    {
        // These are hints for the client, for instance on when to ask the user first; nothing in
        // callTool() enforces them.
        auto annotations = with(obj(), "readOnlyHint", tool.readOnly);
        with(annotations, "openWorldHint", false);

        auto entry = with(obj(), "name", tool.name);
        with(entry, "description", u8(tool.description));
        with(entry, "inputSchema", tool.schema());
        list.add(with(entry, "annotations", annotations));
    }

    return with(obj(), "tools", list);
}

juce::var McpServer::callTool(const juce::var& params)
{
    const auto name = scalarText(params["name"]);
    const auto& arguments = params["arguments"];

    const Tool* tool = nullptr;
    // Runs on after a hit, which is harmless to the result because the names in the table are
    // unique.
    for (const auto& row : tools())
        if (name == row.name)
            tool = &row;

    // Reported as a tool result with isError set rather than as a JSON-RPC error, as are the other
    // failures in this method, so that the model gets to read the text.
    if (tool == nullptr)
        return textResult("Unbekanntes Werkzeug: " + name, true);

    // listInstances may be unset, which counts as no instances. The vector has to outlive
    // `instance` below, which points into it.
    const auto instances = listInstances ? listInstances() : std::vector<Instance>();

    if (juce::String(tool->methode).isEmpty())
        return listAll(instances);

    juce::String problem;
    // A missing "instanz" turns into an empty text, which pick() accepts as long as exactly one
    // instance is there.
    const auto* instance = pick(instances, scalarText(arguments["instanz"]), problem);
    if (instance == nullptr)
        return textResult(problem, true);

    // The arguments are copied into a new object without "instanz"; removing the key in place
    // would alter the client's message, as the var shares its object.
    auto parameters = obj();
    if (auto* given = arguments.getDynamicObject())
        for (const auto& property : given->getProperties())
            if (property.name != juce::Identifier("instanz"))
                with(parameters, property.name, property.value);

    // Has to start out empty, because call() reports trouble through this text and not through its
    // return value.
    juce::String failure;
    const auto answer = call(instance->port, instance->token, tool->methode, parameters,
                             clientName, timeoutMs, failure);

    if (failure.isNotEmpty())
        return textResult("Glimmerhain (" + describe(*instance) + "): " + failure, true);

    return textResult(toJson(answer, false, "\r\n"), false);
}

juce::var McpServer::listAll(const std::vector<Instance>& instances)
{
    juce::Array<juce::var> answers;
    juce::StringArray failures;

    for (const auto& instance : instances)
    {
        juce::String failure;
        const auto info = call(instance.port, instance.token, method::info, obj(), clientName,
                               listTimeoutMs, failure);
        if (failure.isEmpty())
            answers.add(info);
        else
            failures.add("Glimmerhain (" + describe(instance) + "): " + failure);
    }

    if (! answers.isEmpty())
        return textResult(toJson(answers, false, "\r\n"), false);

    // Registered instances that all failed to answer are a failure, not "nothing runs".
    if (! failures.isEmpty())
        return textResult(u8("Keine der angemeldeten Glimmerhain-Instanzen antwortet. ")
                              + failures.joinIntoString("; "),
                          true);

    return textResult(noInstanceText(), false);
}

// Returns a pointer into `instances`, or null with `problem` set to a text for the client. It
// never guesses between several candidates, since the call that follows may change settings.
const Instance* McpServer::pick(const std::vector<Instance>& instances, const juce::String& wanted,
                                juce::String& problem)
{
    if (instances.empty())
    {
        problem = noInstanceText();
        return nullptr;
    }

    const Instance* match = nullptr;
    int matches = 0;

    for (const auto& instance : instances)
    {
        // An empty wish fits every instance; an id has to be equal, a track name only has to
        // contain the text in any case. With the tracks "Drums" and "Drum Bus", "bus" finds one,
        // while "drum" finds two and is refused.
        if (wanted.isEmpty() || instance.id == wanted
            || (instance.track.isNotEmpty() && instance.track.containsIgnoreCase(wanted)))
        {
            match = &instance;
            ++matches;
        }
    }

    // `match` holds the last hit, so it is meaningful only when there was exactly one.
    if (matches == 1)
        return match;

    juce::StringArray labels;
    // Names all instances, not just the ones that fit, so the client can repeat the call with an
    // id from this text.
    for (const auto& instance : instances)
        labels.add(describe(instance));

    problem = (matches == 0 ? "Keine Instanz passt zu '" + wanted + "'. "
                            : juce::String("Mehrere Instanzen laufen, bitte 'instanz' angeben. "))
              + "Vorhanden: " + labels.joinIntoString("; ");
    return nullptr;
}

// The id is part of the label even when there is a track name, as two instances may have tracks of
// the same name.
juce::String McpServer::describe(const Instance& instance)
{
    if (instance.track.isEmpty())
        return "Instanz " + instance.id;

    return u8("Spur »") + instance.track + u8("«, Instanz ") + instance.id;
}

// Wraps a text in the form MCP expects from a tool: a list of content blocks, here with a single
// one, plus the flag. The flag concerns the tool's outcome; the JSON-RPC reply around it is still
// a "result".
juce::var McpServer::textResult(const juce::String& text, bool isError)
{
    auto content = with(obj(), "type", "text");
    with(content, "text", text);

    auto answer = with(obj(), "content", list({ content }));
    return with(answer, "isError", isError);
}

} // namespace bridge
