/*
 * Turns one code point into one to four UTF-8 bytes appended to a string, and holds the encoded
 * replacement character U+FFFD.
 */
#pragma once

// Private to bridge_common: UTF-8 encoding shared by the line reader and the JSON parser.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace bridge::detail
{

inline void appendUtf8(std::string& out, juce::juce_wchar c)
{
    auto u = (uint32_t) c;
    if (u < 0x80)
    {
        out += (char) u;
    }
    else if (u < 0x800)
    {
        out += (char) (0xc0 | (u >> 6));
        out += (char) (0x80 | (u & 0x3f));
    }
    else if (u < 0x10000)
    {
        // Three bytes carry 4 + 6 + 6 bits: U+20AC gives 0xe0|0x2, 0x80|0x02, 0x80|0x2c, that is
        // e2 82 ac.
        out += (char) (0xe0 | (u >> 12));
        out += (char) (0x80 | ((u >> 6) & 0x3f));
        out += (char) (0x80 | (u & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (u >> 18));
        out += (char) (0x80 | ((u >> 12) & 0x3f));
        out += (char) (0x80 | ((u >> 6) & 0x3f));
        out += (char) (0x80 | (u & 0x3f));
    }
}

inline const char* const replacementChar = "\xef\xbf\xbd";

} // namespace bridge::detail
