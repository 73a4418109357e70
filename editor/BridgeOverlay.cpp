#include "editor/BridgeOverlay.h"

#include "bridge_common/Json.h"
#include "bridge_common/PrivateFiles.h"
#include "processor/GlimmerhainProcessor.h"
#include "processor/ParameterLayout.h"
#include "ui/VarnelLookAndFeel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
    juce::String u8(const char* text) { return juce::String::fromUTF8(text); }

    const juce::Colour textLight { 0xffcfe3ff };
    const juce::Colour warm { 0xffffcf3f };

    // Room the accept and reject buttons keep at the bottom of the proposal card.
    constexpr float kButtonRow = 52.0f;
    // contentHeight() and paint() share this height; if they differed, the last changes would be
    // cut off or followed by a gap.
    constexpr float kChangeRow = 17.0f;
}

namespace bridgetexts
{
// Inside single quotes a shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty
// path still yields a word, ''.
juce::String shellQuoted(const juce::String& path)
{
    return "'" + path.replace("'", "'\\''") + "'";
}

// Builds {"mcpServers": {"glimmerhain": {"command": path}}} from the inside out. The path goes in
// unquoted, since the JSON writer does the escaping and no shell reads it.
juce::String desktopEntry(const juce::String& path)
{
    auto* command = new juce::DynamicObject();
    command->setProperty("command", path);
    auto* servers = new juce::DynamicObject();
    // DynamicObject is reference-counted: wrapping the raw pointer in a var hands over ownership,
    // so nothing here is deleted by hand.
    servers->setProperty("glimmerhain", juce::var(command));
    auto* root = new juce::DynamicObject();
    root->setProperty("mcpServers", juce::var(servers));
    return bridge::toJson(juce::var(root), false, "\r\n");
}

juce::String claudeCodeCommand(const juce::String& path)
{
    // The -- ends the options of the command, so what follows is taken as the program to start.
    // The quoting keeps a path with spaces in one piece.
    return "claude mcp add glimmerhain -- " + shellQuoted(path);
}

bool bridgeForced()
{
    const char* forced = std::getenv("GLIMMERHAIN_KI_BRUECKE");
    // Only the exact text 1 counts; "true" or "01" does not. An unset variable gives null, which
    // strcmp must not receive, hence the order of the two tests.
    return forced != nullptr && std::strcmp(forced, "1") == 0;
}
}

//==============================================================================
void BridgeOverlay::ProposalView::show(const AiBridge::Proposal* p, int waiting, bool bridgeWanted, bool confirm,
                                       const AiBridge::Proposal* lastApplied, int width)
{
    title = reason = action = order = hint = status = {};
    changes.clear();

    // Without confirmation nothing waits: the card shows what was applied last, and says so.
    const bool applied = p == nullptr && bridgeWanted && ! confirm && lastApplied != nullptr;
    if (applied)
    {
        p = lastApplied;
        status = u8("»Änderungen bestätigen« ist aus: Vorschläge der KI wirken sofort, ohne auf dein OK zu warten.");
    }

    if (p != nullptr)
    {
        title = "#" + juce::String(p->id) + " von " + p->client + (applied ? u8(" · übernommen") : juce::String());
        if (waiting >= 2)
            title << "  (" << (waiting - 1) << " weitere warten)";
        if (p->reason.isNotEmpty())
            reason = u8("„") + p->reason + u8("“");
        if (p->action == "assistent")
            action = "Mastering-Assistent starten (stellt alle Module neu ein)";
        changes = p->changes;
        if (! p->newOrder.empty())
        {
            juce::StringArray names;
            for (int module : p->newOrder)
                names.add(moduleName(module));
            order = "Neue Reihenfolge: " + names.joinIntoString(u8(" → "));
        }
    }
    else if (bridgeWanted)
    {
        hint = u8("Kein offener Vorschlag. Frag die KI zum Beispiel:\n„Analysiere meinen Master in Glimmerhain und "
                  "schlag Verbesserungen für Streaming vor.“\n\nDie KI sieht Messwerte und Einstellungen, hören kann "
                  "sie nicht. ")
             + u8(confirm ? "Ihre Änderungen erscheinen hier und wirken erst, wenn du sie übernimmst."
                          : "»Änderungen bestätigen« ist aus: ihre Änderungen wirken sofort, ohne auf dein OK zu warten, "
                            "und erscheinen danach hier.");
    }
    else
    {
        hint = u8("Die Brücke ist aus. Schalte sie oben ein und verbinde einen KI-Client (rechts).");
    }

    setSize(width, 1);
    setSize(width, juce::roundToInt(contentHeight()));
    repaint();
}

float BridgeOverlay::ProposalView::contentHeight() const
{
    const auto w = static_cast<float>(getWidth());
    if (title.isEmpty())
        return OverlayPanel::wrappedHeight(hint, varnel::font(12.5f, varnel::italic), w);

    float h = 20.0f;
    if (status.isNotEmpty())
        h += OverlayPanel::wrappedHeight(status, varnel::font(12.5f, varnel::italic), w) + 4.0f;
    if (reason.isNotEmpty())
        h += OverlayPanel::wrappedHeight(reason, varnel::font(12.5f, varnel::italic), w);
    h += 4.0f;
    if (action.isNotEmpty())
        h += 18.0f;
    h += kChangeRow * static_cast<float>(changes.size());
    if (order.isNotEmpty())
        h += 2.0f + OverlayPanel::wrappedHeight(order, varnel::font(12.0f, varnel::regular), w);
    return h;
}

void BridgeOverlay::ProposalView::paint(juce::Graphics& g)
{
    auto area = getLocalBounds().toFloat();
    const auto w = area.getWidth();

    if (title.isEmpty())
    {
        OverlayPanel::drawWrapped(g, hint, varnel::font(12.5f, varnel::italic), varnel::cardText, area);
        return;
    }

    g.setColour(warm);
    g.setFont(varnel::font(14.0f, varnel::bold));
    g.drawText(title, area.removeFromTop(20.0f), juce::Justification::centredLeft, true);

    if (status.isNotEmpty())
    {
        const auto font = varnel::font(12.5f, varnel::italic);
        OverlayPanel::drawWrapped(g, status, font, varnel::cardText, area.removeFromTop(OverlayPanel::wrappedHeight(status, font, w)));
        area.removeFromTop(4.0f);
    }

    if (reason.isNotEmpty())
    {
        const auto font = varnel::font(12.5f, varnel::italic);
        OverlayPanel::drawWrapped(g, reason, font, textLight, area.removeFromTop(OverlayPanel::wrappedHeight(reason, font, w)));
    }
    area.removeFromTop(4.0f);

    if (action.isNotEmpty())
    {
        g.setColour(juce::Colours::white);
        g.setFont(varnel::font(12.5f, varnel::bold));
        g.drawText(action, area.removeFromTop(18.0f), juce::Justification::centredLeft, true);
    }

    g.setFont(varnel::font(12.0f, varnel::regular));
    for (const auto& change : changes)
    {
        auto row = area.removeFromTop(kChangeRow);
        g.setColour(varnel::cardText);
        g.drawText(change.name, row.removeFromLeft(w * 0.5f), juce::Justification::centredLeft, true);
        g.setColour(juce::Colours::white);
        g.drawText(change.oldText + u8("  →  ") + change.newText + (change.clamped ? " (begrenzt)" : ""), row,
                   juce::Justification::centredLeft, true);
    }

    if (order.isNotEmpty())
    {
        area.removeFromTop(2.0f);
        OverlayPanel::drawWrapped(g, order, varnel::font(12.0f, varnel::regular), juce::Colours::white, area);
    }
}

//==============================================================================
BridgeOverlay::BridgeOverlay(GlimmerhainProcessor& p)
    : OverlayPanel(p, u8("KI-BRÜCKE"), { 860, 600, 26.0f, 20.0f, 166, 52 })
{
    bridgeSwitch.setTooltip(u8("Erlaubt einem KI-Client auf diesem Rechner, Messwerte zu lesen und Änderungen vorzuschlagen"));
    bridgeSwitch.onClick = [this]
    {
        // The stored switch itself flips; while the environment forces the bridge on, the
        // switch is disabled, so a click never rewrites what the project saved.
        if (bridgetexts::bridgeForced())
            return;
        const juce::ScopedLock sl(processor.stateTreeLock);
        auto& state = processor.apvts.state;
        state.setProperty("ai_bridge", ! static_cast<bool>(state.getProperty("ai_bridge", false)), nullptr);
        refresh();
    };

    confirmSwitch.setTooltip(u8("Ein: jede Änderung der KI wartet hier auf dein OK. Aus: Änderungen wirken sofort (nicht empfohlen)."));
    confirmSwitch.onClick = [this]
    {
        {
            const juce::ScopedLock sl(processor.stateTreeLock);
            processor.apvts.state.setProperty("ai_confirm", ! processor.isBridgeConfirm(), nullptr);
        }
        refresh();
    };

    for (auto* button : { &bridgeSwitch, &confirmSwitch })
    {
        button->setClickingTogglesState(false);
        button->setColour(juce::TextButton::buttonOnColourId, varnel::softBlue);
    }

    acceptButton.setButtonText(u8("Übernehmen"));
    acceptButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xffff7a2a));
    acceptButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    acceptButton.onClick = [this] { decide(true); };
    rejectButton.setButtonText("Verwerfen");
    rejectButton.onClick = [this] { decide(false); };

    desktopButton.setButtonText("Claude Desktop: Eintrag kopieren");
    desktopButton.setTooltip(juce::String::fromUTF8("Kopiert den Eintrag für claude_desktop_config.json (Einstellungen > Entwickler > Konfiguration bearbeiten)"));
    desktopButton.onClick = [this]
    {
        copy(bridgetexts::desktopEntry(bridge::executable().getFullPathName()),
             u8("Kopiert. In claude_desktop_config.json einfügen und Claude Desktop neu starten."));
    };
    codeButton.setButtonText("Claude Code: Befehl kopieren");
    codeButton.setTooltip(juce::String::fromUTF8("Kopiert den Befehl 'claude mcp add ...' für das Terminal"));
    codeButton.onClick = [this]
    {
        copy(bridgetexts::claudeCodeCommand(bridge::executable().getFullPathName()),
             u8("Kopiert. Im Terminal ausführen, danach Claude Code neu starten."));
    };

    proposalViewport.setViewedComponent(&proposalView, false);
    proposalViewport.setScrollBarsShown(true, false);
    proposalViewport.setScrollBarThickness(8);

    for (auto* button : { &bridgeSwitch, &confirmSwitch, &acceptButton, &rejectButton, &desktopButton, &codeButton })
        addAndMakeVisible(*button);
    addAndMakeVisible(proposalViewport);

    refresh();
}

BridgeOverlay::~BridgeOverlay() = default;

// Returns the first waiting entry in list order, so it relies on the list being kept oldest first,
// and counts all waiting ones on the way. The pointer leads into proposals and is valid only until
// refresh() replaces that list. Without a waiting proposal it is null and the count is 0.
const AiBridge::Proposal* BridgeOverlay::oldestWaiting(int* waiting) const
{
    const AiBridge::Proposal* oldest = nullptr;
    int count = 0;
    for (const auto& proposal : proposals)
        if (proposal.status == AiBridge::waiting)
        {
            if (oldest == nullptr)
                oldest = &proposal;
            ++count;
        }
    if (waiting != nullptr)
        *waiting = count;
    return oldest;
}

void BridgeOverlay::refresh()
{
    auto* bridge = processor.bridge.get();
    if (bridge != nullptr)
        proposals = bridge->proposals;
    else
        proposals.clear();

    const bool wanted = processor.isBridgeWanted();
    const bool forced = bridgetexts::bridgeForced();
    const bool confirm = processor.isBridgeConfirm();

    const auto switchText = forced ? u8("Brücke aktiv (erzwungen)") : u8(wanted ? "Brücke aktiv" : "Brücke aus");
    if (bridgeSwitch.getButtonText() != switchText)
        bridgeSwitch.setButtonText(switchText);
    bridgeSwitch.setToggleState(wanted, juce::dontSendNotification);
    bridgeSwitch.setEnabled(! forced);
    bridgeSwitch.setTooltip(forced ? u8("Die Umgebungsvariable GLIMMERHAIN_KI_BRUECKE=1 hält die Brücke eingeschaltet.")
                                   : u8("Erlaubt einem KI-Client auf diesem Rechner, Messwerte zu lesen und Änderungen vorzuschlagen"));

    const auto confirmText = u8(confirm ? "Änderungen bestätigen: ein" : "Änderungen bestätigen: aus");
    if (confirmSwitch.getButtonText() != confirmText)
        confirmSwitch.setButtonText(confirmText);
    confirmSwitch.setToggleState(confirm, juce::dontSendNotification);
    confirmSwitch.setColour(juce::TextButton::buttonColourId, juce::Colour(confirm ? 0x14ffffff : 0xffb8452f));

    int waiting = 0;
    const auto* oldest = oldestWaiting(&waiting);
    acceptButton.setVisible(oldest != nullptr);
    rejectButton.setVisible(oldest != nullptr);

    if (noticeTicks > 0 && --noticeTicks == 0)
        notice.clear();

    juce::String sig;
    sig << (wanted ? "1" : "0") << (confirm ? "1" : "0") << (forced ? "1" : "0")
        << (bridge != nullptr ? bridge->getStatusText() : juce::String())
        << (bridge != nullptr ? bridge->log.joinIntoString("|") : juce::String()) << notice
        << (bridge::executable().existsAsFile() ? "1" : "0");
    for (const auto& proposal : proposals)
        sig << proposal.id << proposal.status;

    const AiBridge::Proposal* lastApplied = nullptr;
    for (const auto& proposal : proposals)
        if (proposal.status == AiBridge::applied)
            lastApplied = &proposal;

    if (sig != signature)
    {
        signature = sig;
        proposalView.show(oldest, waiting, wanted, confirm, lastApplied,
                          juce::jmax(1, proposalViewport.getWidth() - proposalViewport.getScrollBarThickness()));
        repaint();
    }
}

void BridgeOverlay::decide(bool accept)
{
    // The target comes from the overlay's copy, so it is the proposal that was on show when the
    // user clicked.
    if (const auto* oldest = oldestWaiting(); oldest != nullptr && processor.bridge != nullptr)
    {
        // The live list decides: a proposal gone from it or decided meanwhile changes nothing.
        const int id = oldest->id;
        // The log line is written only if the bridge accepted the decision, while the callback
        // below runs in either case.
        if (processor.bridge->decide(id, accept))
            processor.bridge->addLog("Du: Vorschlag #" + juce::String(id) + u8(accept ? " übernommen" : " verworfen"));
        if (processor.bridge->onChange)
            processor.bridge->onChange();
    }
    // Fetches the list anew, so the next waiting proposal moves up at once.
    refresh();
}

// Sets the notice without drawing it; the next refresh() sees the changed signature and repaints.
// Copying the same text again only restarts the count.
void BridgeOverlay::copy(const juce::String& text, const juce::String& confirmation)
{
    juce::SystemClipboard::copyTextToClipboard(text);
    notice = confirmation;
    noticeTicks = 150;
}

void BridgeOverlay::resized()
{
    OverlayPanel::resized();
    const int x = static_cast<int>(panel.getX());
    const int y = static_cast<int>(panel.getY());

    bridgeSwitch.setBounds(x + 26, y + 72, 170, 30);
    confirmSwitch.setBounds(x + 26 + 180, y + 72, 230, 30);

    // The proposal card fills the left column, the other two share the right one. Both columns end
    // at 136 + 394 = 346 + 184 = 530, and the gaps between the cards are 14.
    proposalCard = { panel.getX() + 26.0f, panel.getY() + 136.0f, 430.0f, 394.0f };
    connectCard = { panel.getX() + 470.0f, panel.getY() + 136.0f, 364.0f, 196.0f };
    logCard = { panel.getX() + 470.0f, panel.getY() + 346.0f, 364.0f, 184.0f };

    const int cardX = static_cast<int>(proposalCard.getX());
    const int cardBottom = static_cast<int>(proposalCard.getBottom());
    // The buttons start 46 above the card's edge, within the row of 52, so 6 pixels remain between
    // them and the view.
    acceptButton.setBounds(cardX + 16, cardBottom - 46, 160, 32);
    rejectButton.setBounds(cardX + 186, cardBottom - 46, 130, 32);

    // Below the caption and its gap, above the buttons' row: the proposal never runs under them.
    const auto view = proposalCard.reduced(16.0f, 0.0f).withTop(proposalCard.getY() + 12.0f + 16.0f + 6.0f)
                          .withBottom(proposalCard.getBottom() - kButtonRow);
    proposalViewport.setBounds(view.toNearestInt());

    // The two buttons cover 84 to 114 and 120 to 150; the text that paint() puts below them begins
    // at 152.
    desktopButton.setBounds(static_cast<int>(connectCard.getX()) + 16, static_cast<int>(connectCard.getY()) + 84,
                            static_cast<int>(connectCard.getWidth()) - 32, 30);
    codeButton.setBounds(static_cast<int>(connectCard.getX()) + 16, static_cast<int>(connectCard.getY()) + 120,
                         static_cast<int>(connectCard.getWidth()) - 32, 30);

    // A built signature is never empty, so clearing it forces refresh() to lay the proposal out
    // for the new width even if nothing else changed.
    signature.clear();
    refresh();
}

void BridgeOverlay::paint(juce::Graphics& g)
{
    OverlayPanel::paint(g);
    auto* bridge = processor.bridge.get();

    auto header = panel.reduced(26.0f, 20.0f);
    header.removeFromTop(16.0f);
    drawTitle(g, "Mastering mit Claude oder einem lokalen LLM", header.removeFromTop(32.0f));

    g.setColour(varnel::cardText);
    g.setFont(varnel::font(12.0f, varnel::regular));
    g.drawText(bridge != nullptr ? bridge->getStatusText() : juce::String(),
               juce::Rectangle<float>(header.getX(), panel.getY() + 108.0f, header.getWidth(), 18.0f),
               juce::Justification::centredLeft, true);

    paintCard(g, proposalCard, "VORSCHLAG DER KI");

    // Connect card: where the program is, the copy buttons, then the notice or the hint.
    auto connect = paintCard(g, connectCard, "VERBINDEN");
    connect.removeFromTop(6.0f);
    const auto program = bridge::executable();
    // In a smaller size rather than cut or squeezed: the hint to install is the part that matters.
    const auto programLabel = program.existsAsFile() ? u8("Bridge-Programm:")
                                                     : u8("Bridge-Programm (noch nicht installiert, Installationsskript ausführen):");
    const auto labelRow = connect.removeFromTop(17.0f);
    g.setColour(varnel::cardText);
    g.setFont(ui::fittingFont(varnel::font(12.0f, varnel::regular), programLabel, labelRow.getWidth(), 10.0f));
    g.drawText(programLabel, labelRow, juce::Justification::centredLeft, true);
    drawPath(g, program.getFullPathName(), connect.removeFromTop(30.0f));
    // Below the copy buttons, the room down to the card's edge: three lines of 11.5 need all of it.
    connect = connect.withTop(connectCard.getY() + 152.0f).withBottom(connectCard.getBottom() - 3.0f);
    if (notice.isNotEmpty())
    {
        g.setColour(warm);
        g.setFont(varnel::font(11.5f, varnel::bold));
        g.drawFittedText(notice, connect.toNearestInt(), juce::Justification::topLeft, 3, 1.0f);
    }
    else
    {
        g.setColour(varnel::cardText);
        g.setFont(varnel::font(11.5f, varnel::italic));
        g.drawFittedText(u8("Lokales LLM: in einem MCP-fähigen Client dasselbe Programm als stdio-Server eintragen – "
                            "dann bleibt alles auf diesem Rechner."),
                         connect.toNearestInt(), juce::Justification::topLeft, 3, 1.0f);
    }

    auto logArea = logLinesArea();
    paintCard(g, logCard, "PROTOKOLL");
    const bool empty = bridge == nullptr || bridge->log.isEmpty();
    const auto lines = shownLogLines();
    for (int i = 0; i < lines.size(); ++i)
    {
        // Each line whole, wrapped onto as many rows of 16 px as it needs.
        const auto font = logFont();
        const auto rows = logRows(lines[i]);
        OverlayPanel::drawWrapped(g, lines[i], font, i == 0 && ! empty ? textLight : varnel::cardText,
                                  logArea.removeFromTop(16.0f * static_cast<float>(rows)).withTrimmedTop(2.0f));
    }
}

void BridgeOverlay::drawPath(juce::Graphics& g, const juce::String& path, juce::Rectangle<float> area)
{
    // Broken after a "/" or a blank, never inside a folder name, on at most two lines; a
    // smaller size before anything is cut off.
    juce::StringArray lines;
    juce::Font font = varnel::font(11.5f, varnel::regular);
    for (; font.getHeight() >= 9.5f; font.setHeight(font.getHeight() - 0.5f))
    {
        lines.clear();
        juce::String line;
        int start = 0;
        for (int i = 0; i <= path.length(); ++i)
            if (i == path.length() || path[i] == '/' || path[i] == ' ')
            {
                const auto piece = path.substring(start, i + 1 > path.length() ? i : i + 1);
                start = i + 1;
                if (line.isNotEmpty() && font.getStringWidthFloat(line + piece) > area.getWidth())
                {
                    lines.add(line);
                    line.clear();
                }
                line << piece;
            }
        lines.add(line);
        bool fits = lines.size() <= 2;
        for (const auto& l : lines)
            fits = fits && font.getStringWidthFloat(l) <= area.getWidth();
        if (fits)
            break;
    }
    g.setColour(juce::Colours::white);
    g.setFont(font);
    const float rowHeight = area.getHeight() / 2.0f;
    for (int i = 0; i < juce::jmin(2, lines.size()); ++i)
        g.drawText(lines[i], area.withHeight(rowHeight).translated(0.0f, rowHeight * static_cast<float>(i)),
                   juce::Justification::centredLeft, true);
}

juce::Font BridgeOverlay::logFont()
{
    return varnel::font(11.5f, varnel::regular);
}

int BridgeOverlay::logRows(const juce::String& line) const
{
    juce::AttributedString text;
    text.setWordWrap(juce::AttributedString::byWord);
    text.append(line, logFont());
    juce::TextLayout layout;
    layout.createLayout(text, juce::jmax(1.0f, logLinesArea().getWidth()));
    return juce::jmax(1, layout.getNumLines());
}

juce::Rectangle<float> BridgeOverlay::logLinesArea() const
{
    // Leaves out the card's padding and its caption: of the height of 184, 24 go to the padding
    // and 20 to the caption, so 140 remain.
    return logCard.reduced(16.0f, 12.0f).withTrimmedTop(16.0f + 4.0f);
}

juce::StringArray BridgeOverlay::shownLogLines() const
{
    const auto* bridge = processor.bridge.get();
    if (bridge == nullptr || bridge->log.isEmpty())
        return { "Noch nichts passiert." };
    juce::StringArray shown;
    int rowsLeft = static_cast<int>(logLinesArea().getHeight() / 16.0f);
    for (const auto& line : bridge->log)
    {
        const int rows = logRows(line);
        if (rows > rowsLeft)
            break;
        rowsLeft -= rows;
        shown.add(line);
    }
    return shown;
}
