#pragma once

#include "processor/GlimmerhainProcessor.h"

#include <cstring>

namespace glimtest
{
    // Every module and the dither off except `module` (a key such as "dyn"; none for nullptr):
    // what comes out is that module's sound alone, framed only by the chain's delay.
    inline void onlyModuleOn(GlimmerhainProcessor& processor, const char* module)
    {
        for (const char* key : kModuleKeys)
        {
            const bool on = module != nullptr && std::strcmp(key, module) == 0;
            processor.setParam(juce::String(key) + "_on", on ? 1.0f : 0.0f);
        }
        processor.setParam("dither", 0.0f);
    }
}
