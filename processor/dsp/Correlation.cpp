/*
 * Keeps three decaying averages from call to call and reads one correlation figure from them after
 * each stretch.
 */
#include "processor/dsp/Correlation.h"

#include <algorithm>
#include <cmath>

namespace ms
{
void CorrelationMeter::setRate(double sampleRate) noexcept
{
    // A sample's weight falls to 1/e after 0.3 s, which is 14400 samples at 48 kHz.
    coefficient = std::exp(-1.0 / (0.3 * sampleRate));
}

float CorrelationMeter::process(const float* left, const float* right, int numSamples) noexcept
{
    const double c = coefficient;
    double lr = sums[0], ll = sums[1], rr = sums[2];

    for (int i = 0; i < numSamples; ++i)
    {
        const double l = left[i], r = right[i];
        const double plr = l * r, pll = l * l, prr = r * r;
        lr = plr + c * (lr - plr);
        ll = pll + c * (ll - pll);
        rr = prr + c * (rr - prr);
    }

    sums[0] = lr;
    sums[1] = ll;
    sums[2] = rr;

    const double d = std::sqrt(ll * rr);
    // Rounding can push the quotient just past 1, hence the clamp.
    return d > 1e-9 ? (float) std::clamp(lr / d, -1.0, 1.0) : 1.0f;
}
} // namespace ms
