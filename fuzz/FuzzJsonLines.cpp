// Bytes of a line from a socket, standard input or a file: the lossy decoding and the strict
// parser never crash, and whatever parses is written so that it parses to the same text again.
#include "FuzzSupport.h"

#include "bridge_common/Json.h"
#include "bridge_common/LineFraming.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto text = bridge::decodeUtf8Lossy(reinterpret_cast<const char*>(data), size);

    juce::var value;
    juce::String error;
    if (! bridge::parseJson(text, value, &error))
    {
        glimfuzz::check(value.isVoid() && error.isNotEmpty());
        return 0;
    }

    const auto written = bridge::toJson(value);
    juce::var again;
    glimfuzz::check(bridge::parseJson(written, again));
    glimfuzz::check(bridge::toJson(again) == written);
    glimfuzz::check(bridge::toJson(value, false).isNotEmpty());
    return 0;
}
