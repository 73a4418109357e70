#pragma once

#include "ui/ScopeFifo.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <vector>

class GlimmerhainProcessor;

namespace ui
{
    // Reader side of the processor's sample FIFOs (the editor's tick and the Imager panel are
    // the single readers): moves every ready sample into the destination windows, keeping
    // each window's size. A window keeps only the newest samples; all ready ones are consumed.
    // Returns how many samples came in.
    template <int N>
    int pull(ScopeFifo<N>& source, std::array<std::vector<float>*, static_cast<size_t>(N)> destinations)
    {
        const int ready = source.fifo.getNumReady();
        if (ready <= 0)
            return 0;

        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        source.fifo.prepareToRead(ready, start1, size1, start2, size2);
        const int total = size1 + size2;

        for (int c = 0; c < N; ++c)
        {
            auto& window = *destinations[static_cast<size_t>(c)];
            const int size = static_cast<int>(window.size());
            if (size == 0)
                continue;

            if (total < size)
                std::copy(window.begin() + static_cast<std::ptrdiff_t>(total), window.end(), window.begin());

            // The newest min(total, size) samples of block 1 followed by block 2 end at the
            // window's last position.
            const int first = juce::jmax(0, total - size);
            auto* out = window.data() + (size - (total - first));
            const float* channel = source.data[c];
            if (first < size1)
            {
                std::copy(channel + start1 + first, channel + start1 + size1, out);
                out += size1 - first;
            }
            const int skip2 = juce::jmax(0, first - size1);
            std::copy(channel + start2 + skip2, channel + start2 + size2, out);
        }

        source.fifo.finishedRead(total);
        return total;
    }

    // The shared spectra before and after the module on show, fed by the editor's tick.
    class AnalyzerData
    {
    public:
        static constexpr int fftOrder = 12;
        static constexpr int fftSize = 1 << fftOrder;
        static constexpr int numBins = fftSize / 2;
        static constexpr float floorDb = -200.0f;

        explicit AnalyzerData(GlimmerhainProcessor& processor);

        // One smoothing step of `spectrum` from the window `samples` (rise 70 % of the
        // distance, fall at most 1.6 dB per call, tilted +4.5 dB per octave about 1 kHz).
        void compute(std::vector<float>& samples, std::vector<float>& spectrum);

        // Empties a spectrum, so that nothing of it is drawn.
        void clear(std::vector<float>& spectrum);

        // The processor's sample rate, or 48 kHz while it has none.
        double sampleRate() const;

        GlimmerhainProcessor& processor;
        juce::dsp::FFT fft;
        std::vector<float> preSamples;
        std::vector<float> postSamples;
        std::vector<float> fftBuffer;
        std::vector<float> window;
        std::vector<float> preSpectrum;
        std::vector<float> postSpectrum;

        // Counts every change of either spectrum: a display that drew this count draws the same again.
        juce::int64 generation = 0;
    };

    // A logarithmic frequency axis over a plot area; levels run +6 dB at the top to -90 dB at the bottom.
    struct FreqMap
    {
        juce::Rectangle<float> area;
        double minHz = 20.0;
        double maxHz = 20000.0;

        float xForHz(double f) const;
        double hzForX(float x) const;
        float yForDb(float db) const;
    };

    // One line of the frequency grid and its label (empty when the line carries none).
    struct GridLine
    {
        double hz = 0.0;
        bool decade = false;
        juce::String label;
    };

    // The lines and labels of drawFreqGrid for a frequency range, low to high.
    std::vector<GridLine> gridLines(double minHz, double maxHz);

    // Label text of a grid frequency: "20", "500", "1k", "20k".
    juce::String gridLabel(double hz);

    // Where a grid label of the given text width stands below the plot: centred on its line,
    // or ending 4 px inside the right edge where centring would cut it.
    juce::Rectangle<float> gridLabelBox(const FreqMap& map, double hz, float textWidth,
                                        juce::Justification& justification);

    // The spectrum value a pixel column from f0 to f1 shows: interpolated between bins when
    // a column spans less than one bin, the loudest bin otherwise; the floor above Nyquist.
    float spectrumColumnValue(const std::vector<float>& spectrum, double f0, double f1, double sampleRate);

    void displayBackground(juce::Graphics& g, juce::Rectangle<float> area);
    void drawFreqGrid(juce::Graphics& g, const FreqMap& map);
    void drawSpectrum(juce::Graphics& g, const FreqMap& map, const AnalyzerData& data, bool post,
                      juce::Colour fill, juce::Colour line);

    // Colour of a band in the multiband displays (0-based; repeats every four bands).
    juce::Colour bandColour(int band);
}
