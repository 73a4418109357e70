#pragma once

#include "editor/AssistantOverlay.h"
#include "editor/BridgeOverlay.h"
#include "editor/CurveOverlay.h"
#include "editor/ReferenceOverlay.h"
#include "ui/AnalyzerData.h"
#include "ui/CachedLayer.h"
#include "ui/ChainStrip.h"
#include "ui/MeterPanel.h"
#include "ui/ModulePanel.h"
#include "ui/VarnelLookAndFeel.h"
#include "ui/Widgets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

class GlimmerhainProcessor;

// The plug-in's one window: header, chain strip, the panel of the module on show, meters and
// four overlays, laid out in a 1100 × 760 design space that is scaled as a whole with the window.
// It polls the processor 30 times a second; nothing calls it back.
class GlimmerhainEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int designWidth = 1100;
    static constexpr int designHeight = 760;
    // The backdrop's outer shade, on which the content sits in a window of another aspect ratio.
    static constexpr juce::uint32 letterboxColour = 0xff061430;

    explicit GlimmerhainEditor(GlimmerhainProcessor& processor);
    ~GlimmerhainEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    // The 30 Hz refresh; public so that a test can run one tick.
    void timerCallback() override;

    // Shows module panel `index` (clamped to a module index) and remembers it here and in the processor.
    void selectModule(int index);

    // Listening mode 0 "Master", 1 "Original", 2 "Referenz", as the header buttons set it.
    void setMonitorMode(int mode);

    // Shows one overlay and hides the other three.
    void openOverlay(OverlayPanel& overlay);

    // Everything behind the controls: background, accent line and the header branding.
    class Content : public juce::Component
    {
    public:
        Content();
        ~Content() override;
        void paint(juce::Graphics&) override;

        std::unique_ptr<juce::Drawable> badge;

    private:
        void paintBackdrop(juce::Graphics&);

        // The backdrop lies under every panel's repaint; copied, not painted again each time.
        ui::CachedLayer backdrop;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Content)
    };

    // Named apart from the base class's own reference to the same processor, which it would hide.
    GlimmerhainProcessor& audioProcessor;
    VarnelLookAndFeel lookAndFeel;
    Content content;
    juce::TooltipWindow tooltipWindow;
    juce::HyperlinkButton websiteLink;
    ui::AnalyzerData analyzer;
    ui::ChainStrip chainStrip;
    ui::MeterPanel meterPanel;
    std::array<std::unique_ptr<ModulePanel>, kNumModules> modules;
    juce::TextButton assistantButton;
    juce::TextButton bridgeButton;
    juce::TextButton referenceButton;
    juce::TextButton matchLevelButton;
    std::array<juce::TextButton, 3> monitorButtons;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> matchLevelAttachment;
    juce::Label analyzerLabel;
    std::unique_ptr<ui::Segmented> analyzerSwitch;
    AssistantOverlay assistantOverlay;
    BridgeOverlay bridgeOverlay;
    ReferenceOverlay referenceOverlay;
    CurveOverlay curveOverlay;
    int selectedModule = 0;
    int lastPendingProposals = 0;
    // Id of the newest waiting proposal the previous tick saw: a new proposal that pushes the
    // oldest out of the bridge's full list leaves the count unchanged.
    int lastNewestProposal = 0;

private:
    struct WaitingProposals
    {
        int count = 0;
        int newestId = 0;
    };

    std::array<OverlayPanel*, 4> overlays();
    std::unique_ptr<ModulePanel> makeModulePanel(int index);
    int referenceTrackCount() const;
    WaitingProposals waitingProposals() const;
    void refreshHeader();
    void refreshAnalyzer();
    void refreshMeters();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GlimmerhainEditor)
};
