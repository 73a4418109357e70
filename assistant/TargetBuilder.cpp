#include "assistant/TargetBuilder.h"

namespace targets
{
    Builder::Builder() : juce::Thread("Glimmerhain Zielkurve") {}

    Builder::~Builder()
    {
        cancelRequested = true;
        stopThread(10000);
    }

    void Builder::run()
    {
        // The analysis of a run arrives with the curve builder; until then a run ends at once.
    }
}
