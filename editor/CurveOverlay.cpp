#include "editor/CurveOverlay.h"

#include "assistant/TargetBuilder.h"
#include "processor/GlimmerhainProcessor.h"
#include "processor/dsp/SpectrumAccumulator.h"
#include "ui/AnalyzerData.h"
#include "ui/VarnelLookAndFeel.h"

#include <cmath>

namespace
{
    juce::String u8(const char* text) { return juce::String::fromUTF8(text); }

    const juce::Colour textLight { 0xffcfe3ff };
    const juce::Colour muted { 0x99a9bbd6 };
    const juce::Colour warm { 0xffffcf3f };
    const juce::Colour orange { 0xffff7a2a };

    double centre(int band) { return ms::thirdOctaveCentre(band); }

    juce::String quoted(const juce::String& name) { return u8("»") + name + u8("«"); }

    // The master's 31 bands as they sound now; false until the output analysis has something to show.
    bool masterNow(const GlimmerhainProcessor& processor, std::array<float, ms::kThirdOctaveBands>& master)
    {
        bool live = processor.outputShortTermLufs.load() > -60.0f;
        for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        {
            master[static_cast<size_t>(i)] = processor.outputThirdsDb[static_cast<size_t>(i)].load();
            if (centre(i) <= 15000.0 && master[static_cast<size_t>(i)] <= ms::kShapeFloorDb)
                live = false;
        }
        return live;
    }

    // The plot area inside plotArea: room for the dB labels on the right and the grid's labels below.
    juce::Rectangle<float> plotInner(juce::Rectangle<float> plotArea)
    {
        // Takes 34 off the width and 26 off the height; the plot of 620 by 220 leaves 586 by 194.
        // The lower limit of 0 keeps a tiny area from turning negative.
        return { plotArea.getX() + 1.0f, plotArea.getY() + 7.0f, juce::jmax(plotArea.getWidth() - 34.0f, 0.0f),
                 juce::jmax(plotArea.getHeight() - 26.0f, 0.0f) };
    }

    // Expects one value for each third-octave band. plotY() clamps, so the line runs along the
    // edge instead of leaving the plot.
    juce::Path polyline(const float* values, const ui::FreqMap& map)
    {
        juce::Path path;
        for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        {
            const juce::Point<float> p { map.xForHz(centre(i)), curveplot::plotY(values[i], map.area) };
            if (i == 0)
                path.startNewSubPath(p);
            else
                path.lineTo(p);
        }
        return path;
    }
}

namespace curveplot
{
// Reads the built-in target between its octave values: the position is the number of octaves above
// 31.5 Hz, and the two neighbours are mixed linearly. 89.1 Hz lies 1.5 octaves up and gives the
// mean of row[1] and row[2].
float balancedAt(double hz)
{
    const auto& row = ms::kTargets[0];
    // The lower limit of 1 Hz keeps zero and negative frequencies away from the logarithm.
    const double o = std::log2(juce::jmax(hz, 1.0) / 31.5);
    if (o <= 0.0)
        return row[0];
    // From 9 octaves up, which is 16128 Hz, the last value holds. This also keeps lower + 1 inside
    // the row further down.
    if (o >= 9.0)
        return row[9];
    const int lower = static_cast<int>(std::floor(o));
    const auto weight = static_cast<float>(o - lower);
    return row[lower] + (row[lower + 1] - row[lower]) * weight;
}

std::array<float, ms::kThirdOctaveBands> balancedThirds()
{
    std::array<float, ms::kThirdOctaveBands> values {};
    for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        values[static_cast<size_t>(i)] = balancedAt(centre(i));
    return ms::shapeOf(values);
}

// The root mean square distance between a song's spectrum and the curve, in dB. Differences of 3
// and -4 dB in two bands give sqrt((9 + 16) / 2), about 3.5 dB.
float deviation(const targets::Song& song, const targets::Curve& curve)
{
    // The song's own mean is taken off each band, so only the tonal shape counts and a louder song
    // does not score worse.
    const float mean = ms::midMeanDb(song.thirdsDb);
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < ms::kThirdOctaveBands; ++i)
    {
        const double f = centre(i);
        // Bands outside 40 to 16000 Hz and bands at or below the floor are left out of both the
        // sum and the count, so they neither raise nor dilute the result.
        if (f < 40.0 || f > 16000.0 || song.thirdsDb[i] <= ms::kShapeFloorDb)
            continue;
        const double d = song.thirdsDb[i] - mean - curve.curveDb[i];
        sum += d * d;
        ++count;
    }
    // If no band qualified, the result is 0 instead of a division by zero.
    return count == 0 ? 0.0f : static_cast<float>(std::sqrt(sum / count));
}

// The limits are exclusive: 2.0 dB is still light, 2.5 dB is yellow, 3.5 dB is reddish. A
// deselected song is muted whatever its deviation.
juce::Colour deviationColour(float deviationDb, bool used)
{
    if (! used)
        return muted;
    if (deviationDb > 3.0f)
        return juce::Colour(0xffff8a6a);
    if (deviationDb > 2.0f)
        return warm;
    return textLight;
}

// Mono songs carry no side signal at all; their ratio is only the floor of a logarithm
// (about -270 dB), which reads as a measurement it is not.
static juce::String sideToMidText(float db)
{
    if (db < -60.0f)
        return "< -60 dB";
    // Negative numbers bring their own sign; only zero and above need the plus.
    return (db >= 0.0f ? "+" : "") + ui::oneDecimal(db) + " dB";
}

juce::String statisticsText(const targets::Curve& c)
{
    // The first number counts the songs that shape the curve, the second all songs in it, so
    // deselecting one lowers only the first.
    return juce::String(c.songCount) + " von " + juce::String(static_cast<int>(c.songs.size()))
         + u8(" Songs · Lautheit (Median) ") + ui::oneDecimal(c.lufs) + u8(" LUFS · LRA ") + ui::oneDecimal(c.lra)
         + u8(" LU · True Peak ") + ui::oneDecimal(c.truePeak) + u8(" dBTP · Crest ") + ui::oneDecimal(c.crest)
         + u8(" dB · Bass S/M ") + sideToMidText(c.sideToMid[0]);
}

// The area's height covers 24 dB, with 0 dB in the middle and 12 dB at the top. In an area 194
// high, 6 dB lies 97 - 48.5 = 48.5 below the top. Larger values stop at the edge.
float plotY(float db, juce::Rectangle<float> area)
{
    const float half = area.getHeight() * 0.5f;
    return juce::jlimit(area.getY(), area.getBottom(), area.getY() + half - db / 12.0f * half);
}
}

//==============================================================================
class CurveOverlay::GatherJob : public juce::ThreadPoolJob
{
public:
    // Created on the message thread, where the safe pointer is made from the owner. The worker
    // itself only copies it and never touches the overlay.
    GatherJob(const juce::File& chosenItem, CurveOverlay& owner)
        : juce::ThreadPoolJob("Glimmerhain Songs suchen"), chosen(chosenItem), overlay(&owner)
    {
    }

    JobStatus runJob() override
    {
        auto songs = targets::songsToLearn(chosen, [this] { return shouldExit(); });
        // When the overlay's destructor asks the pool to stop, the partial list is dropped and no
        // message is posted.
        if (! shouldExit())
            juce::MessageManager::callAsync([overlay = overlay, chosen = chosen, songs]
            {
                // Runs later on the message thread, when the job may already be deleted, so the
                // lambda carries copies of its own. The pointer is null if the overlay has been
                // closed in the meantime.
                if (overlay != nullptr)
                    overlay->startLearning(chosen, songs);
            });
        return jobHasFinished;
    }

private:
    const juce::File chosen;
    juce::Component::SafePointer<CurveOverlay> overlay;
};

//==============================================================================
int CurveOverlay::SavedList::getNumRows() { return owner.names.size(); }

void CurveOverlay::SavedList::paintListBoxItem(int row, juce::Graphics& g, int width, int, bool)
{
    // A ListBox may ask for rows beyond the last one, and the names may have become fewer since
    // its last update.
    if (! juce::isPositiveAndBelow(row, owner.names.size()))
        return;
    const auto& name = owner.names[row];
    // Uses rowHeight, not the list's larger row pitch, which leaves the gap between two entries.
    const juce::Rectangle<float> box { 0.0f, 0.0f, static_cast<float>(width), static_cast<float>(rowHeight) };

    // Two independent marks: the highlight shows which curve the right card displays, the badge
    // below which one the processor uses. Both are matched by name.
    const bool shown = owner.hasCurve && name == owner.curve.name;
    g.setColour(juce::Colour(shown ? 0x472aa7ff : 0x10ffffff));
    g.fillRoundedRectangle(box, 8.0f);
    if (shown)
    {
        g.setColour(varnel::softBlue);
        g.drawRoundedRectangle(box.reduced(0.5f), 8.0f, 1.2f);
    }

    targets::Curve active;
    const bool isActive = owner.processor.getActiveCurve(active) && active.name == name;

    g.setColour(juce::Colours::white);
    g.setFont(varnel::font(13.0f, varnel::bold));
    // The badge takes 52 off the name's width. In a row of 246 the name ends at 10 + 174 = 184 and
    // the badge starts at 196.
    g.drawText(name, juce::Rectangle<float>(box.getX() + 10.0f, box.getY(),
                                            juce::jmax(juce::jmax(box.getWidth() - 20.0f, 0.0f) - (isActive ? 52.0f : 0.0f), 0.0f), 40.0f),
               juce::Justification::centredLeft, true);

    if (isActive)
    {
        const juce::Rectangle<float> badge { box.getRight() - 50.0f, box.getY() + 11.0f, 42.0f, 18.0f };
        g.setColour(orange);
        g.fillRoundedRectangle(badge, 9.0f);
        g.setColour(juce::Colours::white);
        g.setFont(varnel::font(10.5f, varnel::bold));
        g.drawText("aktiv", badge, juce::Justification::centred, false);
    }
}

void CurveOverlay::SavedList::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    // Only the drawn row counts: the gap below it belongs to no curve.
    if (! juce::isPositiveAndBelow(row, owner.names.size()) || e.y >= rowHeight)
        return;
    // Loading comes first, as refresh() enables the buttons according to the curve now held.
    owner.showCurve(owner.names[row]);
    owner.refresh();
}

//==============================================================================
CurveOverlay::CurveOverlay(GlimmerhainProcessor& p)
    : OverlayPanel(p, "EIGENE ZIELKURVEN", { 980, 620, 26.0f, 20.0f, 166, 50 })
{
    // The overlay starts out hidden, and visibilityChanged() raises the flag once it is shown.
    processor.curveOverlayVisible.store(false);

    learnButton.setButtonText(u8("Aus Ordner lernen …"));
    learnButton.setTooltip(u8("Einen Ordner mit fertig gemasterten Songs wählen, die so klingen, wie du es magst "
                              "(WAV, AIFF, FLAC, MP3, OGG, M4A; auch Unterordner, bis 200 Dateien)"));
    learnButton.setColour(juce::TextButton::buttonColourId, orange);
    learnButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    learnButton.onClick = [this] { chooseFolder(); };

    useButton.setButtonText("Als Klangziel verwenden");
    useButton.setTooltip(u8("Diese Kurve für Assistent, Tonbalance und KI-Brücke verwenden (wird im Projekt gespeichert)"));
    useButton.onClick = [this] { useCurve(); };

    deleteButton.setButtonText(u8("Löschen"));
    deleteButton.onClick = [this] { deleteCurve(); };

    cancelButton.setButtonText("Abbrechen");
    cancelButton.onClick = [this]
    {
        // Returns at once: the builder stops between blocks and leaves "Abgebrochen." behind,
        // which the next refresh collects. Nothing waits here and nothing is killed.
        processor.curveBuilder.cancelRequested.store(true);
        refresh();
    };

    songList.setRowHeight(22);
    // The overlay itself is the model of the song list, while the saved curves have a small model
    // of their own. The lists keep plain pointers to both.
    songList.setModel(this);
    songList.setName("Songs");
    savedList.setRowHeight(SavedList::rowPitch);
    savedList.setModel(&savedModel);
    savedList.setName("Zielkurven");
    for (auto* list : { &songList, &savedList })
    {
        list->setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        list->setColour(juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
        list->getViewport()->setScrollBarThickness(8);
    }

    for (auto* child : std::initializer_list<juce::Component*> { &learnButton, &useButton, &deleteButton, &cancelButton,
                                                                 &songList, &savedList })
        addAndMakeVisible(*child);

    // Opens with the active curve if its file still exists, otherwise with the first saved one.
    // The project can hold a curve whose file was deleted, hence the check against the names.
    names = targets::savedNames();
    savedList.updateContent();
    targets::Curve active;
    if (processor.getActiveCurve(active) && names.contains(active.name))
        showCurve(active.name);
    else if (! names.isEmpty())
        showCurve(names[0]);
    refresh();
}

CurveOverlay::~CurveOverlay()
{
    // The gathering checks for this between entries, so the wait is short.
    gatherer.removeAllJobs(true, 60000);
    // Destruction tells no visibilityChanged: without this the processor would go on analysing
    // its output for a curve overlay that no longer exists.
    processor.curveOverlayVisible.store(false);
    // Detaches the models before the members are destroyed, so neither list can call one that is
    // already gone.
    savedList.setModel(nullptr);
    songList.setModel(nullptr);
}

// The flag tells the processor that its output analysis is being looked at; the blue line in
// paintPlot() is drawn from it.
void CurveOverlay::visibilityChanged()
{
    processor.curveOverlayVisible.store(isVisible());
}

void CurveOverlay::showCurve(const juce::String& name)
{
    // Loads into a temporary, so a missing or unreadable file leaves the current curve and
    // hasCurve as they were.
    targets::Curve loaded;
    if (targets::load(name, loaded))
    {
        curve = std::move(loaded);
        hasCurve = true;
    }
    // A confirmation begun for one curve must not carry over to the next, so every switch disarms
    // the delete button.
    deleteArmed = false;
    deleteButton.setButtonText(u8("Löschen"));
    // The number of songs may differ, so the list has to count its rows again before it is
    // repainted.
    songList.updateContent();
    songList.repaint();
    savedList.repaint();
    repaint();
}

void CurveOverlay::reloadNames()
{
    names = targets::savedNames();
    savedList.updateContent();
    savedList.repaint();
}

void CurveOverlay::refresh()
{
    auto& builder = processor.curveBuilder;
    bool collected = false;
    targets::Curve learned;
    juce::String message;
    {
        const juce::ScopedLock sl(builder.lock);
        if (builder.resultReady && ! builder.isThreadRunning())
        {
            learned = builder.result;
            message = builder.resultMessage;
            builder.resultReady = false;
            builder.result = targets::Curve();
            collected = true;
        }
    }

    if (collected)
    {
        notice = message;
        reloadNames();
        if (learned.songCount > 0)
            showCurve(learned.name);
    }

    const bool running = builder.isThreadRunning();
    const bool cancelling = running && builder.cancelRequested.load();
    // While a run goes on, "Abbrechen" takes the learn button's place; both at once would
    // read as one garbled caption.
    cancelButton.setVisible(running);
    learnButton.setVisible(! running);
    cancelButton.setEnabled(! cancelling);
    const auto cancelText = cancelling ? u8("Wird abgebrochen …") : juce::String("Abbrechen");
    if (cancelButton.getButtonText() != cancelText)
        cancelButton.setButtonText(cancelText);
    learnButton.setEnabled(! running && ! gathering);
    useButton.setEnabled(hasCurve && curve.songCount > 0 && ! running);
    deleteButton.setEnabled(hasCurve && ! running);
    if (running != savedListShortened)
    {
        savedListShortened = running;
        layoutSavedList();
    }

    // What paint and the saved list draw that may change without a repaint of their own: the
    // progress, the live master line, the active badge, and what a collected run brought.
    auto& state = shown.next();
    state.add(running).add(names.size()).add(hasCurve).add(curve.name).add(curve.songCount).addAll(curve.curveDb)
        .addAll(curve.spreadDb).add(notice);
    if (hasCurve && curve.songCount > 0)
        state.add(curveplot::statisticsText(curve));
    if (running)
    {
        juce::String file;
        {
            const juce::ScopedLock sl(builder.lock);
            file = builder.currentFile;
        }
        state.add(builder.filesDone.load()).add(builder.filesTotal.load()).add(file);
    }
    std::array<float, ms::kThirdOctaveBands> master {};
    const bool live = masterNow(processor, master);
    state.add(live);
    if (live)
        state.addAll(master);
    targets::Curve active;
    state.add(processor.getActiveCurve(active)).add(active.name);
    state.add(getWidth()).add(getHeight());
    if (shown.changed())
        repaint();
}

//==============================================================================
void CurveOverlay::chooseFolder()
{
    // launchAsync returns at once, so the chooser has to be a member: a local one would be
    // destroyed while its dialog is open.
    chooser = std::make_unique<juce::FileChooser>("Ordner mit Lieblings-Masters",
                                                  juce::File::getSpecialLocation(juce::File::userMusicDirectory));
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                         [this](const juce::FileChooser& fc)
                         {
                             const auto chosen = fc.getResult();
                             // A cancelled dialog returns an empty File, which is ignored here.
                             if (chosen.getFullPathName().isNotEmpty() && chosen.exists())
                                 learnFrom(chosen);
                         });
}

void CurveOverlay::learnFrom(const juce::File& chosen)
{
    // One search at a time. The flag is set and cleared on the message thread only, so it needs no
    // lock.
    if (gathering)
        return;
    // A big folder takes a while to walk: that happens on a worker, never on this thread.
    gathering = true;
    notice = u8("Suche Audiodateien in ") + quoted(chosen.getFileName()) + u8(" …");
    // With true the pool owns the job and deletes it after it has run.
    gatherer.addJob(new GatherJob(chosen, *this), true);
    refresh();
}

// Second half of learnFrom(), called on the message thread with the songs found. The flag is
// cleared first, so the learn button becomes available again on every way out, including the one
// without songs.
void CurveOverlay::startLearning(const juce::File& chosen, const juce::Array<juce::File>& songs)
{
    gathering = false;
    if (songs.isEmpty())
    {
        notice = "In " + quoted(chosen.getFileName()) + " keine Audiodateien gefunden.";
        refresh();
        return;
    }

    auto& builder = processor.curveBuilder;
    if (! builder.isThreadRunning())
    {
        // These plain members may be written only because the thread is not running; all of them
        // must be set before startThread().
        builder.files = songs;
        builder.curveName = targets::newCurveName(chosen.isDirectory() ? chosen.getFileName()
                                                                       : chosen.getFileNameWithoutExtension());
        // Left over from a cancelled run, the flag would stop the new one right away.
        builder.cancelRequested.store(false);
        builder.filesDone.store(0);
        builder.filesTotal.store(songs.size());
        {
            // Result, message and current file are also read under this lock by refresh() and
            // paint(). Dropping an uncollected result keeps it from being taken for that of the
            // new run.
            const juce::ScopedLock sl(builder.lock);
            builder.resultReady = false;
            builder.resultMessage.clear();
            builder.currentFile.clear();
        }
        builder.startThread();
    }
    // Removes the message about the search, since the progress bar takes over from here.
    notice.clear();
    refresh();
}

void CurveOverlay::useCurve()
{
    // A curve without any selected song has no shape to offer as a target.
    if (! hasCurve || curve.songCount == 0)
        return;
    processor.setActiveCurve(curve);
    // The assistant's tone choice and the tonal balance's target are switched together, so both
    // follow the curve. The loudness choice is left alone, which is why the notice explains how to
    // set it.
    processor.setParam("ast_tone", 8.0f);
    processor.setParam("bal_target", 8.0f);
    notice = quoted(curve.name) + u8(" ist jetzt das Klangziel von Assistent und Tonbalance. Für die Lautheit im "
                                     "Assistenten »Wie eigene Zielkurve« wählen (Median ")
           + ui::oneDecimal(curve.lufs) + " LUFS).";
    savedList.repaint();
    repaint();
}

// Needs two clicks: the first only arms the button and changes its text, the second deletes the
// file. Showing another curve in between disarms it. The processor's active curve is not touched.
void CurveOverlay::deleteCurve()
{
    if (! hasCurve)
        return;
    if (! deleteArmed)
    {
        deleteArmed = true;
        deleteButton.setButtonText(u8("Wirklich löschen?"));
        return;
    }

    // Copied, because the curve is reset below while the name is still needed for the file and the
    // notice.
    const auto name = curve.name;
    targets::curveFolder().getChildFile(targets::fileNameFor(name)).deleteFile();
    notice = quoted(name) + u8(" gelöscht (im Projekt bleibt eine verwendete Kurve erhalten).");
    hasCurve = false;
    curve = targets::Curve();
    reloadNames();
    // Moves on to the first remaining curve. If there is none, the right card stays empty.
    if (! names.isEmpty())
        showCurve(names[0]);
    // Brings the song list to the new row count even when no other curve was shown.
    songList.updateContent();
    refresh();
}

//==============================================================================
int CurveOverlay::getNumRows() { return static_cast<int>(curve.songs.size()); }

void CurveOverlay::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool)
{
    if (! juce::isPositiveAndBelow(row, static_cast<int>(curve.songs.size())))
        return;
    const auto& song = curve.songs[static_cast<size_t>(row)];
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);

    if (row % 2 == 0)
    {
        g.setColour(juce::Colour(0x0cffffff));
        g.fillRect(0.0f, 0.0f, w, h);
    }

    // The frame marks each row as clickable; the filled square inside appears only for songs that
    // count towards the curve.
    const juce::Colour box(song.used ? 0xff2aa7ff : 0xff2f5f9e);
    g.setColour(box);
    g.drawRoundedRectangle(6.0f, h * 0.5f - 7.0f, 14.0f, 14.0f, 3.0f, 1.2f);
    if (song.used)
        g.fillRoundedRectangle(9.0f, h * 0.5f - 4.0f, 8.0f, 8.0f, 1.5f);

    g.setFont(varnel::font(12.0f, varnel::regular));
    g.setColour(song.used ? juce::Colours::white : muted);
    // Reserves 190 on the right for the two number columns. In a row of 620 the name ends at 28 +
    // 402 = 430 and the loudness column begins at 434.
    g.drawText(song.name, juce::Rectangle<float>(28.0f, 0.0f, juce::jmax(juce::jmax(w - 28.0f, 0.0f) - 190.0f, 0.0f), h),
               juce::Justification::centredLeft, true);
    g.setColour(song.used ? textLight : muted);
    g.drawText(ui::oneDecimal(song.lufs) + " LUFS", juce::Rectangle<float>(w - 186.0f, 0.0f, 80.0f, h),
               juce::Justification::centredRight, false);

    // Measured against the curve as it is now, so deselecting one song changes the numbers of all
    // the others. Deselected songs keep theirs, in the muted colour.
    const float d = curveplot::deviation(song, curve);
    g.setColour(curveplot::deviationColour(d, song.used));
    g.drawText("Abw. " + ui::oneDecimal(d) + " dB", juce::Rectangle<float>(w - 100.0f, 0.0f, 94.0f, h),
               juce::Justification::centredRight, false);
}

void CurveOverlay::listBoxItemClicked(int row, const juce::MouseEvent&)
{
    if (! juce::isPositiveAndBelow(row, static_cast<int>(curve.songs.size())))
        return;
    auto& song = curve.songs[static_cast<size_t>(row)];
    song.used = ! song.used;
    curve.recompute();
    // The list shows the edit either way; when the file could not take it, say so, as the
    // builder does, instead of letting a restart lose it silently.
    const auto unsaved = u8("Konnte nicht gespeichert werden.");
    if (! targets::save(curve))
        notice = unsaved;
    else if (notice == unsaved)
        notice.clear();

    targets::Curve active;
    if (processor.getActiveCurve(active) && active.name == curve.name && curve.songCount > 0)
        processor.setActiveCurve(curve);

    useButton.setEnabled(hasCurve && curve.songCount > 0 && ! processor.curveBuilder.isThreadRunning());
    songList.repaint();
    repaint();
}

//==============================================================================
void CurveOverlay::resized()
{
    OverlayPanel::resized();
    const float x0 = panel.getX();
    const float y0 = panel.getY();
    savedArea = { x0 + 26.0f, y0 + 76.0f, 270.0f, 480.0f };
    curveArea = { x0 + 310.0f, y0 + 76.0f, 644.0f, 480.0f };
    plotArea = { x0 + 322.0f, y0 + 108.0f, 620.0f, 220.0f };

    const int sb = static_cast<int>(savedArea.getBottom());
    const int sx = static_cast<int>(savedArea.getX()) + 12;
    learnButton.setBounds(sx, sb - 112, 246, 30);
    cancelButton.setBounds(sx, sb - 112, 246, 30);
    useButton.setBounds(sx, sb - 76, 246, 28);
    deleteButton.setBounds(sx, sb - 42, 246, 28);

    layoutSavedList();

    songList.setBounds(static_cast<int>(curveArea.getX()) + 12, static_cast<int>(plotArea.getBottom()) + 48, 620,
                       static_cast<int>(curveArea.getBottom() - plotArea.getBottom() - 58.0f));
}

juce::Rectangle<float> CurveOverlay::progressTextArea() const
{
    return { savedArea.getX() + 12.0f, savedArea.getBottom() - 152.0f, savedArea.getWidth() - 24.0f, 16.0f };
}

void CurveOverlay::layoutSavedList()
{
    // The saved list ends where the progress track begins, and above the progress text while
    // a run goes on; longer lists scroll.
    const int listTop = static_cast<int>(savedArea.getY()) + 34;
    const int listBottom = savedListShortened ? static_cast<int>(progressTextArea().getY()) - 4
                                              : static_cast<int>(savedArea.getBottom()) - 140;
    savedList.setBounds(static_cast<int>(savedArea.getX()) + 12, listTop, static_cast<int>(savedArea.getWidth()) - 24,
                        juce::jmax(0, listBottom - listTop));
}

void CurveOverlay::paint(juce::Graphics& g)
{
    OverlayPanel::paint(g);
    drawTitle(g, "Das Klangziel aus deinen Lieblings-Masters lernen", { panel.getX() + 26.0f, panel.getY() + 36.0f, 928.0f, 32.0f });

    // Left card: the saved curves are a child list; here the hint, the progress and the card.
    ui::paintCard(g, savedArea);
    ui::heading(g, "GESPEICHERT", { savedArea.getX() + 14.0f, savedArea.getY() + 10.0f, 200.0f, 16.0f });
    if (names.isEmpty())
    {
        g.setColour(varnel::cardText);
        g.setFont(varnel::font(12.0f, varnel::italic));
        g.drawFittedText(u8("Noch keine eigene Zielkurve. Lege 10 bis 30 Songs in einen Ordner, die so klingen, wie dein "
                            "Master klingen soll, und klicke »Aus Ordner lernen …«."),
                         juce::Rectangle<float>(savedArea.getX() + 12.0f, savedArea.getY() + 34.0f, savedArea.getWidth() - 24.0f, 90.0f)
                             .toNearestInt(),
                         juce::Justification::topLeft, 5, 1.0f);
    }

    auto& builder = processor.curveBuilder;
    if (builder.isThreadRunning())
    {
        const int done = builder.filesDone.load();
        const int total = builder.filesTotal.load();
        const float share = total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 0.0f;
        const juce::Rectangle<float> track { savedArea.getX() + 12.0f, savedArea.getBottom() - 132.0f, savedArea.getWidth() - 24.0f, 16.0f };
        g.setColour(juce::Colour(0xff061430));
        g.fillRoundedRectangle(track, 8.0f);
        g.setGradientFill(juce::ColourGradient::horizontal(warm, track.getX(), orange, track.getRight()));
        g.fillRoundedRectangle(track.withWidth(juce::jmax(track.getWidth() * juce::jlimit(0.0f, 1.0f, share), 16.0f)), 8.0f);

        juce::String file;
        {
            const juce::ScopedLock sl(builder.lock);
            file = builder.currentFile;
        }
        g.setColour(textLight);
        g.setFont(varnel::font(11.5f, varnel::regular));
        // Above the track, clear of the button row below it.
        g.drawText("Analysiere " + juce::String(juce::jmin(done + 1, juce::jmax(total, 1))) + " / " + juce::String(total) + ": " + file,
                   progressTextArea(), juce::Justification::centredLeft, true);
    }

    // Right card.
    ui::paintCard(g, curveArea);
    ui::heading(g, hasCurve ? "KURVE: " + curve.name.toUpperCase() : juce::String("KURVE"),
                { curveArea.getX() + 14.0f, curveArea.getY() + 10.0f, curveArea.getWidth() - 28.0f, 16.0f });
    paintPlot(g);

    const bool drawn = hasCurve && curve.songCount > 0;
    if (drawn)
    {
        g.setColour(juce::Colours::white);
        g.setFont(varnel::font(12.0f, varnel::regular));
        g.drawText(curveplot::statisticsText(curve),
                   juce::Rectangle<float>(curveArea.getX() + 14.0f, plotArea.getBottom() + 6.0f, curveArea.getWidth() - 28.0f, 18.0f),
                   juce::Justification::centredLeft, true);
    }
    g.setColour(varnel::cardText);
    g.setFont(varnel::font(11.0f, varnel::italic));
    g.drawText(u8("Songs anklicken zum Ab- oder Zuwählen. Starke Abweichung = passt klanglich weniger zu den anderen."),
               juce::Rectangle<float>(curveArea.getX() + 14.0f, plotArea.getBottom() + 24.0f, curveArea.getWidth() - 28.0f, 18.0f),
               juce::Justification::centredLeft, true);

    if (notice.isNotEmpty())
    {
        g.setColour(warm);
        g.setFont(varnel::font(12.0f, varnel::bold));
        g.drawFittedText(notice, juce::Rectangle<float>(panel.getX() + 26.0f, panel.getBottom() - 50.0f, panel.getWidth() - 220.0f, 32.0f)
                                     .toNearestInt(),
                         juce::Justification::centredLeft, 2, 1.0f);
    }
}

void CurveOverlay::paintPlot(juce::Graphics& g)
{
    const ui::FreqMap map { plotInner(plotArea), 20.0, 20000.0 };
    const auto area = map.area;
    ui::displayBackground(g, plotArea);
    ui::drawFreqGrid(g, map);

    g.setFont(varnel::font(10.0f, varnel::regular));
    for (const int d : { -12, -6, 0, 6, 12 })
    {
        const float y = curveplot::plotY(static_cast<float>(d), area);
        g.setColour(juce::Colour(d == 0 ? 0xff2f5f9e : 0x8c1d3b66));
        g.fillRect(area.getX(), y, area.getWidth(), 1.0f);
        g.setColour(juce::Colour(0xbfa9bbd6));
        g.drawText((d > 0 ? "+" : "") + juce::String(d), juce::Rectangle<float>(area.getRight() + 3.0f, y - 7.0f, 28.0f, 14.0f),
                   juce::Justification::centredLeft, false);
    }

    const auto balanced = curveplot::balancedThirds();
    juce::Path dashed;
    const float dashes[] { 4.0f, 4.0f };
    juce::PathStrokeType(1.2f).createDashedStroke(dashed, polyline(balanced.data(), map), dashes, 2);
    g.setColour(muted);
    g.fillPath(dashed);

    if (hasCurve && curve.songCount > 0)
    {
        juce::Path spread;
        for (int i = 0; i < ms::kThirdOctaveBands; ++i)
        {
            const juce::Point<float> p { map.xForHz(centre(i)), curveplot::plotY(curve.curveDb[i] + curve.spreadDb[i], area) };
            i == 0 ? spread.startNewSubPath(p) : spread.lineTo(p);
        }
        for (int i = ms::kThirdOctaveBands - 1; i >= 0; --i)
            spread.lineTo(map.xForHz(centre(i)), curveplot::plotY(curve.curveDb[i] - curve.spreadDb[i], area));
        spread.closeSubPath();
        g.setColour(juce::Colour(0x29ffcf3f));
        g.fillPath(spread);

        const auto line = polyline(curve.curveDb, map);
        g.setColour(juce::Colour(0x4cff7a2a));
        g.strokePath(line, juce::PathStrokeType(5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setGradientFill(juce::ColourGradient::horizontal(warm, area.getX(), orange, area.getRight()));
        g.strokePath(line, juce::PathStrokeType(2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // The master as it sounds now, once the output analysis has something to show.
    std::array<float, ms::kThirdOctaveBands> master {};
    if (masterNow(processor, master))
    {
        const auto relative = ms::shapeOf(master);
        g.setColour(juce::Colour(0xd98fd0ff));
        g.strokePath(polyline(relative.data(), map), juce::PathStrokeType(1.4f));
    }

    g.setFont(varnel::font(11.0f, varnel::regular));
    struct Legend { const char* text; juce::uint32 colour; float x, w; };
    for (const auto& entry : { Legend { "Eigene Kurve", 0xffff7a2a, 10.0f, 90.0f }, Legend { "Streuung der Songs", 0xccffcf3f, 100.0f, 120.0f },
                               Legend { "- - Ausgewogen (eingebaut)", 0xffa9bbd6, 220.0f, 160.0f }, Legend { "Dein Master jetzt", 0xff8fd0ff, 380.0f, 120.0f } })
    {
        g.setColour(juce::Colour(entry.colour));
        g.drawText(entry.text, juce::Rectangle<float>(area.getX() + entry.x, area.getY() + 4.0f, entry.w, 14.0f),
                   juce::Justification::centredLeft, false);
    }
}
