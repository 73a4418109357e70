#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

#include "processor/dsp/Dither.h"
#include "processor/dsp/DspMath.h"
#include "processor/dsp/PeakHold.h"

#include <cmath>

namespace
{
    using ms::kMaxChunk;

    enum AnalyzerMode { analyzerOff = 0, analyzerPre = 1, analyzerPost = 2, analyzerBoth = 3 };

    using ms::dbToGain;

    // Finds the chunk's peak in a local first, so the shared atomic is updated once per chunk. A
    // NaN never wins, because std::max keeps its first argument when the comparison is false.
    void raisePeak(std::atomic<float>& peak, const float* samples, int numSamples)
    {
        float highest = 0.0f;
        for (int i = 0; i < numSamples; ++i)
            highest = std::max(highest, std::abs(samples[i]));

        ms::raiseHold(peak, highest);
    }

    // Averages the channels, so 0.8 and 0.4 give 0.6 and opposite signals cancel to 0. numSamples
    // must not exceed kMaxChunk, the size of the stack buffer.
    void pushMono(ScopeFifo<1>& fifo, const float* left, const float* right, int numSamples)
    {
        float mono[kMaxChunk];
        for (int i = 0; i < numSamples; ++i)
            mono[i] = (left[i] + right[i]) * 0.5f;

        const float* channels[1] = { mono };
        fifo.push(channels, numSamples);
    }
}

void GlimmerhainProcessor::processChunk(float* left, float* right, int numSamples,
                                        const float* sideLeft, const float* sideRight)
{
    jassert(numSamples > 0 && numSamples <= kMaxChunk);
    numSamples = std::min(numSamples, kMaxChunk);

    const auto& p = *params;

    // 1. Input gain and input peaks.
    // A non-finite sample from the host would stay in every filter state after it for good,
    // so it enters the chain as silence.
    chain->inputGain.setTargetValue(dbToGain(p.get(ParamPointers::inGain)));
    for (int i = 0; i < numSamples; ++i)
    {
        const float g = chain->inputGain.getNextValue();
        left[i] = std::isfinite(left[i]) ? left[i] * g : 0.0f;
        right[i] = std::isfinite(right[i]) ? right[i] * g : 0.0f;
    }
    raisePeak(inputPeak[0], left, numSamples);
    raisePeak(inputPeak[1], right, numSamples);

    // 2. Input loudness.
    chain->inputMeter.process(left, right, numSamples);

    // 3. The assistant listens to the input after its gain.
    if (assistantState.load() == AssistantState::listening)
        listenAssistant(left, right, numSamples);

    // 4. The unprocessed signal, delayed by exactly the reported latency.
    float dryLeft[kMaxChunk], dryRight[kMaxChunk];
    chain->dryDelay.process(left, right, dryLeft, dryRight, numSamples);

    // 5. The reference signal.
    float refLeft[kMaxChunk], refRight[kMaxChunk];
    fillReference(refLeft, refRight, numSamples, sideLeft, sideRight);

    // 6. The slots in the user's order. The slots are written one by one, so a chunk can
    //    meet a change half done; it then keeps the order it ran last, which never runs a module
    //    twice or skips one.
    {
        std::array<int, kNumModules> current;
        unsigned seen = 0;
        for (size_t s = 0; s < (size_t) kNumModules; ++s)
        {
            const int m = order[s].load();
            current[s] = m;
            if (m >= 0 && m < kNumModules)
                seen |= 1u << m;
        }
        if (seen == kAllModulesMask)
            lastGoodOrder = current;
    }

    const int analyzer = (int) analyzerMode->load(std::memory_order_relaxed);
    const int shown = selectedModule.load();

    for (const int m : lastGoodOrder)
    {
        if (m == shown && (analyzer == analyzerPre || analyzer == analyzerBoth))
            pushMono(preFifo, left, right, numSamples);

        processSlot(m, left, right, numSamples);

        if (m == shown && (analyzer == analyzerPost || analyzer == analyzerBoth))
            pushMono(postFifo, left, right, numSamples);
    }

    // 7. Output gain.
    chain->outputGain.setTargetValue(dbToGain(p.get(ParamPointers::outGain)));
    for (int i = 0; i < numSamples; ++i)
    {
        const float g = chain->outputGain.getNextValue();
        left[i] *= g;
        right[i] *= g;
    }

    // 8. to 10. Meters, analysis and fine-tuning see the processed signal before monitoring and dither.
    chain->outputMeter.process(left, right, numSamples);

    if (analysisWanted.load())
        analyseOutput(left, right, numSamples);

    if (assistantState.load() == AssistantState::fineTuning)
        measureFineTune(left, right, numSamples);

    // 11. to 14. What leaves the processor.
    mixMonitoring(left, right, numSamples, dryLeft, dryRight, refLeft, refRight);
    applyDither(left, right, numSamples);
    measureCorrelationAndPeaks(left, right, numSamples);

    const float* scope[2] = { left, right };
    scopeFifo.push(scope, numSamples);
}

void GlimmerhainProcessor::processSlot(int module, float* left, float* right, int numSamples)
{
    if (module == Module::max)
    {
        // The Maximizer runs in every chunk, so its look-ahead delay never leaves the signal.
        processMaximizer(left, right, numSamples);
        return;
    }

    // Learning comes before the on/off test, so it is also called while the module is switched
    // off.
    if (module == Module::match)
        learnMatchEq(left, right, numSamples);

    if (moduleOn[(size_t) module]->load(std::memory_order_relaxed) <= 0.5f)
        return;

    switch (module)
    {
        case Module::eq: processEqualizer(left, right, numSamples); break;
        case Module::match: processMatchEq(left, right, numSamples); break;
        case Module::bal: processToneBalance(left, right, numSamples); break;
        case Module::dyn: processDynamik(left, right, numSamples); break;
        case Module::bass: processBassfokus(left, right, numSamples); break;
        case Module::imp: processImpact(left, right, numSamples); break;
        case Module::exc: processExciter(left, right, numSamples); break;
        case Module::img: processImager(left, right, numSamples); break;
        default: break;
    }
}

void GlimmerhainProcessor::mixMonitoring(float* left, float* right, int numSamples,
                                         const float* dryLeft, const float* dryRight,
                                         const float* refLeft, const float* refRight)
{
    const auto& p = *params;

    float targets[3] = { 1.0f, 0.0f, 0.0f };
    if (p.isOn(ParamPointers::refListen))
    {
        targets[0] = 0.0f;
        targets[2] = 1.0f;
    }
    else if (p.isOn(ParamPointers::compare))
    {
        targets[0] = 0.0f;
        targets[1] = 1.0f;
    }

    // Level matching, decided once per chunk from the short-term loudness.
    const bool matchLevel = p.isOn(ParamPointers::matchLevel);
    const float outLufs = chain->outputMeter.shortTerm;

    float originalTarget = 1.0f;
    if (matchLevel && outLufs > -70.0f && chain->inputMeter.shortTerm > -70.0f)
        originalTarget = dbToGain(juce::jlimit(-24.0f, 24.0f, outLufs - chain->inputMeter.shortTerm));
    chain->originalGuard.observe(dryLeft, dryRight, numSamples);
    chain->originalMatchGain.setTargetValue(chain->originalGuard.cap(originalTarget));

    const float referenceLufs = (int) p.get(ParamPointers::refSource) == 1
                                    ? chain->sidechainMeter.shortTerm
                                    : referencePlayer.selectedLufs.load(std::memory_order_relaxed);
    float referenceDb = 0.0f;
    if (matchLevel && outLufs > -70.0f && referenceLufs > -70.0f)
        referenceDb = juce::jlimit(-24.0f, 24.0f, outLufs - referenceLufs);
    referenceMatchDb.store(referenceDb, std::memory_order_relaxed);
    // A quiet song raised to a loud master clips the device as a raised Original would.
    chain->referenceGuard.observe(refLeft, refRight, numSamples);
    chain->referenceMatchGain.setTargetValue(chain->referenceGuard.cap(dbToGain(referenceDb)));

    const bool fading = chain->monitorGains[0] != targets[0] || chain->monitorGains[1] != targets[1] || chain->monitorGains[2] != targets[2];

    for (int i = 0; i < numSamples; ++i)
    {
        const float og = chain->originalMatchGain.getNextValue();
        const float rg = chain->referenceMatchGain.getNextValue();

        if (fading)
        {
            for (int k = 0; k < 3; ++k)
            {
                if (chain->monitorGains[k] < targets[k])
                    chain->monitorGains[k] = std::min(chain->monitorGains[k] + monitorStep, targets[k]);
                else if (chain->monitorGains[k] > targets[k])
                    chain->monitorGains[k] = std::max(chain->monitorGains[k] - monitorStep, targets[k]);
            }
        }

        if (chain->monitorGains[0] < 1.0f)
        {
            // The raised Original and reference never leave above full scale; the master
            // stays as it is.
            const float safe = chain->monitorGains[1] > 0.0f ? chain->originalGuard.safetyGain(dryLeft[i] * og, dryRight[i] * og) : 1.0f;
            const float safeRef = chain->monitorGains[2] > 0.0f ? chain->referenceGuard.safetyGain(refLeft[i] * rg, refRight[i] * rg) : 1.0f;
            left[i] = chain->monitorGains[0] * left[i] + chain->monitorGains[1] * dryLeft[i] * og * safe + chain->monitorGains[2] * refLeft[i] * rg * safeRef;
            right[i] = chain->monitorGains[0] * right[i] + chain->monitorGains[1] * dryRight[i] * og * safe + chain->monitorGains[2] * refRight[i] * rg * safeRef;
        }
    }
}

void GlimmerhainProcessor::applyDither(float* left, float* right, int numSamples)
{
    ms::applyDither((int) params->get(ParamPointers::dither), chain->ditherState, chain->ditherError, left, right, numSamples);
}

void GlimmerhainProcessor::measureCorrelationAndPeaks(const float* left, const float* right, int numSamples)
{
    correlation.store(chain->correlationMeter.process(left, right, numSamples), std::memory_order_relaxed);

    raisePeak(outputPeak[0], left, numSamples);
    raisePeak(outputPeak[1], right, numSamples);
}
