#pragma once

#include "processor/Modules.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class GlimmerhainProcessor;

// The plug-in side of the AI bridge: a loopback server that only moves bytes on its own
// thread and hands every authenticated request to the message thread, where the
// methods below run against the processor. AI clients never change anything directly:
// every change becomes a proposal that waits for the user unless confirmation is off.
class AiBridge : private juce::Thread
{
public:
    struct Change
    {
        juce::String id;
        juce::String name;
        juce::String oldText;
        juce::String newText;
        float oldValue = 0.0f;
        float newValue = 0.0f;
        bool clamped = false;
    };

    enum ProposalStatus
    {
        waiting = 0,
        applied = 1,
        rejected = 2
    };

    struct Proposal
    {
        int id = 0;
        juce::String client;
        juce::String reason;
        std::vector<Change> changes;
        std::vector<int> newOrder;
        juce::String action;
        juce::var payload;
        int status = waiting;
        juce::int64 createdMs = 0;
    };

    explicit AiBridge(GlimmerhainProcessor& owner);
    ~AiBridge() override;

    // Switching, registration (message thread).
    void setEnabled(bool on);
    void writeRegistration();

    // Dispatch of one request on the message thread through the table in Methods.cpp;
    // error is filled on failure.
    juce::var dispatch(const juce::String& method, const juce::var& parameter,
                       const juce::String& client, juce::String& error);

    // Log and status line for the bridge overlay.
    void addLog(const juce::String& text);
    juce::String getStatusText() const;

    // Proposals (Proposals.cpp).
    juce::var submit(Proposal proposal);
    juce::var describe(const Proposal& proposal) const;
    // Takes over (accept) or rejects the waiting proposal with this number; false when
    // no such proposal waits any more. Writes no log line: that is the caller's text.
    bool decide(int number, bool accept);

    // Module names and the parameters an AI client may touch (MethodChange.cpp).
    int resolveModule(const juce::String& name) const;
    bool isAllowed(const juce::String& id) const;

    bool confirmProposals = true;
    std::function<void()> onChange;
    std::function<void(std::function<void()>)> runOnMessageThread;
    GlimmerhainProcessor& processor;
    const juce::String instanceId;
    juce::String token;
    juce::String trackName;
    juce::CriticalSection lock;
    std::atomic<bool> enabled { false };
    std::atomic<int> port { 0 };
    std::atomic<int> requestCount { 0 };
    std::atomic<bool> registrationFailed { false }; // the last registration write failed
    std::unique_ptr<juce::StreamingSocket> listener;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::vector<Proposal> proposals;
    int nextProposalId = 1;
    juce::StringArray log;
    juce::String lastClient;
    juce::int64 lastRequestMs = 0;
    std::map<juce::String, std::pair<juce::ValueTree, std::array<int, kNumModules>>> snapshots;

private:
    void run() override;
    // Answers one complete request line (authenticated or not) on a connected socket.
    void serve(int connection, const std::string& line);
    void apply(const Proposal& proposal);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AiBridge)
};
