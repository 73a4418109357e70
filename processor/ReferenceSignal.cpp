#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

#include <algorithm>
#include <cmath>

// The reference signal for A/B listening: the selected song of the reference player, or the
// side chain delayed by the chain latency so that it lines up with the processed signal.

void GlimmerhainProcessor::fillReference(float* refLeft, float* refRight, int numSamples,
                                         const float* sideLeft, const float* sideRight)
{
    const auto& p = *params;
    if ((int) p.get(ParamPointers::refSource) == 1)
    {
        static const float silence[ms::kMaxChunk] {};
        chain->sidechainDelay.process(sideLeft != nullptr ? sideLeft : silence, sideRight != nullptr ? sideRight : silence,
                               refLeft, refRight, numSamples);
        chain->sidechainMeter.process(refLeft, refRight, numSamples);
        sidechainShortTermLufs.store(chain->sidechainMeter.shortTerm, std::memory_order_relaxed);
        return;
    }

    auto& player = referencePlayer;
    const auto playSilence = [&] {
        std::fill(refLeft, refLeft + numSamples, 0.0f);
        std::fill(refRight, refRight + numSamples, 0.0f);
    };
    if (! player.lock.tryEnter())
    {
        playSilence();
        return;
    }

    const int selected = player.selected.load();
    if (selected < 0 || selected >= (int) player.tracks.size())
    {
        player.lock.exit();
        playSilence();
        return;
    }

    // A plain reference: the audio thread never owns a track, so it never frees one.
    const ReferencePlayer::Track& track = *player.tracks[(size_t) selected];
    const double length = track.audio.getNumSamples();
    const double sr = track.sampleRate;

    // The loop region counts only when it ends inside the track, more than 50 ms after it starts.
    const double a = player.loopStart.load() * sr;
    const double b = player.loopEnd.load() * sr;
    const double end = (b <= length && b > a + 0.05 * sr) ? b : length;
    const double start = (a >= 0.0 && a < end) ? a : 0.0;

    double pos = player.positionSamples;
    if (const double seek = player.seekRequest.exchange(-1.0); seek >= 0.0)
        pos = seek * sr;

    const bool loop = p.get(ParamPointers::refLoop) > 0.5f;
    const bool playing = p.get(ParamPointers::refFollow) <= 0.5f || chain->hostPlaying;
    if (p.get(ParamPointers::refLock) > 0.5f && chain->hostHasTime && playing)
    {
        pos = chain->hostTimeSeconds * sr;
        if (loop)
            pos = std::fmod(std::max(pos, 0.0), end - start) + start;
    }
    if (pos < 0.0 || pos > length)
        pos = start;

    const float* songLeft = track.audio.getReadPointer(0);
    const float* songRight = track.audio.getReadPointer(1);
    for (int i = 0; i < numSamples; ++i)
    {
        if (playing && loop && pos >= end)
            pos = start;
        if (! playing || pos >= end)
        {
            refLeft[i] = refRight[i] = 0.0f;
            continue;
        }
        const auto at = (int) pos;
        refLeft[i] = songLeft[at];
        refRight[i] = songRight[at];
        pos += 1.0;
    }

    player.positionSamples = pos;
    player.positionSeconds.store(pos / sr, std::memory_order_relaxed);
    player.lock.exit();
}
