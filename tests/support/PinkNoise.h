#pragma once

// Pink noise by spectral synthesis, for the tests that read levels per band: every FFT bin
// carries power ∝ 1/f with a random phase, so each period of 2^order samples has an exact
// 1/f spectrum. Needs juce_dsp.
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <random>
#include <vector>

namespace glimtest
{
    // numSamples of the noise (the period repeats for longer signals). Bin k of a real signal
    // x = Σ A_k cos(...) holds A_k·n/2, with A_k² = binPower/k; the power of bin k is then
    // binPower/(2k) over one bin, so powerPerLnF, the power per unit of ln f, is binPower/2.
    inline std::vector<float> pinkNoise(int order, int numSamples, double binPower, double& powerPerLnF, unsigned seed = 1234)
    {
        constexpr double pi = 3.14159265358979323846;
        const int n = 1 << order;
        juce::dsp::FFT fft(order);
        std::vector<float> data((size_t) (2 * n), 0.0f);

        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> phase(0.0, 2.0 * pi);

        for (int k = 1; k < n / 2; ++k)
        {
            const double a = std::sqrt(binPower / k) * n / 2.0;
            const double p = phase(rng);
            data[(size_t) (2 * k)] = (float) (a * std::cos(p));
            data[(size_t) (2 * k + 1)] = (float) (a * std::sin(p));
        }

        // JUCE's inverse transform scales by 1/n.
        fft.performRealOnlyInverseTransform(data.data());

        powerPerLnF = binPower / 2.0;
        std::vector<float> out((size_t) numSamples);
        for (int i = 0; i < numSamples; ++i)
            out[(size_t) i] = data[(size_t) (i % n)];
        return out;
    }
}
