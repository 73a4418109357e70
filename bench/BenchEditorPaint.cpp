// One frame of the editor on one core, headless: the 30 Hz refresh (FIFOs drained, two spectra,
// meters, the panel's own poll) and a paint at the 1100 × 760 design size, with the Equalizer or
// the Imager on show and music in every analyzer feed: either of what one tick repaints (chain
// strip, meters and the panel's live parts) or of the whole window. Frame time in ms, and the
// share of the 33.3 ms a frame may take at 30 Hz.
#include "BenchSupport.h"

#include "editor/GlimmerhainEditor.h"
#include "ui/EqPanel.h"
#include "ui/MultibandPanel.h"

#include <chrono>
#include <cmath>

namespace
{
// A busy Equalizer: five bands of every kind, one acting dynamically.
void busyEqualizer(GlimmerhainProcessor& p)
{
    struct Row { int type; float freq, gain, q; int slope; float range; };
    const Row rows[] { { 3, 30.0f, 0.0f, 0.707f, 3, 0.0f }, { 1, 120.0f, 2.0f, 0.7f, 1, 0.0f }, { 0, 800.0f, -3.0f, 1.4f, 1, -6.0f },
                       { 0, 3000.0f, 4.0f, 1.0f, 1, 0.0f }, { 4, 16000.0f, 0.0f, 0.707f, 5, 0.0f } };
    for (int b = 0; b < 5; ++b)
    {
        const auto& r = rows[b];
        p.setParam(GlimmerhainProcessor::bandId(b, "type"), (float) r.type);
        p.setParam(GlimmerhainProcessor::bandId(b, "freq"), r.freq);
        p.setParam(GlimmerhainProcessor::bandId(b, "gain"), r.gain);
        p.setParam(GlimmerhainProcessor::bandId(b, "q"), r.q);
        p.setParam(GlimmerhainProcessor::bandId(b, "slope"), (float) r.slope);
        p.setParam(GlimmerhainProcessor::bandId(b, "range"), r.range);
        p.setParam(GlimmerhainProcessor::bandId(b, "used"), 1.0f);
    }
    p.eqDynamicGainDb[2].store(-2.5f);
}

// What one tick repaints, in the editor's coordinates: the chain strip and the meters always;
// the Equalizer its curve display; a multiband panel its display, the card headers and the scope.
juce::RectangleList<int> tickRegions(GlimmerhainEditor& editor, int module)
{
    juce::RectangleList<int> regions;
    const auto add = [&](juce::Component& c, juce::Rectangle<int> area) { regions.add(editor.getLocalArea(&c, area)); };
    add(editor.chainStrip, editor.chainStrip.getLocalBounds());
    add(editor.meterPanel, editor.meterPanel.getLocalBounds());

    auto& panel = *editor.modules[(size_t) module];
    if (auto* eq = dynamic_cast<EqPanel*>(&panel))
        add(eq->display, eq->display.getLocalBounds());
    if (auto* multiband = dynamic_cast<MultibandPanel*>(&panel))
    {
        add(multiband->display, multiband->display.getLocalBounds());
        add(panel, { 0, 300, panel.getWidth(), 52 });
        if (multiband->scope != nullptr)
            add(*multiband->scope, multiband->scope->getLocalBounds());
    }
    return regions;
}

// Argument 0: the module on show; argument 1: 1 paints the whole window, 0 what one tick repaints.
void editorFrame(benchmark::State& state)
{
    const int module = (int) state.range(0);
    const bool wholeWindow = state.range(1) != 0;
    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = std::make_unique<GlimmerhainProcessor>();
    processor->setRateAndBufferSizeDetails(48000.0, 512);
    busyEqualizer(*processor);
    processor->setParam("img_bands", 4.0f);

    auto editor = std::make_unique<GlimmerhainEditor>(*processor);
    editor->selectModule(module);
    juce::Image frame(juce::Image::ARGB, GlimmerhainEditor::designWidth, GlimmerhainEditor::designHeight, true);
    const auto regions = wholeWindow ? juce::RectangleList<int>(editor->getLocalBounds()) : tickRegions(*editor, module);

    // One tick of music (1600 samples at 48 kHz) into the three feeds, as the audio thread does.
    const auto music = bench::music(48000.0, 48000);
    int position = 0;
    const auto feed = [&]
    {
        const float* stereo[2] { music.getReadPointer(0, position), music.getReadPointer(1, position) };
        processor->preFifo.push(stereo, 1600);
        processor->postFifo.push(stereo + 1, 1600);
        processor->scopeFifo.push(stereo, 1600);
        position = (position + 1600) % (48000 - 1600);
    };
    for (int warm = 0; warm < 30; ++warm)
    {
        feed();
        editor->timerCallback();
    }

    double seconds = 0.0;
    for (auto _ : state)
    {
        feed();
        const auto start = std::chrono::steady_clock::now();
        editor->timerCallback();
        juce::Graphics g(frame);
        g.reduceClipRegion(regions);
        editor->paintEntireComponent(g, true);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(frame.getPixelAt(500, 300));
    }
    const double frameMs = 1000.0 * seconds / (double) state.iterations();
    state.counters["frame_ms"] = frameMs;
    state.counters["of_30Hz_frame"] = frameMs / (1000.0 / 30.0);
    editor.reset();
}
} // namespace

BENCHMARK(editorFrame)->ArgsProduct({ { 0, 7 }, { 1, 0 } })->ArgNames({ "module", "window" })->Unit(benchmark::kMillisecond)->MinTime(1.0);
