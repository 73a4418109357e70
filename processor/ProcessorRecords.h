#pragma once

// The processor's plain records: where the audio thread finds its parameters.
// GlimmerhainProcessor names them as its own nested types.
#include <array>
#include <atomic>
#include <cstddef>

namespace glim
{
// Raw-value pointers through which the audio thread reads one EQ band's parameters.
struct EqBandParams
{
    std::atomic<float>* used = nullptr;
    std::atomic<float>* on = nullptr;
    std::atomic<float>* type = nullptr;
    std::atomic<float>* freq = nullptr;
    std::atomic<float>* gain = nullptr;
    std::atomic<float>* q = nullptr;
    std::atomic<float>* slope = nullptr;
    std::atomic<float>* range = nullptr;
    std::atomic<float>* thresh = nullptr;
    std::atomic<float>* attack = nullptr;
    std::atomic<float>* release = nullptr;
    std::atomic<float>* place = nullptr;
};

// Raw-value pointers of the parameters the audio thread reads without a lookup by ID,
// followed by the Tonbalance's octave targets that the control timer keeps.
struct ParamPointers
{
    enum Slot : int
    {
        inGain = 0, outGain, dither, compare, matchLevel, refListen, refSource, refFollow, refLock, refLoop,
        dynBands = 10, dynMix,
        dynX1 = 12, impX1 = 15, excX1 = 18, imgX1 = 21,
        dynBand = 24,                          // dynBand + 5 * band + field (thresh, ratio, attack, release, gain)
        impBands = 44, excBands, excMix, imgBands,
        impPunch = 48, excDrive = 52, excMode = 56, imgWidth = 60, imgStereoize = 64,
        bassLo = 68, bassHi, bassContrast, bassGain,
        balAmount = 72, balSpeed, balTarget, balTilt, balClarity,
        maxGain = 77, maxCeiling, maxChar, maxMode, maxTrans, maxLink, maxTp,
        matchAmount = 84, matchSmooth,
        numSlots = 86
    };

    // The parameter ID behind each slot.
    static const char* const slotIds[numSlots];

    std::array<std::atomic<float>*, numSlots> slots {};
    std::array<std::atomic<float>, 10> toneTarget {};

    float get(int slot) const noexcept { return slots[(size_t) slot]->load(std::memory_order_relaxed); }
    bool isOn(int slot) const noexcept { return get(slot) > 0.5f; }

    // Three consecutive slots, such as a module's three crossovers.
    std::array<float, 3> three(int firstSlot) const noexcept { return { get(firstSlot), get(firstSlot + 1), get(firstSlot + 2) }; }
};
} // namespace glim
