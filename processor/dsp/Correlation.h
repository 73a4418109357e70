#pragma once

namespace ms
{
// Stereo correlation over about 300 ms: one-pole averages of L·R, L² and R².
struct CorrelationMeter
{
    double coefficient = 0.0;
    double sums[3] { 0.0, 0.0, 0.0 };   // L·R, L², R²

    // The averaging time for the rate; the sums carry on.
    void setRate(double sampleRate) noexcept;

    // Takes in a stretch and returns the correlation after it, -1..1 (1 while nearly silent).
    float process(const float* left, const float* right, int numSamples) noexcept;
};
} // namespace ms
