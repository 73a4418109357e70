#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

// Imager (module 7): per band, the side is scaled and can be widened further with a delayed copy
// of the band's mid. The mid is never touched, so the mono sum keeps its sound.

void GlimmerhainProcessor::prepareImager()
{
    chain->imager.prepare(chain->currentSampleRate);
}

void GlimmerhainProcessor::processImager(float* left, float* right, int numSamples)
{
    const auto& p = *params;

    chain->imager.splitter.set((int) p.get(ParamPointers::imgBands), p.three(ParamPointers::imgX1).data());

    for (int k = 0; k < 4; ++k)
    {
        chain->imager.widthTarget[k] = 1.0f + juce::jlimit(-100.0f, 100.0f, p.get(ParamPointers::imgWidth + k)) / 100.0f;
        chain->imager.stereoizeTarget[k] = juce::jlimit(0.0f, 1.0f, p.get(ParamPointers::imgStereoize + k) / 100.0f);
    }

    chain->imager.process(left, right, numSamples);
}
