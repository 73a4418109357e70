// Counts the heap allocations the calling thread makes while counting is on. The counting
// replacements of malloc and its relatives and of the global operator new come with
// AllocationHooks.cpp; a test program that links it has them for the whole process, shared
// objects it loads included. Needs neither JUCE nor anything else of ours.
#pragma once

namespace glimtest
{
    // Starts counting on this thread from zero.
    void startCountingAllocations() noexcept;

    // Stops counting on this thread and returns what was counted since the start.
    long stopCountingAllocations() noexcept;

    // Starts following the heap bytes this thread holds, from zero: what it allocates less
    // what it frees (blocks it frees that came from elsewhere count as freed too).
    void startCountingBytes() noexcept;

    // Stops following and returns the most bytes held at once since the start.
    long long stopCountingBytes() noexcept;

    // The allocations `fn` makes on this thread.
    template <typename Fn>
    long allocationsDuring(Fn&& fn)
    {
        startCountingAllocations();
        fn();
        return stopCountingAllocations();
    }
}
