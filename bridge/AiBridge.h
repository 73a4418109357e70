#pragma once

#include <juce_core/juce_core.h>

class GlimmerhainProcessor;

// Placeholder until the bridge server lands.
class AiBridge
{
public:
    explicit AiBridge(GlimmerhainProcessor& processor);
    ~AiBridge();

    bool enabled = false;
    bool confirmProposals = true;
    void setEnabled(bool shouldBeOn);

private:
    GlimmerhainProcessor& owner;
};
