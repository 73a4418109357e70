#include "EditorFixture.h"
#include "OverlaySongs.h"

#include "assistant/TargetCurve.h"
#include "bridge/AiBridge.h"
#include "ui/EqPanel.h"

#include <functional>

using glimtest::utf8;

namespace
{
    // The whole window in one state after another: no text anywhere is squeezed narrower than
    // its font (JUCE's fitted text would do so down to 70 % where it runs out of room).
    class TextFitTest : public glimtest::EditorTest
    {
    protected:
        void expectNothingSqueezed(const juce::String& state)
        {
            editor->timerCallback();
            const auto watch = glimtest::renderWatchingText(*editor);
            glimtest::keepPicture(watch.image, "fit-" + state);
            EXPECT_TRUE(watch.squeezed.empty()) << state.toStdString() << ": " << watch.describe().toStdString();
        }

        void switchAllModules(bool on)
        {
            for (const auto* key : kModuleKeys)
                hostSets(juce::String(key) + "_on", on ? 1.0f : 0.0f);
        }

        static AiBridge::Proposal proposal(int id, int status, int changes)
        {
            AiBridge::Proposal p;
            p.id = id;
            p.client = "Claude Desktop";
            p.status = status;
            p.reason = utf8("Der Master ist etwas dumpf und zu leise für Streaming; mehr Luft und 1 dB mehr Lautheit.");
            for (int i = 0; i < changes; ++i)
            {
                AiBridge::Change c;
                c.id = GlimmerhainProcessor::bandId(i % 8, "gain");
                c.name = "Equalizer Band " + juce::String(i % 8 + 1) + ": Gain";
                c.oldText = "0.0 dB";
                c.newText = "+1.5 dB";
                c.newValue = 1.5f;
                c.clamped = i == 0;
                p.changes.push_back(c);
            }
            p.newOrder = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
            return p;
        }
    };
}

TEST_F(TextFitTest, EveryPanelOnAndOffWithFourBandsAndCrowdedCrossovers)
{
    auto& e = openEditor();
    for (const auto* key : { "dyn", "imp", "exc", "img" })
    {
        hostSets(juce::String(key) + "_bands", 4.0f);
        hostSets(juce::String(key) + "_x1", 2610.0f);   // dragged up to its limit under the next one
        hostSets(juce::String(key) + "_x2", 3000.0f);
        hostSets(juce::String(key) + "_x3", 3450.0f);
    }
    for (int band = 1; band <= 4; ++band)
        hostSets("img_k" + juce::String(band) + "_width", -100.0f);
    // An equalizer band in use and selected, so its editor shows its values.
    hostSets("eq_b3_used", 1.0f);
    hostSets("eq_b3_gain", -4.5f);
    if (auto* eq = dynamic_cast<EqPanel*>(e.modules[0].get()))
        eq->display.selected = 2;
    for (const bool on : { true, false })
    {
        switchAllModules(on);
        for (int m = 0; m < kNumModules; ++m)
        {
            e.selectModule(m);
            expectNothingSqueezed(juce::String(kModuleKeys[m]) + (on ? "-an" : "-aus"));
        }
    }
}

TEST_F(TextFitTest, EveryOverlayInEachOfItsStates)
{
    auto& e = openEditor();
    e.selectModule(8);   // the panel under the overlays has its own texts

    processor->assistantProgress.store(0.4f);
    processor->assistantReport = { "Equalizer: etwas weniger Bass, mehr Luft ab 10 kHz", utf8("Dynamik: 3 Bänder, sanft"),
                                   utf8("Maximizer: +3.0 dB, Charakter »Ausgewogen«"),
                                   utf8("Feinabstimmung: Ausgang -11.0 LUFS") };
    for (int s = 0; s <= 4; ++s)
    {
        processor->assistantState.store(s);
        e.openOverlay(e.assistantOverlay);
        expectNothingSqueezed("assistent-" + juce::String(s));
    }
    processor->assistantState.store(0);

    auto& bridge = *processor->bridge;
    auto& state = processor->apvts.state;
    const std::pair<const char*, std::function<void()>> bridgeStates[] = {
        { "bruecke-aus", [] {} },
        { "bruecke-leer", [&] { state.setProperty("ai_bridge", true, nullptr); } },
        { "bruecke-vorschlag", [&] { bridge.proposals.push_back(proposal(1, AiBridge::waiting, 12)); } },
        { "bruecke-direkt", [&]
          {
              bridge.proposals.clear();
              bridge.proposals.push_back(proposal(2, AiBridge::applied, 26));
              state.setProperty("ai_confirm", false, nullptr);
              for (int i = 0; i < 12; ++i)
                  bridge.addLog(utf8("Claude Desktop: #") + juce::String(i) + utf8(" direkt übernommen – 26 Änderung(en) + Reihenfolge"));
          } },
        { "bruecke-kopiert", [&] { e.bridgeOverlay.codeButton.onClick(); } },
    };
    for (const auto& [name, prepare] : bridgeStates)
    {
        prepare();
        e.openOverlay(e.bridgeOverlay);
        e.bridgeOverlay.refresh();
        expectNothingSqueezed(name);
    }

    e.openOverlay(e.referenceOverlay);
    expectNothingSqueezed("referenz-leer");
    const auto song = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                          .getChildFile(utf8("Ein ziemlich langer Songname (Remaster 2024) – Live.wav"));
    ASSERT_TRUE(glimtest::writeOverlaySong(song, 3.0));
    e.referenceOverlay.filesDropped({ song.getFullPathName() }, 0, 0);
    for (int i = 0; i < 2000 && processor->referencePlayer.pendingLoads.load() > 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    e.referenceOverlay.refresh();
    ASSERT_EQ(e.referenceOverlay.infos.size(), 1u);
    expectNothingSqueezed("referenz-geladen");
    e.referenceOverlay.notice = utf8("»Ein ziemlich langer Songname (Remaster 2024)« wird für Match-EQ und Klangziel analysiert.");
    {
        const juce::ScopedLock sl(processor->referencePlayer.errorLock);
        processor->referencePlayer.lastError = utf8("Ein sehr langer Dateiname einer Referenz.flac: kein lesbares Audioformat");
    }
    e.referenceOverlay.refresh();
    expectNothingSqueezed("referenz-hinweis");
    hostSets("ref_source", 1.0f);
    e.referenceOverlay.refresh();
    expectNothingSqueezed("referenz-sidechain");

    e.openOverlay(e.curveOverlay);
    expectNothingSqueezed("kurven-leer");
    targets::Curve curve;
    curve.name = "Lieblinge mit einem langen Namen";
    for (int s = 0; s < 3; ++s)
    {
        targets::Song song;
        song.name = "Song " + juce::String(s + 1) + " aus einem Album mit sehr langem Titel";
        for (auto& band : song.thirdsDb)
            band = -30.0f - static_cast<float>(s);
        curve.songs.push_back(song);
    }
    curve.recompute();
    ASSERT_TRUE(targets::save(curve));
    e.curveOverlay.showCurve(curve.name);
    e.curveOverlay.notice = utf8("»Lieblinge mit einem langen Namen« ist jetzt das Klangziel von Assistent und Tonbalance. "
                                 "Für die Lautheit im Assistenten »Wie eigene Zielkurve« wählen (Median -9.1 LUFS).");
    e.curveOverlay.refresh();
    expectNothingSqueezed("kurven-kurve");
}
