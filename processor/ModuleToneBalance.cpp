#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

// Tonbalance (module 2): the octave targets the control timer keeps, the amount, speed, tilt
// and clarity into the block; its gains, levels and targets out to the panel.

namespace
{
    constexpr int kOctaves = ms::kOctaveBands;
}

void GlimmerhainProcessor::prepareToneBalance()
{
    chain->toneBalance.prepare(chain->currentSampleRate);
}

void GlimmerhainProcessor::processToneBalance(float* left, float* right, int numSamples)
{
    const auto& p = *params;

    float targets[kOctaves];
    for (int k = 0; k < kOctaves; ++k)
        targets[k] = p.toneTarget[(size_t) k].load(std::memory_order_relaxed);

    chain->toneBalance.set(p.get(ParamPointers::balAmount), (int) p.get(ParamPointers::balSpeed), targets,
                    p.get(ParamPointers::balTilt), p.get(ParamPointers::balClarity));
    chain->toneBalance.process(left, right, numSamples);

    for (int k = 0; k < kOctaves; ++k)
    {
        balanceGainsDb[(size_t) k].store(chain->toneBalance.gainDb[k], std::memory_order_relaxed);
        balanceLevelsDb[(size_t) k].store(chain->toneBalance.levelDb[k], std::memory_order_relaxed);
        balanceTargetsDb[(size_t) k].store(chain->toneBalance.targetDb[k], std::memory_order_relaxed);
    }
}
