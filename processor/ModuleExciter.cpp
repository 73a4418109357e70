#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

// Exciter (module 6): the chunk goes up to twice the sample rate, through the ms::Exciter and
// back down, so the harmonics the shapers make above the base Nyquist do not fold back.

void GlimmerhainProcessor::prepareExciter()
{
    // The oversampler's buffers are sized for the chain's largest chunk.
    chain->excOversampling.initProcessing((size_t) ms::kMaxChunk);
    chain->excOversampling.reset();

    chain->exciter.prepare(2.0 * chain->currentSampleRate);
}

void GlimmerhainProcessor::processExciter(float* left, float* right, int numSamples)
{
    const auto& p = *params;

    const auto crossovers = p.three(ParamPointers::excX1);
    chain->exciter.splitter.set((int) p.get(ParamPointers::excBands), crossovers.data());

    for (int k = 0; k < 4; ++k)
    {
        chain->excDrive[k] = juce::jlimit(0.0f, 1.0f, p.get(ParamPointers::excDrive + k) / 100.0f);
        chain->excMode[k] = juce::jlimit(0, 3, (int) p.get(ParamPointers::excMode + k));
    }
    chain->excMix = juce::jlimit(0.0f, 1.0f, p.get(ParamPointers::excMix) / 100.0f);

    float* channels[2] = { left, right };
    juce::dsp::AudioBlock<float> block(channels, 2, (size_t) numSamples);
    auto up = chain->excOversampling.processSamplesUp(block);

    chain->exciter.process(up.getChannelPointer(0), up.getChannelPointer(1), (int) up.getNumSamples(), chain->excDrive, chain->excMode, chain->excMix);

    chain->excOversampling.processSamplesDown(block);
}
