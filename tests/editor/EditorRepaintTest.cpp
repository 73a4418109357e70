// What the 30 Hz polls ask to have painted: nothing while nothing on screen changes, the
// meters and spectra at every tick while music moves them, and whatever a host changes.
#include "EditorFixture.h"

#include "ui/EqPanel.h"
#include "ui/MaximizerPanel.h"

#include <cmath>
#include <vector>

using glimtest::EditorTest;

namespace
{
    // Collects every area the editor's children ask to have repainted, in the editor's own
    // coordinates: a repaint anywhere below the editor reaches it on its way to the window.
    struct RepaintRecorder : juce::CachedComponentImage
    {
        explicit RepaintRecorder(juce::Component& c) : owner(c) {}

        void paint(juce::Graphics& g) override { owner.paintEntireComponent(g, false); }
        bool invalidateAll() override
        {
            region.add(owner.getLocalBounds());
            return true;
        }
        bool invalidate(const juce::Rectangle<int>& area) override
        {
            region.add(area);
            return true;
        }
        void releaseResources() override {}

        juce::Component& owner;
        juce::RectangleList<int> region;
    };

    class EditorRepaintTest : public EditorTest
    {
    protected:
        GlimmerhainEditor& open()
        {
            auto& e = openEditor();
            recorder = new RepaintRecorder(e);
            e.setCachedComponentImage(recorder);   // the editor owns it from here
            return e;
        }

        // Silence as a running audio device delivers it: every FIFO keeps receiving zeros.
        void feedSilence()
        {
            const std::vector<float> zeros(1600, 0.0f);
            const float* channels[2] { zeros.data(), zeros.data() };
            processor->preFifo.push(channels, 1600);
            processor->postFifo.push(channels, 1600);
            processor->scopeFifo.push(channels, 1600);
        }

        void feedMusic(int tick)
        {
            std::vector<float> samples(1600);
            for (size_t i = 0; i < samples.size(); ++i)
            {
                const double t = static_cast<double>(static_cast<size_t>(tick) * samples.size() + i) / 48000.0;
                samples[i] = static_cast<float>(0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * 110.0 * t)
                                                + 0.2 * std::sin(2.0 * juce::MathConstants<double>::pi * (2000.0 + 40.0 * tick) * t));
            }
            const float* channels[2] { samples.data(), samples.data() };
            processor->preFifo.push(channels, 1600);
            processor->postFifo.push(channels, 1600);
            processor->scopeFifo.push(channels, 1600);
            processor->inputPeak[0].store(0.5f + 0.01f * static_cast<float>(tick % 7));
            processor->outputPeak[1].store(0.4f);
            processor->correlation.store(0.2f * static_cast<float>(tick % 3));
        }

        // One tick of the editor, then long enough on the message loop for the EQ display's own
        // 30 Hz timer to come round too.
        void tick(GlimmerhainEditor& e)
        {
            e.timerCallback();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(40);
        }

        // Until the spectra of a window that no longer changes have settled at their targets, and
        // the EQ display's own timer has come round: a loaded machine (a sanitizer build beside
        // other tests) may hold its first tick back past one pass of the message loop.
        void settle(GlimmerhainEditor& e, bool silence)
        {
            for (int i = 0; i < 80; ++i)
            {
                if (silence)
                    feedSilence();
                e.timerCallback();
            }
            for (int quiet = 0, i = 0; quiet < 2 && i < 30; ++i)
            {
                recorder->region.clear();
                if (silence)
                    feedSilence();
                tick(e);
                quiet = recorder->region.isEmpty() ? quiet + 1 : 0;
            }
            recorder->region.clear();
        }

        juce::Rectangle<int> boundsOf(GlimmerhainEditor& e, juce::Component& c) const
        {
            return e.getLocalArea(&c, c.getLocalBounds());
        }

        RepaintRecorder* recorder = nullptr;
    };
}

TEST_F(EditorRepaintTest, AQuietEditorRepaintsNothingOnAnyPanelOrOverlay)
{
    auto& e = open();
    OverlayPanel* const overlays[] { nullptr, &e.assistantOverlay, &e.bridgeOverlay, &e.referenceOverlay, &e.curveOverlay };
    for (const bool silence : { false, true })
        for (int module = 0; module < 9; ++module)
            for (int shown = 0; shown < 5; ++shown)
            {
                auto* overlay = overlays[shown];
                // Every panel bare, every overlay over the Equalizer.
                if (overlay != nullptr && module != 0)
                    continue;
                e.selectModule(module);
                for (auto* o : overlays)
                    if (o != nullptr)
                        o->setVisible(false);
                if (overlay != nullptr)
                    e.openOverlay(*overlay);
                settle(e, silence);

                for (int i = 0; i < 3; ++i)
                {
                    if (silence)
                        feedSilence();
                    tick(e);
                }
                EXPECT_TRUE(recorder->region.isEmpty())
                    << "module " << module << ", overlay " << shown
                    << (silence ? ", silence arriving" : ", nothing arriving") << ": repainted "
                    << recorder->region.getBounds().toString();
            }
}

TEST_F(EditorRepaintTest, MusicMovesMetersAndSpectrumEveryTickAndTheBarsSettleWhenItStops)
{
    auto& e = open();
    e.selectModule(0);
    settle(e, true);
    auto& panel = dynamic_cast<EqPanel&>(*e.modules[0]);
    const auto meters = boundsOf(e, e.meterPanel);
    const auto display = boundsOf(e, panel.display);

    for (int t = 0; t < 6; ++t)
    {
        feedMusic(t);
        tick(e);
        EXPECT_TRUE(recorder->region.intersects(meters)) << "tick " << t;
        EXPECT_TRUE(recorder->region.intersects(display)) << "tick " << t;
        EXPECT_FALSE(recorder->region.intersects(boundsOf(e, e.chainStrip))) << "the chain did not change, tick " << t;
        EXPECT_FALSE(recorder->region.intersects(boundsOf(e, e.meterPanel.inputKnob))) << "the gain knobs did not move, tick " << t;
        recorder->region.clear();
    }

    // The bars and holds fall for a while after the last peak, then rest at the bottom of the
    // scale although the levels behind them go on decaying.
    int repaintedTicks = 0;
    for (int t = 0; t < 100; ++t)
    {
        feedSilence();
        e.timerCallback();
        if (recorder->region.intersects(meters))
            ++repaintedTicks;
        recorder->region.clear();
    }
    EXPECT_GE(repaintedTicks, 50) << "a falling bar moves at the tick rate";
    for (int t = 0; t < 100; ++t)
    {
        feedSilence();
        e.timerCallback();
    }
    tick(e);   // the display's own timer catches up with the spectra that fell meanwhile
    recorder->region.clear();
    for (int t = 0; t < 5; ++t)
    {
        feedSilence();
        tick(e);
    }
    EXPECT_TRUE(recorder->region.isEmpty()) << recorder->region.getBounds().toString();
}

TEST_F(EditorRepaintTest, WhatAHostChangesIsRepaintedAtTheNextTick)
{
    auto& e = open();
    struct Case
    {
        int module;
        const char* parameter;
        float value;
        juce::Component* (*shows)(GlimmerhainEditor&);
    };
    const Case cases[] {
        { 0, "dyn_on", 1.0f, [](GlimmerhainEditor& ed) -> juce::Component* { return &ed.chainStrip; } },
        { 0, "eq_b3_used", 1.0f, [](GlimmerhainEditor& ed) -> juce::Component* { return &dynamic_cast<EqPanel&>(*ed.modules[0]).display; } },
        { 0, "eq_b3_gain", 6.0f, [](GlimmerhainEditor& ed) -> juce::Component* { return &dynamic_cast<EqPanel&>(*ed.modules[0]).display; } },
        { 3, "dyn_x1", 400.0f, [](GlimmerhainEditor& ed) -> juce::Component* { return ed.modules[3].get(); } },
        { 4, "bass_hi", 300.0f, [](GlimmerhainEditor& ed) -> juce::Component* { return ed.modules[4].get(); } },
        { 8, "max_on", 0.0f, [](GlimmerhainEditor& ed) -> juce::Component* { return ed.modules[8].get(); } },
    };
    for (const auto& c : cases)
    {
        e.selectModule(c.module);
        settle(e, false);
        hostSets(c.parameter, c.value);
        tick(e);
        EXPECT_TRUE(recorder->region.intersects(boundsOf(e, *c.shows(e)))) << c.parameter;
    }

    // The output loudness the meter column prints.
    settle(e, false);
    processor->outputIntegratedLufs.store(-12.3f);
    e.timerCallback();
    EXPECT_TRUE(recorder->region.intersects(e.getLocalArea(&e.meterPanel, e.meterPanel.loudnessArea.getSmallestIntegerContainer())));
    EXPECT_FALSE(recorder->region.intersects(e.getLocalArea(&e.meterPanel, e.meterPanel.meterArea.getSmallestIntegerContainer())))
        << "the bars did not move";
}

TEST_F(EditorRepaintTest, TheMaximizerHistoryScrollsUntilAPeakHasLeftItsTenSeconds)
{
    auto& e = open();
    e.selectModule(8);
    settle(e, false);
    auto& panel = dynamic_cast<MaximizerPanel&>(*e.modules[8]);
    const auto history = e.getLocalArea(&panel, panel.displayArea.getSmallestIntegerContainer());

    // One loud tick, then the quiet floor again: the spike crosses the plot and drops out.
    int repaintedTicks = 0;
    for (int t = 0; t < MaximizerPanel::historyLength + 20; ++t)
    {
        processor->outputMomentaryLufs.store(t == 0 ? -10.0f : -120.0f);
        e.timerCallback();
        if (recorder->region.intersects(history))
            ++repaintedTicks;
        recorder->region.clear();
    }
    EXPECT_EQ(repaintedTicks, MaximizerPanel::historyLength + 1) << "the tick that brought it, and every tick until it is gone";
}
