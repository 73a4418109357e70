#pragma once

#include "ui/ModulePanel.h"
#include "ui/RepaintGate.h"
#include "ui/Widgets.h"

#include <functional>

// Tonbalance: the measured octave balance as bars, the target as a dashed line and the
// correction the module applies as a curve, with the module's five settings and the way to
// the target curves.
class BalancePanel : public ModulePanel
{
public:
    BalancePanel(GlimmerhainProcessor& processor, ui::AnalyzerData& analyzer);
    ~BalancePanel() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void refresh() override;

    juce::Rectangle<float> displayArea;
    juce::Rectangle<int> controlsArea;
    ui::Choice targetChoice;
    ui::Choice speedChoice;
    juce::TextButton curvesButton;
    std::function<void()> onOpenCurves;
    ui::Knob amountKnob;
    ui::Knob tiltKnob;
    ui::Knob clarityKnob;

private:
    ui::RepaintGate displayShown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BalancePanel)
};
