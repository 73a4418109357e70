#include "processor/Formatters.h"

#include <charconv>
#include <cmath>

namespace params
{
// std::to_chars ignores every locale, so the decimal point stays "." even where a host has
// installed a global C++ locale with a decimal comma (juce::String(double, n) would follow it).
juce::String decimals(float value, int n)
{
    char buffer[64];
    const auto result = n > 0 ? std::to_chars(buffer, buffer + sizeof(buffer), double(value), std::chars_format::fixed, n)
                              : std::to_chars(buffer, buffer + sizeof(buffer), double(value), std::chars_format::general, 6);
    if (result.ec != std::errc())
        return {};

    return juce::String(buffer, size_t(result.ptr - buffer));
}

namespace
{
    // Half-way cases go to the even neighbour (0.5 -> 0, 2.5 -> 2).
    juce::String nearestInteger(float value)
    {
        return juce::String(juce::roundToInt(value));
    }

    juce::String withPlus(bool positive, const juce::String& number)
    {
        return positive ? "+" + number : number;
    }

    // The sign follows the value, not the rounded text: 0.04 reads "+0.0", -0.04 "-0.0".
    juce::String signedOneDecimal(float value)
    {
        return withPlus(value > 0.0f, decimals(value, 1));
    }

    // A skewed parameter range gives a stored threshold back as one of the floats just below
    // it (a stored 1000 Hz reads 999.99994 or 999.99988): those few floats are the threshold
    // and take its unit. Anything lower is below it, however close (999.995 Hz reads "1000 Hz").
    constexpr int roundTripFloats = 4;

    bool reaches(float value, float threshold)
    {
        auto lowest = threshold;
        for (int i = 0; i < roundTripFloats; ++i)
            lowest = std::nextafter(lowest, 0.0f);
        return value >= lowest;
    }
}

// Unit and precision follow the unrounded value, so that 999.6 Hz reads "1000 Hz" and
// 9999 Hz "10.00 kHz".

juce::String dbText(float value, int)
{
    if (std::abs(value) < 0.05f)
        return "0.0 dB";

    return signedOneDecimal(value) + " dB";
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
    if (! reaches(value, 1000.0f))
        return nearestInteger(value) + " Hz";

    return decimals(value / 1000.0f, reaches(value, 10000.0f) ? 1 : 2) + " kHz";
}

juce::String qText(float value, int)
{
    return decimals(value, reaches(value, 10.0f) ? 1 : 2);
}

juce::String msText(float value, int)
{
    return (reaches(value, 10.0f) ? nearestInteger(value) : decimals(value, 1)) + " ms";
}

juce::String ratioText(float value, int)
{
    return decimals(value, reaches(value, 10.0f) ? 0 : 1) + ":1";
}

juce::String tiltText(float value, int)
{
    return signedOneDecimal(value) + " dB/Okt";
}

// Also the editor's number for meters, where a silent or unmeasured level must not read "-0.0".
juce::String plainText(float value, int)
{
    const auto text = decimals(value, 1);
    return text == "-0.0" ? juce::String("0.0") : text;
}
}
