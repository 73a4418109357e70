#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

#include "assistant/Evaluation.h"
#include "assistant/Planner.h"

// The assistant's work on the message thread once the audio thread has listened: the plan made
// and applied, then the Maximizer's gain trimmed until the output reaches the planned loudness.

void GlimmerhainProcessor::runAssistant()
{
    // Acquire: the audio thread handed over complete accumulators with the step to evaluating.
    const int state = assistantState.load(std::memory_order_acquire);
    if (state == AssistantState::evaluating)
        evaluateAssistant();
    else if (state == AssistantState::fineTuning)
        fineTuneAssistant();
}

void GlimmerhainProcessor::evaluateAssistant()
{
    assistant::Listening heard;
    chain->assistantSpectrum.levelsDb(heard.thirdsDb);
    heard.integratedLufs = chain->assistantMeter.integrated;
    heard.peak = chain->listenPeak;
    heard.sumSquares = chain->listenSumSquares;
    heard.samples = chain->listenSamples;
    for (int k = 0; k < 3; ++k)
    {
        heard.midEnergy[k] = chain->listenMidEnergy[k];
        heard.sideEnergy[k] = chain->listenSideEnergy[k];
    }
    heard.sampleRate = chain->currentSampleRate;

    const auto plan = assistant::makePlan(assistant::analysisOf(heard), assistantOptions(), chain->currentSampleRate);

    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr || assistant::keptOnReset(ranged->getParameterID()))
            continue;
        ranged->beginChangeGesture();
        ranged->setValueNotifyingHost(ranged->getDefaultValue());
        ranged->endChangeGesture();
    }
    setOrder({ 0, 1, 2, 3, 4, 5, 6, 7, 8 });
    for (const auto& [id, value] : plan.params)
        setParam(id, value);

    {
        const juce::ScopedLock sl(assistantLock);
        lastPlan = plan;
        assistantReport = plan.report;
    }

    fineTuneRounds = 0;
    fineTuneGeneration.fetch_add(1);
    assistantProgress.store(0.0f);
    assistantState.store(AssistantState::fineTuning);
}

void GlimmerhainProcessor::fineTuneAssistant()
{
    // The generation first: values read after it belong to it.
    const int wanted = fineTuneGeneration.load();
    // Zero blocks and -120 stand until a measurement of this generation arrives.
    int blocks = 0;
    float measured = -120.0f;
    if (fineTuneGenerationMeasured.load() == wanted)
    {
        blocks = fineTuneBlocks.load();
        measured = fineTuneLufs.load();
    }

    float target;
    {
        const juce::ScopedLock sl(assistantLock);
        target = lastPlan.targetLufs;
    }

    const auto step = assistant::fineTuneStep(blocks, measured, target, params->get(ParamPointers::maxGain), fineTuneRounds);
    assistantProgress.store(step.progress);

    if (step.kind == assistant::FineTuneStep::done)
    {
        {
            const juce::ScopedLock sl(assistantLock);
            // Added before the state turns to done, so the report is complete by then.
            assistantReport.add(step.line);
        }
        assistantState.store(AssistantState::done);
    }
    else if (step.kind == assistant::FineTuneStep::correct)
    {
        // Gain first, then the generation: when it goes from 5 to 6, figures tagged 5 are ignored
        // on the next call. A step that is neither done nor correct changes only the progress.
        setParam("max_gain", step.newGain);
        ++fineTuneRounds;
        fineTuneGeneration.fetch_add(1);
    }
}
