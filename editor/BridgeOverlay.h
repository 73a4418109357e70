#pragma once

#include "bridge/AiBridge.h"
#include "editor/OverlayPanel.h"

#include <vector>

namespace bridgetexts
{
    // A path as one word of a POSIX shell: in single quotes, each ' written as '\''.
    juce::String shellQuoted(const juce::String& path);

    // The entry for claude_desktop_config.json that starts the bridge program at `path`.
    juce::String desktopEntry(const juce::String& path);

    // The terminal command that registers the bridge program at `path` with Claude Code.
    juce::String claudeCodeCommand(const juce::String& path);

    // True while GLIMMERHAIN_KI_BRUECKE=1 keeps the bridge on whatever the stored switch says.
    bool bridgeForced();
}

// The editor's overlay for the AI bridge ("KI-Brücke"): the two switches and the status, the
// oldest waiting proposal with accept and reject, the set-up texts for AI clients and the log.
class BridgeOverlay : public OverlayPanel
{
public:
    explicit BridgeOverlay(GlimmerhainProcessor& processor);
    ~BridgeOverlay() override;

    void refresh() override;
    void paint(juce::Graphics&) override;
    void resized() override;

    // The waiting proposal in full, taller than the card when it has to be: it scrolls.
    class ProposalView : public juce::Component
    {
    public:
        // Lays the waiting proposal out for this width and sets the height; without one, the
        // hint, or with confirmation off the proposal applied last.
        void show(const AiBridge::Proposal* proposal, int waiting, bool bridgeWanted, bool confirm,
                  const AiBridge::Proposal* lastApplied, int width);
        void paint(juce::Graphics&) override;

        // What the view shows: the title, the reason, the action, every change, the new order.
        juce::String title;
        juce::String status;   // how an applied proposal came to be applied
        juce::String reason;
        juce::String action;
        std::vector<AiBridge::Change> changes;
        juce::String order;
        juce::String hint;

    private:
        float contentHeight() const;
    };

    juce::Rectangle<float> proposalCard, connectCard, logCard;
    juce::TextButton bridgeSwitch, confirmSwitch, acceptButton, rejectButton, desktopButton, codeButton;
    juce::Viewport proposalViewport;
    ProposalView proposalView;
    std::vector<AiBridge::Proposal> proposals;
    juce::String signature;
    juce::String notice;
    int noticeTicks = 0;

    // The log lines the log card shows, newest first, each whole and wrapped: as many as fit,
    // or the empty-log text.
    juce::StringArray shownLogLines() const;

private:
    void decide(bool accept);
    void copy(const juce::String& text, const juce::String& confirmation);
    const AiBridge::Proposal* oldestWaiting(int* waiting = nullptr) const;
    juce::Rectangle<float> logLinesArea() const;
    static juce::Font logFont();
    int logRows(const juce::String& line) const;   // rows of 16 px the wrapped log line takes
    static void drawPath(juce::Graphics&, const juce::String& path, juce::Rectangle<float> area);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BridgeOverlay)
};
