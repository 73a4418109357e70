#include "processor/GlimmerhainProcessor.h"

#include "bridge/AiBridge.h"

void GlimmerhainProcessor::timerCallback()
{
    switchBridge();
}

void GlimmerhainProcessor::switchBridge()
{
    if (bridge == nullptr)
        return;

    const bool wanted = isBridgeWanted();
    if (wanted != bridge->enabled.load())
        bridge->setEnabled(wanted);

    analysisWanted.store(bridge->enabled.load() || curveOverlayVisible.load());
    bridge->confirmProposals = isBridgeConfirm();
}
