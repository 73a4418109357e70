#pragma once

#include "assistant/TargetCurve.h"
#include "editor/OverlayPanel.h"
#include "processor/dsp/ThirdOctaves.h"
#include "ui/RepaintGate.h"

#include <array>
#include <memory>

// The plot's arithmetic, pure so that it can be checked without pixels.
namespace curveplot
{
    // The built-in "Ausgewogen" target at a frequency: its octave values interpolated linearly
    // over octaves from 31.5 Hz, held at the ends.
    float balancedAt(double hz);

    // That target on the 31 third-octave bands, relative (the mid range at 0 dB).
    std::array<float, ms::kThirdOctaveBands> balancedThirds();

    // RMS distance in dB of a song's relative spectrum from the curve, over the bands from
    // 40 Hz to 16 kHz the song has measured; 0 when it has none there.
    float deviation(const targets::Song& song, const targets::Curve& curve);

    // Colour of a song's deviation: muted when not used, red above 3 dB, yellow above 2 dB.
    juce::Colour deviationColour(float deviationDb, bool used);

    // "3 von 4 Songs · Lautheit (Median) -9.1 LUFS · … · Bass S/M +0.0 dB".
    juce::String statisticsText(const targets::Curve& curve);

    // y of a dB value on the ±12 dB plot over `area`, held inside it.
    float plotY(float db, juce::Rectangle<float> area);
}

// The editor's overlay for the target curves ("Zielkurven"): the stored curves, the chosen one
// drawn with its spread against the built-in balance and the live master, its songs, and
// learning a new curve from a folder.
class CurveOverlay : public OverlayPanel, private juce::ListBoxModel
{
public:
    explicit CurveOverlay(GlimmerhainProcessor& processor);
    ~CurveOverlay() override;

    // Collects a finished learning run, then sets the buttons and repaints.
    void refresh() override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    // Loads the stored curve of that name and shows it; a curve that cannot be read leaves
    // the one on show.
    void showCurve(const juce::String& name);

    // What choosing a folder (or a single song) does: its songs are gathered on a worker
    // thread, then the builder starts on them.
    void learnFrom(const juce::File& chosen);
    bool isGatheringSongs() const { return gathering; }

    // Where "Analysiere 3 / 3: …" stands while a curve is learned: above the progress track.
    juce::Rectangle<float> progressTextArea() const;

    // The stored curves, a list of its own so that every one of them can be reached.
    class SavedList : public juce::ListBoxModel
    {
    public:
        explicit SavedList(CurveOverlay& overlay) : owner(overlay) {}
        int getNumRows() override;
        void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
        void listBoxItemClicked(int row, const juce::MouseEvent&) override;

        static constexpr int rowPitch = 44;
        static constexpr int rowHeight = 40;   // the drawn row; the 4 px below it are a gap

    private:
        CurveOverlay& owner;
    };

    juce::Rectangle<float> savedArea, curveArea, plotArea;
    juce::TextButton learnButton, useButton, deleteButton, cancelButton;
    SavedList savedModel { *this };
    juce::ListBox savedList;
    juce::ListBox songList;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::StringArray names;
    targets::Curve curve;
    bool hasCurve = false;
    bool deleteArmed = false;
    juce::String notice;

private:
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent&) override;

    void chooseFolder();
    void startLearning(const juce::File& chosen, const juce::Array<juce::File>& songs);
    void useCurve();
    void deleteCurve();
    void reloadNames();
    void paintPlot(juce::Graphics&);
    void layoutSavedList();
    bool savedListShortened = false;

    ui::RepaintGate shown;

    class GatherJob;
    bool gathering = false;
    juce::ThreadPool gatherer { 1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CurveOverlay)
};
