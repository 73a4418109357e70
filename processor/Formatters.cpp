#include "processor/Formatters.h"

#include <charconv>
#include <cmath>

namespace params
{
namespace
{
    // Half-way cases go to the even neighbour (0.5 -> 0, 2.5 -> 2).
    juce::String nearestInteger(float value)
    {
        return juce::String(juce::roundToInt(value));
    }

    // std::to_chars ignores every locale, so the decimal point stays "." even where a host has
    // installed a global C++ locale with a decimal comma (juce::String(double, n) would follow it).
    // n = 0 gives the general notation with six significant digits.
    juce::String decimals(float value, int n)
    {
        char buffer[64];
        const auto result = n > 0 ? std::to_chars(buffer, buffer + sizeof(buffer), double(value), std::chars_format::fixed, n)
                                  : std::to_chars(buffer, buffer + sizeof(buffer), double(value), std::chars_format::general, 6);
        if (result.ec != std::errc())
            return {};

        return juce::String(buffer, size_t(result.ptr - buffer));
    }

    juce::String withPlus(bool positive, const juce::String& number)
    {
        return positive ? "+" + number : number;
    }
}

juce::String dbText(float value, int)
{
    if (std::abs(value) < 0.05f)
        return "0.0 dB";

    return withPlus(value > 0.0f, decimals(value, 1)) + " dB";
}

juce::String pctText(float value, int)
{
    return nearestInteger(value) + " %";
}

juce::String signedPctText(float value, int)
{
    return withPlus(value > 0.5f, nearestInteger(value)) + " %";
}

juce::String hzText(float value, int)
{
    if (value < 1000.0f)
        return nearestInteger(value) + " Hz";

    return decimals(value / 1000.0f, value < 10000.0f ? 2 : 1) + " kHz";
}

juce::String qText(float value, int)
{
    return decimals(value, value < 10.0f ? 2 : 1);
}

juce::String msText(float value, int)
{
    return (value < 10.0f ? decimals(value, 1) : nearestInteger(value)) + " ms";
}

juce::String ratioText(float value, int)
{
    return decimals(value, value < 10.0f ? 1 : 0) + ":1";
}

juce::String tiltText(float value, int)
{
    return withPlus(value > 0.0f, decimals(value, 1)) + " dB/Okt";
}

juce::String plainText(float value, int)
{
    return decimals(value, 1);
}
}
