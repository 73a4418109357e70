#pragma once

#include "assistant/AssistantRecords.h"
#include "assistant/ReferencePlayer.h"
#include "assistant/TargetBuilder.h"
#include "assistant/TargetCurve.h"
#include "assistant/Vocabulary.h"
#include "processor/AssistantState.h"
#include "processor/Modules.h"
#include "processor/ProcessorRecords.h"
#include "processor/dsp/SpectrumAccumulator.h"
#include "ui/ScopeFifo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class AiBridge;
struct ChainState;

// The plug-in's audio processor: one per instance, owning every piece of engine state.
// Its data members are public; the editor, the assistant and the AI bridge read them directly.
// The DSP blocks compute (processor/dsp/); the processor reads parameters, sets the blocks,
// runs them in the user's order and publishes their meters (one Module*.cpp per module).
class GlimmerhainProcessor : public juce::AudioProcessor,
                             private juce::Timer,
                             private juce::AudioProcessorValueTreeState::Listener
{
public:
    using EqBandParams = glim::EqBandParams;
    using ParamPointers = glim::ParamPointers;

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
    void setOrder(const std::array<int, kNumModules>& newOrder);
    void setParam(const juce::String& id, float value);
    bool isBridgeWanted() const;
    bool isBridgeConfirm() const;
    void startAssistant();

    // The active target curve ("Eigene Zielkurve"), kept as a copy and in the plug-in state;
    // getActiveCurve leaves `out` alone and returns false while none is chosen.
    void setActiveCurve(const targets::Curve& curve);
    bool getActiveCurve(targets::Curve& out) const;

    // The assistant's choices with the Match-EQ reference and the active curve.
    assistant::Options assistantOptions() const;

    // Match-EQ reference and state (message thread): analyses a file as the Match-EQ's reference
    // on the pool (one at a time; a call while one runs does nothing), and writes "MATCH".
    void loadReference(const juce::File& file);
    void storeMatchState();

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
    std::array<std::atomic<float>, ms::kThirdOctaveBands> outputThirdsDb {};
    std::array<std::atomic<float>, 3> sideToMidDb {};
    std::atomic<float> outputPowerDb { -120.0f };
    std::atomic<float> outputPeakDb { -120.0f };
    std::atomic<float> maxGrHoldDb { 0.0f };
    std::array<std::atomic<float>, 4> dynGrHoldDb {};

    // The parameter tree, its pointer block and control counters.
    juce::AudioProcessorValueTreeState apvts;
    // Held by every write of our own to the tree (all on the message thread) and by the copy a
    // save takes: LV2 hosts save from a thread of their own while JUCE's LV2 wrapper runs the
    // message thread, and with it the control timer, on another. The framework's own writes
    // and the copy share its lock already. Nothing under it calls out to the host.
    juce::CriticalSection stateTreeLock;
    std::unique_ptr<ParamPointers> params;
    std::atomic<int> fineTuneGeneration { 0 };
    std::atomic<int> fineTuneGenerationMeasured { -1 };
    int fineTuneGenerationSeen = -1;
    int matchStopTicks = 0;
    bool matchFinishNextTick = false;  // the timer ended learning; it reads the learner a tick later
    std::atomic<bool> matchStoreRequest { false };


    // The audio thread's state (processor/ChainState.h), made in the constructor: only the files
    // that run or prepare the chain include it.
    std::unique_ptr<ChainState> chain;

    // Owned components.
    ReferencePlayer referencePlayer;
    targets::Curve activeCurve;
    bool activeCurveValid = false;
    juce::CriticalSection curveLock;
    targets::Builder curveBuilder;

    // More audio-thread state, the parameter-pointer caches and the control members.
    juce::String refPlayerSignature;
    std::array<EqBandParams, 8> eqBandParams {};
    std::array<std::atomic<float>*, kNumModules> moduleOn {};
    std::array<std::atomic<int>, kNumModules> order {};
    std::atomic<int> assistantState { AssistantState::ready };
    std::atomic<float> assistantProgress { 0.0f };
    std::atomic<bool> assistantEvaluateNow { false };
    // A start asks the audio thread to clear the listening accumulators, which only it writes.
    std::atomic<bool> assistantClearRequest { false };
    std::atomic<bool> meterResetRequest { false };

    // Assistant data.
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
    std::array<std::atomic<float>, ms::kThirdOctaveBands> matchCurveDb {};
    juce::CriticalSection matchLock;
    std::array<float, ms::kThirdOctaveBands> matchRefSpectrum {};
    std::array<float, ms::kThirdOctaveBands> matchSrcSpectrum {};
    bool matchRefValid = false;
    bool matchSrcValid = false;
    juce::String matchRefName;
    float matchRefLufs = -14.0f;
    std::atomic<bool> matchDirty { true };

    // The last members.
    juce::ThreadPool pool { 1 };
    // Another thread asks for a fresh start of the output analysis through this flag, which
    // the audio thread takes before it next touches the accumulators.
    std::atomic<bool> outputAnalysisResetRequest { false };
    std::atomic<bool> analysisWanted { false };
    std::unique_ptr<AiBridge> bridge;

private:
    //==============================================================================
    // Stages of the chain. Each module's processing lives in a file of its own.
    void processSlot(int module, float* left, float* right, int numSamples);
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
    void prepareMaximizer();
    void processMaximizer(float* left, float* right, int numSamples);

    void fillReference(float* refLeft, float* refRight, int numSamples, const float* sideLeft, const float* sideRight);
    void listenAssistant(const float* left, const float* right, int numSamples);
    void measureFineTune(const float* left, const float* right, int numSamples);
    void clearListening() noexcept;
    void runAssistant();
    void evaluateAssistant();
    void fineTuneAssistant();
    void prepareOutputAnalysis();
    void analyseOutput(const float* left, const float* right, int numSamples);
    void publishOutputAnalysis(int numSamples);
    void clearOutputAnalysis() noexcept;
    void updateToneTarget();

    void switchBridge();
    void finishMatchLearning();
    void syncReferencePlayerState();
    void designMatchCorrection();
    void writeOrderProperty();
    void restoreOrder();
    void restoreActiveCurve();

    void restoreMatchState();
    void restoreReferencePlayer();
    static bool isOrderPermutation(const std::array<int, kNumModules>& candidate);

    //==============================================================================
    // The chain runs only after a preparation at a usable sample rate; before that, or after
    // a preparation at a rate of 0, blocks pass through untouched.
    std::atomic<bool> prepared { false };

    // The order the chain last ran; used when the slots are read mid-change.
    std::array<int, kNumModules> lastGoodOrder { 0, 1, 2, 3, 4, 5, 6, 7, 8 };

    std::atomic<float>* analyzerMode = nullptr;
    float monitorStep = 0.0f;

    // Lets work posted to the message thread find out whether the processor still exists.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // A host may destroy the processor off the message thread, and JUCE's stopTimer does not
    // wait for a tick in progress: every tick holds this lock, and once the destruction set the
    // flag under it no tick does anything more.
    juce::CriticalSection controlTickLock;
    bool controlTicksStopped = false;
    void stopControlTicks();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GlimmerhainProcessor)
};
