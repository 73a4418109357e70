#pragma once

#include "processor/dsp/FinePeakDetector.h"
#include "processor/dsp/LoudnessMeter.h"

#include <cstdint>
#include <vector>

// The last dynamic stage of the chain: input gain, transient emphasis, soft clipper
// and a stereo look-ahead peak limiter whose output never exceeds the ceiling.
// Plain C++, no JUCE. prepare() sizes everything; process() never allocates.

namespace ms
{

// Values of the "max_mode" choice ("Kennlinie").
enum class MaximizerMode : int
{
    Transparent = 0,
    Ausgewogen = 1,
    Druckvoll = 2,
    Clipper = 3
};

// Filled per chunk from the "max_" parameters.
struct MaximizerSettings
{
    float gain = 0.0f;          // input gain in dB, applied only when enabled
    float ceiling = -1.0f;      // output ceiling in dB; above 0 counts as 0
    float character = 5.0f;     // 0..10, release character
    float transients = 0.0f;    // transient emphasis in %
    float stereoLink = 100.0f;  // stereo link in %
    int mode = static_cast<int> (MaximizerMode::Ausgewogen);
    bool truePeak = true;       // detect inter-sample peaks
    bool enabled = true;        // module switched on
};

class Maximizer
{
public:
    // Made prepared for 44.1 kHz, so that a process() before prepare() is safe.
    Maximizer();

    // Sizes the rings for the rate and clears all signal state. The look-ahead is
    // 1.5 ms (at least 8 samples); the delay is the look-ahead plus the six samples
    // that centre the 4x true-peak window. A rate that is not a positive number
    // counts as 44.1 kHz.
    void prepare (double sampleRate);

    // Processes both channels in place: the output is the input delayed by
    // getLatencySamples() and limited. Runs also when disabled, so the delay stays.
    void process (float* left, float* right, int numSamples, const MaximizerSettings& s) noexcept;

    // Delay D of the audio path in samples: the processor's reported latency.
    int getLatencySamples() const noexcept { return delayLength; }
    int getLookAhead() const noexcept { return lookAhead; }

    // Deepest gain reduction of the last process() call in dB (<= 0, floor -60).
    float getGainReductionDb() const noexcept { return gainReductionDb; }

    static constexpr int kCentreDelay = TruePeakDetector::kDelay;

    // Frames over which the limiter's gain ramps down ahead of a peak. With true peak
    // on, the finer detector's longer window takes its extra centre delay from the
    // look-ahead, so the delay, and with it the latency, stays the same in both
    // settings; the gain then also holds still for a few frames before the peak, since
    // a gain still moving there reshapes the crests of content near the Nyquist
    // frequency. At rates too low for that the 4x estimate is used.
    int rampFrames (bool truePeak) const noexcept { return usesFineEstimate (truePeak) ? fineLookAhead - fineHold : lookAhead; }
    // Frames from the detection of a peak to its output: the sliding minimum's reach.
    int reachFrames (bool truePeak) const noexcept { return usesFineEstimate (truePeak) ? fineLookAhead : lookAhead; }
    bool usesFineEstimate (bool truePeak) const noexcept { return truePeak && fineLookAhead >= 8; }

    struct Channel
    {
        std::vector<float> delay;              // D samples of audio delay
        std::vector<float> minValues;          // monotonic queue of required gains (ring)
        std::vector<std::int64_t> minPositions;
        std::vector<float> boxcar;             // L + 1 envelope values
        float centre[kCentreDelay] {};         // the sample six frames back
        int head = 0;
        int tail = 0;
        double envelope = 1.0;
        double boxSum = 0.0;
        TruePeakDetector interpolator;
        FinePeakDetector fine;
        float lastFinePeak = 0.0f;             // the fine peak of the frame before
        double fastEnv = 0.0;
        double slowEnv = 0.0;
    };

    double sampleRate = 44100.0;
    // Coefficients of the transient envelopes, the same for both channels.
    double fastAttack = 0.0;
    double slowAttack = 0.0;
    double release = 0.0;
    int lookAhead = 66;
    int delayLength = 72;
    int fineLookAhead = 56;
    int fineHold = 6;                          // frames the gain holds before a peak
    int activeRamp = 66;                       // rampFrames() of the last call
    std::int64_t counter = 0;
    float smoothedGain = 1.0f;
    float gainReductionDb = 0.0f;
    Channel channels[2];

private:
    void changeRamp (int ramp) noexcept;
};

} // namespace ms
