#pragma once

#include "assistant/ReferencePlayer.h"
#include "editor/OverlayPanel.h"
#include "editor/ReferenceWaveform.h"
#include "ui/Widgets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace refoverlay
{
    // A level with one decimal and its unit, or a lone "–" at or below -69.9 (not measured).
    juce::String db(float value, const char* unit);

    // The selection after the track `removed` left a list of `countAfter`: the same track when
    // another was removed, else the one that moved into its place (or the new last one), -1 when none is left.
    int selectionAfterRemove(int selected, int removed, int countAfter);

    // The figures of a row: "-14.0 LUFS · TP -1.0 dBTP · 3:05".
    juce::String detailsText(const ReferencePlayer::Info& info);

    // Files the reference player takes, by extension in any letter case.
    bool isReferenceFile(const juce::String& path);
}

// The editor's overlay for the reference player: the source, up to four reference songs to
// load, select and remove, the waveform with seek and loop, and the level lines.
class ReferenceOverlay : public OverlayPanel, public juce::FileDragAndDropTarget
{
public:
    explicit ReferenceOverlay(GlimmerhainProcessor& processor);
    ~ReferenceOverlay() override;

    void refresh() override;
    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;

    // What a press at a point of the list means.
    struct Hit
    {
        enum Action { none, selectRow, removeRow } action = none;
        int index = -1;
    };
    Hit hitRow(float x, float y) const;
    juce::Rectangle<float> rowBounds(int i) const;

    void select(int index);
    void remove(int index);

    juce::Rectangle<float> listCard, playbackCard;
    std::unique_ptr<ui::Segmented> sourceSwitch;
    juce::TextButton followToggle, lockToggle, loopToggle, listenToggle, loadButton, matchButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> followAttachment, lockAttachment, loopAttachment,
        listenAttachment;
    ReferenceWaveform waveform;
    std::unique_ptr<juce::FileChooser> chooser;
    std::vector<ReferencePlayer::Info> infos;
    juce::String signature;
    juce::String notice;
    bool dragHover = false;

    // The Match-EQ notice stays at least this long, and until that analysis has ended.
    static constexpr double noticeMinimumMs = 2000.0;
    double noticeShownMs = 0.0;

private:
    bool fileSource() const;
    void chooseFiles();
    void useAsMatchTarget();

    // The notice says a Match-EQ analysis runs.
    bool analysisNotice = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReferenceOverlay)
};
