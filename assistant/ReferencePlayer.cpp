#include "assistant/ReferencePlayer.h"

ReferencePlayer::ReferencePlayer() = default;

ReferencePlayer::~ReferencePlayer()
{
    // Queued loads and posted change messages see the flag and do nothing.
    *alive = false;
    pool.removeAllJobs(true, 15000);
}

void ReferencePlayer::load(const juce::File&)
{
    // Decoding arrives with the reference player; no song is loaded before then.
}
