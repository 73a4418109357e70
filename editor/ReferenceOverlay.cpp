#include "editor/ReferenceOverlay.h"

#include "processor/GlimmerhainProcessor.h"
#include "ui/VarnelLookAndFeel.h"

namespace
{
    // The literals hold umlauts, dashes and quotation marks in UTF-8, which a plain char pointer
    // passed to juce::String would not decode.
    juce::String u8(const char* text) { return juce::String::fromUTF8(text); }

    const juce::Colour textLight { 0xffcfe3ff };
    const juce::Colour errorText { 0xffff8a6a };
    // The semicolon form is what hasFileExtension() expects. chooseFiles() lists the same types as
    // wildcards, so a new format has to be added in both places.
    constexpr const char* kReferenceExtensions = "wav;aif;aiff;flac;mp3;ogg";
}

namespace refoverlay
{
juce::String db(float value, const char* unit)
{
    // Levels at or near the bottom of the scale show as a dash instead of a number: -70.0 gives
    // the dash, -69.8 gives "-69.8 LUFS".
    if (value <= -69.9f)
        return u8("–");
    return juce::String(value, 1) + " " + unit;
}

// Keeps the selection on the same song after a removal. With song 3 selected and song 1 removed,
// the selection becomes 2; if the selected song itself goes, the one that moves into its place is
// taken, or the new last one. An empty list gives -1, and an existing -1 stays as it is.
int selectionAfterRemove(int selected, int removed, int countAfter)
{
    const int fallback = countAfter == 0 ? -1 : juce::jmin(removed, countAfter - 1);
    int next = selected;
    if (selected == removed)
        next = fallback;
    else if (selected > removed)
        next = selected - 1;
    // Catches a selection that was already beyond the list, so the result is -1 or an index below
    // countAfter.
    return next >= countAfter ? fallback : next;
}

juce::String detailsText(const ReferencePlayer::Info& info)
{
    return db(info.lufs, "LUFS") + u8(" · TP ") + db(info.truePeak, "dBTP") + u8(" · ") + refwave::timeText(info.durationSeconds);
}

bool isReferenceFile(const juce::String& path)
{
    // juce::File expects an absolute path, so anything else, such as dragged text, is turned away
    // before a File is built from it. The extension test ignores case.
    return juce::File::isAbsolutePath(path) && juce::File(path).hasFileExtension(kReferenceExtensions);
}
}

//==============================================================================
ReferenceOverlay::ReferenceOverlay(GlimmerhainProcessor& p)
    : OverlayPanel(p, "REFERENZ-PLAYER", { 900, 600, 26.0f, 20.0f, 166, 52 }), waveform(p)
{
    waveform.setTooltip(u8("Klick: an diese Stelle springen · Ziehen: Schleife setzen · Doppelklick: Schleife löschen"));

    sourceSwitch = std::make_unique<ui::Segmented>(*processor.apvts.getParameter("ref_source"), juce::StringArray { "Datei", "Sidechain" });
    sourceSwitch->buttons[0]->setTooltip("Referenz aus geladenen Dateien abspielen");
    sourceSwitch->buttons[1]->setTooltip(u8("Referenz kommt aus der DAW über den Sidechain-Eingang von Glimmerhain"));
    addAndMakeVisible(*sourceSwitch);

    // Each row ties a button to its text, tooltip, parameter and attachment slot. The references
    // point at the members themselves, so the loop sets up the real objects and not copies.
    struct Toggle { juce::TextButton& button; const char* text; const char* tip; const char* id;
                    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>& attachment; };
    for (const auto& t : { Toggle { followToggle, "Mit DAW starten/stoppen", "Ein: die Referenz läuft nur, solange die DAW spielt. Aus: sie läuft immer.", "ref_follow", followAttachment },
                           Toggle { lockToggle, "An Songposition koppeln", "Die Referenz folgt der Position der DAW (z. B. eine frühere Fassung desselben Songs).", "ref_lock", lockAttachment },
                           Toggle { loopToggle, "Schleife", "Am Ende (oder am Ende der markierten Schleife) von vorn beginnen", "ref_loop", loopAttachment },
                           Toggle { listenToggle, "Referenz hören", "Zwischen Master und Referenz umschalten (oben auch: Master | Original | Referenz)", "ref_listen", listenAttachment } })
    {
        t.button.setButtonText(u8(t.text));
        t.button.setTooltip(u8(t.tip));
        t.button.setClickingTogglesState(true);
        // Creating the attachment also sets the button to the parameter's current value, so no
        // separate initialisation is needed.
        t.attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(processor.apvts, t.id, t.button);
        addAndMakeVisible(t.button);
    }
    listenToggle.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xffff7a2a));

    loadButton.setButtonText(u8("Datei laden …"));
    loadButton.setTooltip(u8("WAV, AIFF, FLAC, MP3 oder OGG; bis zu vier Referenzen. Dateien lassen sich auch hierher ziehen."));
    loadButton.onClick = [this] { chooseFiles(); };

    matchButton.setButtonText("Als Match-EQ-Ziel");
    matchButton.setTooltip(u8("Diese Referenz für Match-EQ, Tonbalance und Assistent (»Wie Referenz«) verwenden"));
    matchButton.onClick = [this] { useAsMatchTarget(); };

    addAndMakeVisible(loadButton);
    addAndMakeVisible(matchButton);
    addAndMakeVisible(waveform);
    // Fills infos and sets visibility and enablement from the current parameters, so the first
    // paint already has valid state.
    refresh();
}

ReferenceOverlay::~ReferenceOverlay() = default;

bool ReferenceOverlay::fileSource() const
{
    // Only 0 means files; other values count as sidechain.
    return static_cast<int>(processor.apvts.getRawParameterValue("ref_source")->load()) == 0;
}

void ReferenceOverlay::refresh()
{
    auto& player = processor.referencePlayer;
    infos = player.getInfos();
    const int s = player.selected.load();
    const bool file = fileSource();

    // The analysis is often over within a tick: the notice still stays long enough to be read.
    if (analysisNotice && ! processor.matchRefLoading.load()
        && juce::Time::getMillisecondCounterHiRes() - noticeShownMs >= noticeMinimumMs)
    {
        analysisNotice = false;
        notice.clear();
    }

    if (file && juce::isPositiveAndBelow(s, static_cast<int>(infos.size())))
    {
        waveform.peaks = infos[static_cast<size_t>(s)].waveform;
        waveform.durationSeconds = infos[static_cast<size_t>(s)].durationSeconds;
    }
    else
    {
        waveform.peaks.clear();
        waveform.durationSeconds = 0.0;
    }

    waveform.setVisible(file);
    matchButton.setEnabled(file && s >= 0);
    for (auto* toggle : { &followToggle, &lockToggle, &loopToggle })
        toggle->setEnabled(file);
    waveform.refresh();

    juce::String error;
    {
        const juce::ScopedLock sl(player.errorLock);
        error = player.lastError;
    }
    juce::String sig;
    sig << s << "|" << (file ? 1 : 0) << "|" << (player.pendingLoads.load() > 0 ? 1 : 0) << "|" << error << "|" << notice << "|"
        << juce::String(processor.referenceMatchDb.load(), 1) << "|" << refoverlay::db(processor.outputShortTermLufs.load(), "LUFS") << "|"
        << (processor.sidechainPresent.load() ? 1 : 0) << "|" << refoverlay::db(processor.sidechainShortTermLufs.load(), "LUFS") << "|"
        << (processor.apvts.getRawParameterValue("match_level")->load() > 0.5f ? 1 : 0) << "|";
    for (const auto& info : infos)
        sig << info.name << juce::String(info.lufs, 1) << juce::String(info.truePeak, 1) << juce::String(info.durationSeconds, 2);

    if (sig != signature)
    {
        signature = sig;
        repaint();
    }
}

//==============================================================================
juce::Rectangle<float> ReferenceOverlay::rowBounds(int i) const
{
    // Rows are 46 px high at a pitch of 52, which leaves 6 px between them; row 2 starts 34 + 104
    // = 138 px below the card's top.
    return { listCard.getX() + 12.0f, listCard.getY() + 34.0f + 52.0f * static_cast<float>(i), listCard.getWidth() - 24.0f, 46.0f };
}

ReferenceOverlay::Hit ReferenceOverlay::hitRow(float x, float y) const
{
    const int n = static_cast<int>(infos.size());
    const float rowRight = listCard.getRight() - 12.0f;
    // The remove squares lie inside their rows, so they are tested first; otherwise a click on the
    // cross would select the song.
    for (int i = 0; i < n; ++i)
    {
        const auto row = rowBounds(i);
        if (x >= rowRight - 30.0f && x < rowRight - 6.0f && y >= row.getY() + 8.0f && y < row.getY() + 32.0f)
            return { Hit::removeRow, i };
    }
    for (int i = 0; i < n; ++i)
    {
        const auto row = rowBounds(i);
        if (x >= listCard.getX() + 12.0f && x < rowRight && y >= row.getY() && y < row.getY() + 46.0f)
            return { Hit::selectRow, i };
    }
    // Clicks in the gap between rows or below the last one end here.
    return {};
}

void ReferenceOverlay::mouseDown(const juce::MouseEvent& e)
{
    const auto hit = hitRow(e.position.x, e.position.y);
    if (hit.action == Hit::selectRow)
        select(hit.index);
    else if (hit.action == Hit::removeRow)
        remove(hit.index);
}

void ReferenceOverlay::select(int index)
{
    auto& player = processor.referencePlayer;
    // With the position coupled to the host, the play position must not be reset when the song
    // changes.
    const bool keepPosition = processor.apvts.getRawParameterValue("ref_lock")->load() > 0.5f;
    bool changed = false;
    {
        const juce::SpinLock::ScopedLockType lock(player.lock);
        // The index comes from the painted list, so it is checked again here against the live
        // tracks under the lock. Clicking the song already selected changes nothing and keeps its
        // position and loop.
        if (juce::isPositiveAndBelow(index, static_cast<int>(player.tracks.size())) && index != player.selected.load())
        {
            // Another song starts from its beginning (unless it follows the host's position) and
            // without the loop the previous one had.
            player.selected.store(index);
            player.loopStart.store(0.0);
            player.loopEnd.store(0.0);
            if (! keepPosition)
                player.positionSamples = 0.0;
            changed = true;
        }
    }
    // Publishing waits until the spin lock is released, since other threads would busy-wait for as
    // long as it is held.
    if (changed)
        player.publish();
    refresh();
}

void ReferenceOverlay::remove(int index)
{
    auto& player = processor.referencePlayer;
    const bool keepPosition = processor.apvts.getRawParameterValue("ref_lock")->load() > 0.5f;
    // Stays null when the index is out of range, so it also tells whether there is anything to
    // publish.
    std::shared_ptr<ReferencePlayer::Track> removed;
    {
        const juce::SpinLock::ScopedLockType lock(player.lock);
        if (juce::isPositiveAndBelow(index, static_cast<int>(player.tracks.size())))
        {
            removed = player.tracks[static_cast<size_t>(index)];
            player.tracks.erase(player.tracks.begin() + index);
            const int before = player.selected.load();
            // The erase has already happened, so size() is the count after removal that
            // selectionAfterRemove() expects. With four songs, the last selected and index 1
            // removed, the selection goes from 3 to 2 and still means the same song.
            player.selected.store(refoverlay::selectionAfterRemove(before, index, static_cast<int>(player.tracks.size())));
            // Only when the song on show went does the playing one change: the others play on.
            if (before == index)
            {
                player.loopStart.store(0.0);
                player.loopEnd.store(0.0);
                if (! keepPosition)
                    player.positionSamples = 0.0;
            }
        }
    }
    if (removed != nullptr)
        player.publish();
    removed.reset();   // a song's audio is freed here, outside the lock
    refresh();
}

//==============================================================================
bool ReferenceOverlay::isInterestedInFileDrag(const juce::StringArray& files)
{
    // One usable file is enough to accept the drag; filesDropped() filters the list again and
    // skips the rest.
    for (const auto& path : files)
        if (refoverlay::isReferenceFile(path))
            return true;
    return false;
}

void ReferenceOverlay::fileDragEnter(const juce::StringArray&, int, int)
{
    dragHover = true;
    repaint();
}

void ReferenceOverlay::fileDragExit(const juce::StringArray&)
{
    dragHover = false;
    repaint();
}

void ReferenceOverlay::filesDropped(const juce::StringArray& files, int, int)
{
    // JUCE may not call fileDragExit() after a drop, so the highlight has to be cleared here as
    // well.
    dragHover = false;
    for (const auto& path : files)
        if (refoverlay::isReferenceFile(path))
            processor.referencePlayer.load(juce::File(path));
    refresh();
    repaint();
}

void ReferenceOverlay::chooseFiles()
{
    // The dialog runs asynchronously and needs its FileChooser alive until it finishes, so it is
    // kept in a member and not in a local variable.
    chooser = std::make_unique<juce::FileChooser>("Referenz laden", juce::File::getSpecialLocation(juce::File::userMusicDirectory),
                                                  "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg");
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                             | juce::FileBrowserComponent::canSelectMultipleItems,
                         [this](const juce::FileChooser& fc)
                         {
                             // A cancelled dialog returns an empty list, so nothing is loaded and
                             // only the refresh runs.
                             for (const auto& file : fc.getResults())
                                 if (file.existsAsFile())
                                     processor.referencePlayer.load(file);
                             refresh();
                         });
}

void ReferenceOverlay::useAsMatchTarget()
{
    const int s = processor.referencePlayer.selected.load();
    if (! juce::isPositiveAndBelow(s, static_cast<int>(infos.size())))
        return;
    const auto& info = infos[static_cast<size_t>(s)];
    processor.loadReference(juce::File(info.path));
    notice = u8("»") + info.name + u8("« wird für Match-EQ und Klangziel analysiert.");
    analysisNotice = true;
    noticeShownMs = juce::Time::getMillisecondCounterHiRes();
    repaint();
}

//==============================================================================
void ReferenceOverlay::resized()
{
    // Must come first, as all positions below derive from the panel rectangle it sets.
    OverlayPanel::resized();
    const int x = static_cast<int>(panel.getX());
    // The title block takes a 20 px inset, 16 px of caption and 32 px of title, 68 px in all; 74
    // leaves 6 px before the switches.
    const int top = static_cast<int>(panel.getY()) + 74;
    const int bottom = static_cast<int>(panel.getBottom());

    sourceSwitch->setBounds(x + 26, top, 200, 30);
    followToggle.setBounds(x + 238, top, 190, 30);
    lockToggle.setBounds(x + 436, top, 190, 30);
    loopToggle.setBounds(x + 634, top, 100, 30);

    // The card ends 70 px above the panel's bottom, clear of the button row that starts at 52. In
    // a panel 600 px high it begins 118 px down and is 412 px high.
    listCard = { static_cast<float>(x + 26), static_cast<float>(top + 44), 300.0f, panel.getBottom() - 70.0f - static_cast<float>(top + 44) };
    // Takes the width left beside the list after a 14 px gap, up to the 26 px right margin: 900 -
    // 26 - 300 - 14 - 26 = 534 px.
    playbackCard = { listCard.getX() + 314.0f, listCard.getY(), panel.getRight() - 26.0f - (listCard.getX() + 300.0f) - 14.0f, listCard.getHeight() };

    loadButton.setBounds(static_cast<int>(listCard.getX()) + 12, static_cast<int>(listCard.getBottom()) - 44, 276, 32);
    // Starts 34 px below the card's top and ends 84 px above its bottom, which leaves 10 px before
    // the first of the text lines that paint() places 74 px above the bottom.
    waveform.setBounds(static_cast<int>(playbackCard.getX()) + 12, static_cast<int>(playbackCard.getY()) + 34,
                       static_cast<int>(playbackCard.getWidth()) - 24, static_cast<int>(playbackCard.getHeight()) - 118);
    listenToggle.setBounds(x + 26, bottom - 52, 190, 32);
    matchButton.setBounds(x + 226, bottom - 52, 190, 32);
}

void ReferenceOverlay::paint(juce::Graphics& g)
{
    OverlayPanel::paint(g);
    if (dragHover)
    {
        g.setColour(juce::Colour(0xffffcf3f));
        g.drawRoundedRectangle(panel.reduced(0.5f), 16.0f, 2.5f);
    }

    auto header = panel.reduced(26.0f, 20.0f);
    header.removeFromTop(16.0f);
    drawTitle(g, "Vergleiche deinen Master mit fertigen Songs", header.removeFromTop(32.0f));

    auto& player = processor.referencePlayer;
    const int s = player.selected.load();
    const int n = static_cast<int>(infos.size());

    ui::paintCard(g, listCard);
    ui::heading(g, "REFERENZEN", { listCard.getX() + 14.0f, listCard.getY() + 10.0f, 200.0f, 16.0f });
    for (int i = 0; i < n; ++i)
    {
        const auto& info = infos[static_cast<size_t>(i)];
        const auto row = rowBounds(i);
        g.setColour(juce::Colour(i == s ? 0x472aa7ff : 0x10ffffff));
        g.fillRoundedRectangle(row, 8.0f);
        if (i == s)
        {
            g.setColour(varnel::softBlue);
            g.drawRoundedRectangle({ row.getX() + 0.5f, row.getY() + 0.5f, juce::jmax(row.getWidth() - 1.0f, 0.0f), 45.0f }, 8.0f, 1.2f);
        }
        const float tw = juce::jmax(juce::jmax(row.getWidth() - 20.0f, 0.0f) - 30.0f, 0.0f);
        g.setColour(juce::Colours::white);
        g.setFont(varnel::font(13.0f, varnel::bold));
        g.drawText(info.name, juce::Rectangle<float>(row.getX() + 10.0f, row.getY() + 4.0f, tw, 19.0f), juce::Justification::centredLeft, true);
        g.setColour(varnel::cardText);
        g.setFont(varnel::font(11.5f, varnel::regular));
        g.drawText(refoverlay::detailsText(info), juce::Rectangle<float>(row.getX() + 10.0f, row.getY() + 20.0f, tw, 18.0f), juce::Justification::centredLeft, true);

        const juce::Rectangle<float> b { listCard.getRight() - 12.0f - 30.0f, row.getY() + 8.0f, 24.0f, 24.0f };
        g.setColour(varnel::cardText);
        g.drawLine(b.getX() + 7.0f, b.getY() + 7.0f, b.getX() + 17.0f, b.getY() + 17.0f, 1.6f);
        g.drawLine(b.getX() + 17.0f, b.getY() + 7.0f, b.getX() + 7.0f, b.getY() + 17.0f, 1.6f);
    }

    const float y0 = listCard.getY() + 34.0f + 52.0f * static_cast<float>(n);
    const float textX = listCard.getX() + 14.0f, textW = listCard.getWidth() - 28.0f;
    g.setColour(varnel::cardText);
    g.setFont(varnel::font(12.0f, varnel::italic));
    juce::Rectangle<float> errorArea { textX, y0 + 24.0f, textW, 40.0f };
    if (player.pendingLoads.load() > 0)
    {
        g.drawText(u8("Wird geladen und vermessen …"), juce::Rectangle<float>(textX, y0 + 4.0f, textW, 18.0f), juce::Justification::centredLeft, true);
        errorArea = { textX, y0 + 42.0f, textW, 22.0f };
    }
    else if (n == 0)
    {
        g.drawFittedText(u8("Noch keine Referenz. »Datei laden …« oder Dateien hierher ziehen."),
                         juce::Rectangle<float>(textX, y0 + 4.0f, textW, 60.0f).toNearestInt(), juce::Justification::topLeft, 3, 1.0f);
    }
    juce::String error;
    {
        const juce::ScopedLock sl(player.errorLock);
        error = player.lastError;
    }
    if (error.isNotEmpty())
    {
        g.setColour(juce::Colour(errorText));
        g.drawFittedText(error, errorArea.toNearestInt(), juce::Justification::topLeft, 2, 1.0f);
    }

    // Playback card: the waveform is a child; the help, the three lines here.
    const bool file = fileSource();
    ui::paintCard(g, playbackCard);
    ui::heading(g, file ? "WIEDERGABE" : "SIDECHAIN", { playbackCard.getX() + 14.0f, playbackCard.getY() + 10.0f, 200.0f, 16.0f });
    g.setFont(varnel::font(12.5f, varnel::regular));
    const auto line = [&](int k)
    {
        return juce::Rectangle<float>(playbackCard.getX() + 14.0f, playbackCard.getBottom() - 74.0f + 20.0f * static_cast<float>(k),
                                      playbackCard.getWidth() - 28.0f, 20.0f);
    };

    if (! file)
    {
        g.setColour(textLight);
        g.drawFittedText(u8("Leg die Referenz in der DAW auf eine eigene Spur und leite sie auf den Sidechain-Eingang von Glimmerhain "
                            "(Cubase: Sidechain im Plugin-Fenster aktivieren, Reaper: Pins 3/4, Logic: Sidechain-Menü oben rechts). "
                            "Die Referenzspur selbst stummschalten bzw. nicht auf die Summe legen."),
                         juce::Rectangle<float>(playbackCard.getX() + 14.0f, playbackCard.getY() + 40.0f, playbackCard.getWidth() - 28.0f, 120.0f)
                             .toNearestInt(),
                         juce::Justification::topLeft, 6, 1.0f);
        if (processor.sidechainPresent.load())
        {
            g.setColour(juce::Colours::white);
            g.drawText(u8("Sidechain verbunden · Referenz kurzzeit ") + refoverlay::db(processor.sidechainShortTermLufs.load(), "LUFS"),
                       line(0), juce::Justification::centredLeft, true);
        }
        else
        {
            g.setColour(juce::Colour(errorText));
            g.drawText("Sidechain ist in der DAW nicht verbunden.", line(0), juce::Justification::centredLeft, true);
        }
    }
    else if (juce::isPositiveAndBelow(s, n))
    {
        const auto& info = infos[static_cast<size_t>(s)];
        g.setColour(juce::Colours::white);
        g.drawText("Referenz " + refoverlay::db(info.lufs, "LUFS") + u8(" integriert · True Peak ") + refoverlay::db(info.truePeak, "dBTP")
                       + u8(" · LRA ") + juce::String(info.lra, 1) + " LU",
                   line(0), juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour(varnel::cardText);
        g.drawText(u8("Links eine Referenz laden oder auswählen."), line(0), juce::Justification::centredLeft, true);
    }

    juce::String gain = "aus";
    if (processor.apvts.getRawParameterValue("match_level")->load() > 0.5f)
    {
        const float match = processor.referenceMatchDb.load();
        gain = (match >= 0.0f ? "+" : "") + juce::String(match, 1) + " dB";
    }
    g.setColour(varnel::cardText);
    g.drawText("Master kurzzeit " + refoverlay::db(processor.outputShortTermLufs.load(), "LUFS") + u8(" · Pegelausgleich der Referenz ") + gain,
               line(1), juce::Justification::centredLeft, true);

    if (notice.isNotEmpty())
    {
        g.setColour(juce::Colour(0xffffcf3f));
        g.drawText(notice, line(2), juce::Justification::centredLeft, true);
    }
}
