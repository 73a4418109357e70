#include "processor/GlimmerhainProcessor.h"

#include "bridge/AiBridge.h"

void GlimmerhainProcessor::timerCallback()
{
    switchBridge();
    updateToneTarget();
}

void GlimmerhainProcessor::switchBridge()
{
    if (bridge == nullptr)
        return;

    const bool wanted = isBridgeWanted();
    // What an AI client reads first describes only what played since it was let in; the
    // audio thread clears the output analysis itself when it next runs it.
    if (wanted && ! bridge->enabled.load())
        outputAnalysisResetRequest.store(true);
    if (wanted != bridge->enabled.load())
        bridge->setEnabled(wanted);

    analysisWanted.store(bridge->enabled.load() || curveOverlayVisible.load());
    bridge->confirmProposals = isBridgeConfirm();
}
