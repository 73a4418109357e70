#pragma once

// The nine modules as the processor's parameter layout numbers them: the chain order, the
// parameter IDs, the editor and the AI bridge all count in this numbering.

// A ModuleIndex is 0..8 in the order of kModuleKeys.
using ModuleIndex = int;

inline constexpr int kNumModules = 9;

// Parameter-ID prefixes of the modules; a module's switch is its key followed by "_on".
inline constexpr const char* kModuleKeys[kNumModules] = {
    "eq", "match", "bal", "dyn", "bass", "imp", "exc", "img", "max"
};

// The modules by name, in the order of kModuleKeys.
struct Module
{
    enum Index : ModuleIndex
    {
        eq = 0, match, bal, dyn, bass, imp, exc, img, max
    };
};

// Every module once: the chain order as a set of bits.
inline constexpr unsigned kAllModulesMask = (1u << kNumModules) - 1u;
