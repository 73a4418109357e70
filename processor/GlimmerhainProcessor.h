#pragma once

#include "assistant/AssistantRecords.h"
#include "assistant/ReferencePlayer.h"
#include "assistant/TargetBuilder.h"
#include "assistant/TargetCurve.h"
#include "assistant/Vocabulary.h"
#include "processor/dsp/EqDesign.h"
#include "processor/dsp/LoudnessMeter.h"
#include "processor/dsp/Maximizer.h"
#include "processor/dsp/SpectrumAccumulator.h"
#include "processor/dsp/Splitter.h"
#include "ui/ScopeFifo.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

class AiBridge;

namespace ms
{
// The chain works in chunks of at most this many samples; its stack buffers are sized for it.
inline constexpr int kMaxChunk = 512;

// Imager: mid and side split into bands; each band's side is scaled (width) and can take a
// delayed copy of the band's own mid (stereoize). Width and stereoize glide per sample.
struct Imager
{
    double sampleRate = 48000.0;
    Splitter splitter;                          // channel 0 carries the mid, channel 1 the side
    std::array<std::vector<float>, 4> rings;    // each band's mid, for the stereoize delays
    int delays[4] { 0, 0, 0, 0 };
    int writeIndex = 0;
    int ringBands = 0;                          // bands whose rings hold recent mid
    float widthCurrent[4] { 1.0f, 1.0f, 1.0f, 1.0f };
    float widthTarget[4] { 1.0f, 1.0f, 1.0f, 1.0f };
    float stereoizeCurrent[4] { 0.0f, 0.0f, 0.0f, 0.0f };
    float stereoizeTarget[4] { 0.0f, 0.0f, 0.0f, 0.0f };

    // Sizes the rings for the rate and clears every state; allocates, so never on the audio thread.
    void prepare(double newSampleRate);

    // Both channels in place; the band count and crossovers are the splitter's.
    void process(float* left, float* right, int numSamples) noexcept;
};
} // namespace ms

namespace ms
{
// Tonbalance: ten octave band-passes measure the music continuously, and ten bells steer its
// octave balance toward a target, within limits and at a chosen speed. Feed-forward: it
// measures its own input, so it cannot run away.
struct ToneBalance
{
    double sampleRate = 48000.0;
    double coefficient = 0.0;                        // one-pole coefficient of the octave energies
    float strength = 0.0f;                           // 0..1
    float clarity = 0.0f;                            // 0..1
    std::array<eq::Section, kOctaveBands> detectors {};
    std::array<eq::Section, kOctaveBands> bells {};
    double detectorState[kOctaveBands][2] {};
    double bellState[2][kOctaveBands][2] {};         // [channel][octave][ic1, ic2]
    double energy[kOctaveBands] {};
    float gainDb[kOctaveBands] {};
    float targetDb[kOctaveBands] {};                 // relative to the mean of octaves 3..8
    float levelDb[kOctaveBands] {};                  // relative to the mean of octaves 3..8
    float normDb[kOctaveBands] {};                   // makes pink noise read flat
    int counter = 0;                                 // samples since the last gain update

    // Designs the detectors and their calibration; clears energies, states, gains and the counter.
    void prepare(double newSampleRate) noexcept;

    // Once per chunk: amount and clarity in %, speed 0..2, the ten octave targets in dB and
    // the tilt in dB per octave around 1 kHz.
    void set(float amount, int speed, const float* targets, float tilt, float clarityPercent) noexcept;

    // Both channels in place.
    void process(float* left, float* right, int numSamples) noexcept;
};

// The correction bell of the Match-EQ and the Tonbalance: the first section of an eq::design
// bell at `centre` (at most 0.45 × the rate) with the given Q and gain.
eq::Section correctionBell(double centre, float q, float gainDb, double sampleRate) noexcept;

// Both channels of a stretch of samples through `count` SVF sections in series, each with its
// own two state doubles per channel (stateLeft[i], stateRight[i]). The sections are worked as a
// wavefront so that their chains overlap; every sample meets exactly the arithmetic of passing
// through one section after the other.
void runSeries(const eq::Section* const* sections, double* const* stateLeft, double* const* stateRight,
               int count, double* left, double* right, int numSamples) noexcept;

// The energies of `Group` independent band filters on one signal: each band's output squared
// into a one-pole average with coefficient c. The bands of the group interleave instead of
// waiting on one chain; each meets exactly the arithmetic of a run of its own.
template <size_t Group>
void smoothEnergies(const eq::Section* sections, double (*state)[2], double* energy, double c,
                    const double* x, int numSamples) noexcept
{
    double ic1[Group], ic2[Group], e[Group];
    for (size_t b = 0; b < Group; ++b)
    {
        ic1[b] = state[b][0];
        ic2[b] = state[b][1];
        e[b] = energy[b];
    }

    for (int j = 0; j < numSamples; ++j)
    {
        const double v = x[j];
        for (size_t b = 0; b < Group; ++b)
        {
            const double y = eq::tickSvf(sections[b], ic1[b], ic2[b], v);
            const double y2 = y * y;
            e[b] = y2 + c * (e[b] - y2);
        }
    }

    for (size_t b = 0; b < Group; ++b)
    {
        state[b][0] = ic1[b];
        state[b][1] = ic2[b];
        energy[b] = e[b];
    }
}
} // namespace ms

// The plug-in's audio processor: one per instance, owning every piece of engine state.
// Its data members are public; the editor, the assistant and the AI bridge read them directly.
class GlimmerhainProcessor : public juce::AudioProcessor,
                             private juce::Timer,
                             private juce::AudioProcessorValueTreeState::Listener
{
public:
    // Raw-value pointers through which the audio thread reads one EQ band's parameters.
    struct EqBandParams
    {
        std::atomic<float>* used = nullptr;
        std::atomic<float>* on = nullptr;
        std::atomic<float>* type = nullptr;
        std::atomic<float>* freq = nullptr;
        std::atomic<float>* gain = nullptr;
        std::atomic<float>* q = nullptr;
        std::atomic<float>* slope = nullptr;
        std::atomic<float>* range = nullptr;
        std::atomic<float>* thresh = nullptr;
        std::atomic<float>* attack = nullptr;
        std::atomic<float>* release = nullptr;
        std::atomic<float>* place = nullptr;
    };

    // Raw-value pointers of the parameters the audio thread reads without a lookup by ID,
    // followed by the Tonbalance's octave targets that the control timer keeps.
    struct ParamPointers
    {
        enum Slot : int
        {
            inGain = 0, outGain, dither, compare, matchLevel, refListen, refSource, refFollow, refLock, refLoop,
            dynBands = 10, dynMix,
            dynX1 = 12, impX1 = 15, excX1 = 18, imgX1 = 21,
            dynBand = 24,                          // dynBand + 5 * band + field (thresh, ratio, attack, release, gain)
            impBands = 44, excBands, excMix, imgBands,
            impPunch = 48, excDrive = 52, excMode = 56, imgWidth = 60, imgStereoize = 64,
            bassLo = 68, bassHi, bassContrast, bassGain,
            balAmount = 72, balSpeed, balTarget, balTilt, balClarity,
            maxGain = 77, maxCeiling, maxChar, maxMode, maxTrans, maxLink, maxTp,
            matchAmount = 84, matchSmooth,
            numSlots = 86
        };

        // The parameter ID behind each slot.
        static const char* const slotIds[numSlots];

        std::array<std::atomic<float>*, numSlots> slots {};
        std::array<std::atomic<float>, 10> toneTarget {};

        float get(int slot) const noexcept { return slots[(size_t) slot]->load(std::memory_order_relaxed); }
        bool isOn(int slot) const noexcept { return get(slot) > 0.5f; }

        // Three consecutive slots, such as a module's three crossovers.
        std::array<float, 3> three(int firstSlot) const noexcept { return { get(firstSlot), get(firstSlot + 1), get(firstSlot + 2) }; }
    };

    // Equalizer: one band's state on the audio thread. `current` glides toward `target` in
    // 16-sample steps; `fade` cross-fades the band in and out.
    struct EqBandState
    {
        double sampleRate = 48000.0;
        eq::BandSettings target;
        eq::BandSettings current;
        double sectionState[16] {};     // (ic1, ic2) of four sections, left channel, then right
        double detectorState[4] {};     // (ic1, ic2) of the level detector, then its right-channel twin
        double envelope = 0.0;
        float dynamicDb = 0.0f;
        float levelDb = -120.0f;
        float fade = 0.0f;
        bool initialised = false;

        // The cascade last designed and what it was designed from: a settled band is not redesigned.
        eq::Cascade cascade;
        eq::BandSettings designedFrom;
        float designedGainDb = 0.0f;
        bool designValid = false;

        // The level detector and envelope coefficients last derived, and what from.
        eq::Section detector;
        double detectorAttack = 0.0;
        double detectorRelease = 0.0;
        float detectorFreq = 0.0f;
        float detectorQ = 0.0f;
        float detectorAttackMs = 0.0f;
        float detectorReleaseMs = 0.0f;
        int detectorType = -1;
        bool detectorValid = false;
    };

    // Match-EQ: the 31 correction bells at the third-octave centres and their filter memory.
    struct MatchFilterBank
    {
        double sampleRate = 48000.0;
        std::array<eq::Section, ms::kThirdOctaveBands> bells {};
        double state[2][ms::kThirdOctaveBands][2] {};  // [channel][band][ic1, ic2]
    };

    // Output analysis: third-octave levels, side-to-mid ratios per range, power and a decaying
    // peak of the output, all smoothed over about 3 s.
    struct OutputAnalysis
    {
        double sampleRate = 48000.0;
        double smoothing = 0.0;                        // one-pole coefficient of energies and power
        double peakDecay = 0.0;                        // release coefficient of the peak
        double power = 0.0;
        double peak = 0.0;
        std::array<eq::Section, ms::kThirdOctaveBands> bands {};
        double bandState[ms::kThirdOctaveBands][2] {};
        ms::Splitter splitter;                         // channel 0 carries the mid, channel 1 the side
        double bandEnergy[ms::kThirdOctaveBands] {};
        float normDb[ms::kThirdOctaveBands] {};
        double midEnergy[3] {};                        // below 150 Hz, 150 Hz..3 kHz, above 3 kHz
        double sideEnergy[3] {};
    };

    // A pair of sample rings with one write index, used to delay a stereo signal.
    struct DelayLine
    {
        std::vector<float> left, right;
        int writeIndex = 0;
    };

    // Dynamik, Bassfokus and Impact: per-band states of the three band-split modules.
    struct DynBandState
    {
        double sampleRate = 48000.0;
        double envelope = 0.0;          // stereo-linked power, 5 ms
        double detectorCoeff = 0.0;
        float thresholdDb = -18.0f;
        float ratio = 2.0f;
        float attackMs = 20.0f;
        float releaseMs = 150.0f;
        float makeupDb = 0.0f;
        double gainReductionDb = 0.0;   // <= 0
        float attackCoeff = 0.0f;
        float releaseCoeff = 0.0f;
    };

    // A fast and a slow peak envelope whose ratio drives a transient gain.
    struct PunchState
    {
        double fastAttack = 0.0;
        double slowAttack = 0.0;
        double release = 0.0;
        double fast = 0.0;
        double slow = 0.0;
        float gainDb = 0.0f;

        // Both envelopes follow x.
        void follow(double x) noexcept
        {
            fast = x + (x > fast ? fastAttack : release) * (fast - x);
            slow = x + (x > slow ? slowAttack : release) * (slow - x);
        }

        // The ratio fast / slow in dB; 0 dB on silence.
        double ratioDb() const noexcept { return 20.0 * std::log10((fast + 1e-9) / (slow + 1e-9)); }

        // Envelopes too small to matter are cleared, so long silences hold no denormals.
        void flushTiny() noexcept
        {
            if (fast < 1e-30)
                fast = 0.0;
            if (slow < 1e-30)
                slow = 0.0;
        }

        // Coefficients for the rate; envelopes and gain cleared.
        void prepare(double sampleRate) noexcept
        {
            fastAttack = std::exp(-1.0 / (0.0007 * sampleRate));
            slowAttack = std::exp(-1.0 / (0.028 * sampleRate));
            release = std::exp(-1.0 / (0.09 * sampleRate));
            fast = slow = 0.0;
            gainDb = 0.0f;
        }
    };

    GlimmerhainProcessor();
    ~GlimmerhainProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Glimmerhain"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.05; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void updateTrackProperties(const juce::AudioProcessor::TrackProperties& properties) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
    static juce::String bandId(int band, const char* field);

    // One chunk of at most ms::kMaxChunk samples through the whole chain, in place.
    void processChunk(float* left, float* right, int numSamples, const float* sideLeft, const float* sideRight);

    // Control operations (message thread).
    void setOrder(const std::array<int, 9>& newOrder);
    void setParam(const juce::String& id, float value);
    bool isBridgeWanted() const;
    bool isBridgeConfirm() const;
    void startAssistant();

    // The 15 Hz control tick.
    void timerCallback() override;

    // Marks the Match-EQ correction for redesign ("match_amount", "match_smooth").
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    //==============================================================================
    // Meters, display values and analyzer feeds.
    std::atomic<int> selectedModule { 0 };
    std::array<std::atomic<float>, 2> inputPeak {};
    std::array<std::atomic<float>, 2> outputPeak {};
    std::atomic<float> outputMomentaryLufs { -120.0f };
    std::atomic<float> outputShortTermLufs { -120.0f };
    std::atomic<float> outputIntegratedLufs { -120.0f };
    std::atomic<float> outputLraLu { 0.0f };
    std::atomic<float> outputTruePeakDb { -120.0f };
    std::atomic<float> inputShortTermLufs { -120.0f };
    std::atomic<float> maxGrPeakDb { 0.0f };
    std::atomic<float> correlation { 1.0f };
    std::atomic<float> bassActivity { 0.0f };
    std::array<std::atomic<float>, 8> eqDynamicGainDb {};
    std::array<std::atomic<float>, 4> dynGrPeakDb {};
    std::array<std::atomic<float>, 4> impactGainPeakDb {};
    std::array<std::atomic<float>, 10> balanceGainsDb {};
    std::array<std::atomic<float>, 10> balanceLevelsDb {};
    std::array<std::atomic<float>, 10> balanceTargetsDb {};
    ScopeFifo<1> preFifo;
    ScopeFifo<1> postFifo;
    ScopeFifo<2> scopeFifo;
    std::atomic<bool> curveOverlayVisible { false };
    std::atomic<float> referenceMatchDb { 0.0f };
    std::atomic<float> sidechainShortTermLufs { -120.0f };
    std::atomic<bool> sidechainPresent { false };
    std::array<std::atomic<float>, 31> outputThirdsDb {};
    std::array<std::atomic<float>, 3> sideToMidDb {};
    std::atomic<float> outputPowerDb { -120.0f };
    std::atomic<float> outputPeakDb { -120.0f };
    std::atomic<float> maxGrHoldDb { 0.0f };
    std::array<std::atomic<float>, 4> dynGrHoldDb {};

    // The parameter tree, its pointer block and control counters.
    juce::AudioProcessorValueTreeState apvts;
    std::unique_ptr<ParamPointers> params;
    std::atomic<int> fineTuneGeneration { 0 };
    std::atomic<int> fineTuneGenerationMeasured { -1 };
    int fineTuneGenerationSeen = -1;
    int matchStopTicks = 0;
    std::atomic<bool> matchStoreRequest { false };

    // DSP state: written by prepareToPlay and the audio thread only.
    double currentSampleRate = 48000.0;
    std::vector<float> monoScratch;
    std::array<EqBandState, 8> eqBands {};  // Equalizer bands
    // Match-EQ and Tonbalance.
    float matchGlideDb[ms::kThirdOctaveBands] {};      // gains the bells follow now, gliding toward matchCurveDb
    float matchDesignedDb[ms::kThirdOctaveBands] {};   // gains the bells were last designed for
    MatchFilterBank matchFilters;
    ms::ToneBalance toneBalance;
    // Dynamik, Bassfokus and Impact.
    ms::Splitter dynSplitter;
    std::array<DynBandState, 4> dynBands {};
    float dynMix = 1.0f;
    float dynChunkGrDb[4] { 0.0f, 0.0f, 0.0f, 0.0f };
    ms::Splitter bassSplitter;
    PunchState bassPunch;               // its gainDb is the contrast gain
    float bassContrast = 0.0f;
    float bassGainDb = 0.0f;
    ms::Splitter impSplitter;
    std::array<PunchState, 4> impBands {};
    float impPunch[4] { 0.0f, 0.0f, 0.0f, 0.0f };
    // Exciter and Imager. The Exciter runs at twice the rate inside its oversampler.
    juce::dsp::Oversampling<float> excOversampling { 2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false };
    ms::Splitter excSplitter;
    float excDrive[4] { 0.0f, 0.0f, 0.0f, 0.0f };   // 0..1 per band
    int excMode[4] { 0, 0, 0, 0 };                  // ExciterMode per band
    double excDcIn[2] { 0.0, 0.0 };                 // DC blocker: previous input L, R
    double excDcOut[2] { 0.0, 0.0 };                // DC blocker: previous output L, R
    double excDcCoeff = 0.0;
    float excMix = 1.0f;
    ms::Imager imager;
    ms::Maximizer maximizer;
    std::uint64_t ditherState = 4711;
    double ditherError[2] { 0.0, 0.0 };
    ms::LoudnessMeter inputMeter;
    ms::LoudnessMeter outputMeter;
    ms::LoudnessMeter fineTuneMeter;
    juce::SmoothedValue<float> inputGain;
    juce::SmoothedValue<float> outputGain;
    juce::SmoothedValue<float> originalMatchGain;
    juce::SmoothedValue<float> referenceMatchGain;

    // Owned components.
    ReferencePlayer referencePlayer;
    targets::Curve activeCurve;
    bool activeCurveValid = false;
    juce::CriticalSection curveLock;
    targets::Builder curveBuilder;

    // More audio-thread state, the parameter-pointer caches and the control members.
    bool hostPlaying = true;
    bool hostHasTime = false;
    double hostTimeSeconds = 0.0;
    DelayLine sidechainDelay;
    ms::LoudnessMeter sidechainMeter;
    float monitorGains[3] { 1.0f, 0.0f, 0.0f };
    juce::String refPlayerSignature;
    DelayLine dryDelay;
    double correlationSums[3] { 0.0, 0.0, 0.0 };
    std::array<EqBandParams, 8> eqBandParams {};
    std::array<std::atomic<float>*, 9> moduleOn {};
    std::array<std::atomic<int>, 9> order {};
    std::atomic<int> assistantState { AssistantState::ready };
    std::atomic<float> assistantProgress { 0.0f };
    std::atomic<bool> assistantEvaluateNow { false };
    std::atomic<bool> meterResetRequest { false };

    // Assistant data.
    ms::SpectrumAccumulator assistantSpectrum;
    ms::LoudnessMeter assistantMeter;
    ms::Splitter assistantSplitter;
    double listenMidEnergy[3] { 0.0, 0.0, 0.0 };
    double listenSideEnergy[3] { 0.0, 0.0, 0.0 };
    double listenPeak = 0.0;
    double listenSumSquares = 0.0;
    std::int64_t listenSamples = 0;
    std::atomic<float> fineTuneLufs { -120.0f };
    std::atomic<int> fineTuneBlocks { 0 };
    int fineTuneRounds = 0;
    assistant::Plan lastPlan;
    juce::StringArray assistantReport;
    juce::CriticalSection assistantLock;

    // Match-EQ data.
    ms::SpectrumAccumulator matchLearner;
    std::atomic<bool> matchLearning { false };
    std::atomic<bool> matchStopRequest { false };
    std::atomic<bool> matchLearnFinished { false };
    std::atomic<bool> matchRefLoading { false };
    std::array<std::atomic<float>, 31> matchCurveDb {};
    juce::CriticalSection matchLock;
    std::array<float, 31> matchRefSpectrum {};
    std::array<float, 31> matchSrcSpectrum {};
    bool matchRefValid = false;
    bool matchSrcValid = false;
    juce::String matchRefName;
    float matchRefLufs = -14.0f;
    std::atomic<bool> matchDirty { true };

    // The last members.
    juce::ThreadPool pool { 1 };
    // Output analysis; another thread asks for a fresh start through the request flag, which
    // the audio thread takes before it next touches the accumulators.
    OutputAnalysis outputAnalysis;
    std::atomic<bool> outputAnalysisResetRequest { false };
    std::atomic<bool> analysisWanted { false };
    float grHoldDb[5] { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    std::unique_ptr<AiBridge> bridge;

private:
    //==============================================================================
    // Stages of the chain. Each module's processing lives in a file of its own; a module whose
    // processing has not landed yet leaves the signal as it is.
    void processSlot(int module, float* left, float* right, int numSamples);
    void processMaximizer(float* left, float* right, int numSamples);
    void mixMonitoring(float* left, float* right, int numSamples, const float* dryLeft, const float* dryRight,
                       const float* refLeft, const float* refRight);
    void applyDither(float* left, float* right, int numSamples);
    void measureCorrelationAndPeaks(const float* left, const float* right, int numSamples);

    void prepareEqualizer();
    void processEqualizer(float* left, float* right, int numSamples);
    void prepareMatchEq();
    void learnMatchEq(const float* left, const float* right, int numSamples);
    void processMatchEq(float* left, float* right, int numSamples);
    void prepareToneBalance();
    void processToneBalance(float* left, float* right, int numSamples);
    void prepareDynamik();
    void processDynamik(float* left, float* right, int numSamples);
    void prepareBassfokus();
    void processBassfokus(float* left, float* right, int numSamples);
    void prepareImpact();
    void processImpact(float* left, float* right, int numSamples);
    void prepareExciter();
    void processExciter(float* left, float* right, int numSamples);
    void prepareImager();
    void processImager(float* left, float* right, int numSamples);

    void fillReference(float* refLeft, float* refRight, int numSamples, const float* sideLeft, const float* sideRight);
    void listenAssistant(const float* left, const float* right, int numSamples);
    void measureFineTune(const float* left, const float* right, int numSamples);
    void prepareOutputAnalysis();
    void analyseOutput(const float* left, const float* right, int numSamples);
    void publishOutputAnalysis(int numSamples);
    void clearOutputAnalysis() noexcept;
    void updateToneTarget();

    void switchBridge();
    void writeOrderProperty();
    void restoreOrder();
    static bool isOrderPermutation(const std::array<int, 9>& candidate);

    //==============================================================================
    // The chain runs only after a preparation at a usable sample rate; before that, or after
    // a preparation at a rate of 0, blocks pass through untouched.
    std::atomic<bool> prepared { false };

    // The order the chain last ran; used when the nine slots are read mid-change.
    std::array<int, 9> lastGoodOrder { 0, 1, 2, 3, 4, 5, 6, 7, 8 };

    std::atomic<float>* analyzerMode = nullptr;
    double correlationCoefficient = 0.0;
    float monitorStep = 0.0f;

    // Lets work posted to the message thread find out whether the processor still exists.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GlimmerhainProcessor)
};
