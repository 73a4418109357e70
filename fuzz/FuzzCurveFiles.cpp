// A curve file of any content in the curve folder, and the same text as the state's copy of
// the active curve: listing, loading and reading never crash, and a loaded curve has a name.
#include "FuzzSupport.h"

#include "assistant/TargetCurve.h"
#include "bridge_common/LineFraming.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    glimfuzz::useFreshHome();
    targets::curveFolder().createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = targets::curveFolder().getChildFile("Fuzz.json");
    file.replaceWithData(data, size);

    for (const auto& name : targets::savedNames())
    {
        targets::Curve curve;
        const bool loaded = targets::load(name, curve);
        // The listing names a curve by its content; only a name that leads to this file loads.
        if (targets::fileNameFor(name) == file.getFileName())
            glimfuzz::check(loaded && curve.name.isNotEmpty() && targets::toStateText(curve).isNotEmpty());
    }

    targets::Curve fromState;
    if (targets::fromStateText(bridge::decodeUtf8Lossy(reinterpret_cast<const char*>(data), size), fromState))
        glimfuzz::check(targets::toStateText(fromState).isNotEmpty());
    return 0;
}
