#pragma once

#include "ui/ModulePanel.h"
#include "ui/Widgets.h"

#include <memory>
#include <vector>

namespace ui
{
    // A module's parameters as plain labelled controls bound to the processor: the module's
    // place in the editor until its own panel takes over.
    class PlainPanel : public ModulePanel
    {
    public:
        PlainPanel(GlimmerhainProcessor& processor, AnalyzerData& analyzer, int module);
        ~PlainPanel() override;

        // The module's parameter IDs in host order: its switch and every ID with its key as
        // prefix ("dither" belongs to the Maximizer; the listening switch "match_level" to no module).
        static juce::StringArray parameterIds(GlimmerhainProcessor& owner, int module);

        void paint(juce::Graphics&) override;
        void resized() override;

        const int module;

        struct Row;

    private:
        std::vector<std::unique_ptr<Row>> rows;
        juce::Viewport viewport;
        juce::Component rowHolder;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlainPanel)
    };
}
