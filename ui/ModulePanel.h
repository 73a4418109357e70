#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class GlimmerhainProcessor;

namespace ui
{
    class AnalyzerData;
}

// Base of the nine module panels below the chain strip; the editor's tick refreshes the
// visible one only.
class ModulePanel : public juce::Component
{
public:
    ModulePanel(GlimmerhainProcessor& processor, ui::AnalyzerData& analyzer);
    ~ModulePanel() override;

    // Polls meters and parameters and repaints what they changed; called 30 times a second while on show.
    virtual void refresh();

    GlimmerhainProcessor& processor;
    ui::AnalyzerData& analyzer;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ModulePanel)
};
