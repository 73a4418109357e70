// A host hands the plug-in a saved state of any content: restoring it never crashes, and what
// it saves afterwards is a state it restores to the same again.
#include "FuzzSupport.h"

#include "processor/GlimmerhainProcessor.h"

#include <cstdint>

namespace
{
    juce::ScopedJuceInitialiser_GUI* gui = nullptr;
    GlimmerhainProcessor* processor = nullptr;

    juce::MemoryBlock saved()
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block;
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    glimfuzz::useFreshHome();
    // Alive for the whole run: the message thread and one processor, as in a host.
    gui = new juce::ScopedJuceInitialiser_GUI();
    processor = new GlimmerhainProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    processor->setStateInformation(data, (int) size);
    const auto first = saved();
    processor->setStateInformation(first.getData(), (int) first.getSize());
    glimfuzz::check(saved() == first);
    return 0;
}
