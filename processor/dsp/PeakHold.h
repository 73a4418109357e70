#pragma once

#include <algorithm>
#include <atomic>

// Peak holds the audio thread raises once per chunk and a reader takes by exchanging
// them with 0. A plain load, compare and store loses the chunk's peak when the reader's
// exchange falls between the load and the decision: the chunk compares against a value
// that is already gone. A compare-and-swap of the larger of the two fails in that case
// and tries again against what the reader left. Templates, so the interleaving can be
// tested with a stand-in for std::atomic.

namespace ms
{

template <typename Atomic>
void raiseHold (Atomic& hold, float value) noexcept
{
    float seen = hold.load (std::memory_order_relaxed);
    while (! hold.compare_exchange_weak (seen, std::max (seen, value), std::memory_order_relaxed))
    {
    }
}

// The same for holds that keep the lowest value, like a gain reduction in dB.
template <typename Atomic>
void lowerHold (Atomic& hold, float value) noexcept
{
    float seen = hold.load (std::memory_order_relaxed);
    while (! hold.compare_exchange_weak (seen, std::min (seen, value), std::memory_order_relaxed))
    {
    }
}

} // namespace ms
