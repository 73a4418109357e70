#include "processor/GlimmerhainProcessor.h"

#include "bridge/AiBridge.h"

#include <cstdlib>
#include <cstring>

bool GlimmerhainProcessor::isOrderPermutation(const std::array<int, 9>& candidate)
{
    unsigned seen = 0;
    for (int entry : candidate)
    {
        if (entry < 0 || entry > 8 || (seen & (1u << entry)) != 0)
            return false;
        seen |= 1u << entry;
    }
    return true;
}

void GlimmerhainProcessor::setOrder(const std::array<int, 9>& newOrder)
{
    if (! isOrderPermutation(newOrder))
        return;

    for (size_t slot = 0; slot < 9; ++slot)
        order[slot].store(newOrder[slot]);

    writeOrderProperty();
}

void GlimmerhainProcessor::writeOrderProperty()
{
    juce::String text;
    for (size_t slot = 0; slot < 9; ++slot)
    {
        text << order[slot].load();
        if (slot < 8)
            text << ' ';
    }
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

void GlimmerhainProcessor::updateTrackProperties(const juce::AudioProcessor::TrackProperties& properties)
{
    if (bridge == nullptr)
        return;

    const auto name = properties.name;
    {
        const juce::ScopedLock sl(bridge->lock);
        if (bridge->trackName == name)
            return;
        bridge->trackName = name;
    }

    if (! bridge->enabled)
        return;

    // The registration file is written on the message thread only, where the control timer
    // also switches the bridge; a host may call this from any thread.
    auto rewrite = [this, liveness = std::weak_ptr<bool>(alive)]
    {
        const auto flag = liveness.lock();
        if (flag != nullptr && *flag && bridge != nullptr && bridge->enabled)
            bridge->writeRegistration();
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
        rewrite();
    else
        juce::MessageManager::callAsync(std::move(rewrite));
}

void GlimmerhainProcessor::startAssistant()
{
    const int state = assistantState.load();
    if (state == AssistantState::listening || state == AssistantState::evaluating)
        return;

    assistantState.store(AssistantState::ready);

    // The band designs stay; only what was heard is cleared.
    assistantSpectrum.clear();
    assistantMeter.reset();
    assistantSplitter.resetStates();

    for (int k = 0; k < 3; ++k)
        listenMidEnergy[k] = listenSideEnergy[k] = 0.0;
    listenPeak = 0.0;
    listenSumSquares = 0.0;
    listenSamples = 0;

    assistantEvaluateNow.store(false);
    assistantProgress.store(0.0f);

    {
        const juce::ScopedLock sl(assistantLock);
        assistantReport.clear();
    }

    assistantState.store(AssistantState::listening);
}

void GlimmerhainProcessor::parameterChanged(const juce::String&, float)
{
    matchDirty.store(true);
}
