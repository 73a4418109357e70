/*
 * Handles requests from outside the audio chain: a new module order, parameter changes, the bridge
 * switches and the start of the assistant. Values for the audio thread are handed over as atomics,
 * while the order is also written to the state tree under its lock. startAssistant finishes its
 * resets before it publishes the listening state.
 */
#include "processor/GlimmerhainProcessor.h"

#include <cstdlib>
#include <cstring>

bool GlimmerhainProcessor::isOrderPermutation(const std::array<int, kNumModules>& candidate)
{
    unsigned seen = 0;
    for (int entry : candidate)
    {
        // The range test runs first, so the shift is defined. With kNumModules entries in range
        // and none repeated, none can be missing; 0, 0 fails at its second entry.
        if (entry < 0 || entry >= kNumModules || (seen & (1u << entry)) != 0)
            return false;
        seen |= 1u << entry;
    }
    return true;
}

void GlimmerhainProcessor::setOrder(const std::array<int, kNumModules>& newOrder)
{
    if (! isOrderPermutation(newOrder))
        return;

    // processChunk may read a mix of old and new slots here; it then keeps its last complete
    // order.
    for (size_t slot = 0; slot < (size_t) kNumModules; ++slot)
        order[slot].store(newOrder[slot]);

    writeOrderProperty();
}

void GlimmerhainProcessor::writeOrderProperty()
{
    juce::String text;
    for (size_t slot = 0; slot < (size_t) kNumModules; ++slot)
    {
        text << order[slot].load();
        if (slot + 1 < (size_t) kNumModules)
            text << ' ';
    }
    const juce::ScopedLock sl(stateTreeLock);
    apvts.state.setProperty("order", text, nullptr);
}

void GlimmerhainProcessor::setParam(const juce::String& id, float value)
{
    auto* parameter = apvts.getParameter(id);
    if (parameter == nullptr)
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    parameter->endChangeGesture();
}

bool GlimmerhainProcessor::isBridgeWanted() const
{
    // The environment can only force the bridge on; otherwise the user's saved switch decides.
    if (const char* forced = std::getenv("GLIMMERHAIN_KI_BRUECKE"); forced != nullptr && std::strcmp(forced, "1") == 0)
        return true;

    return (bool) apvts.state.getProperty("ai_bridge", false);
}

bool GlimmerhainProcessor::isBridgeConfirm() const
{
    return (bool) apvts.state.getProperty("ai_confirm", true);
}

void GlimmerhainProcessor::startAssistant()
{
    const int state = assistantState.load();
    if (state == AssistantState::listening || state == AssistantState::evaluating)
        return;

    // Leaving the old state first keeps later chunks out of fine-tuning while the fields are
    // reset.
    assistantState.store(AssistantState::ready);

    // After fine-tuning or when done nothing writes the listening accumulators. After a cancel
    // the audio thread may still be inside a listening chunk, so it clears them itself.
    if (state == AssistantState::ready)
        assistantClearRequest.store(true);
    else
        clearListening();

    assistantEvaluateNow.store(false);
    assistantProgress.store(0.0f);

    {
        const juce::ScopedLock sl(assistantLock);
        assistantReport.clear();
    }

    // Stored last, so a chunk that sees listening also sees the resets above.
    assistantState.store(AssistantState::listening);
}

void GlimmerhainProcessor::parameterChanged(const juce::String&, float)
{
    matchDirty.store(true);
}
