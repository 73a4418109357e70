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

    juce::String text(buffer, size_t(result.ptr - buffer));

    // A small negative value that rounds to zero reads "0.0", not "-0.0".
    if (text.startsWithChar('-') && text.substring(1).containsOnly("0."))
        return text.substring(1);
    return text;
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

    // One decimal with a "+" on a positive shown value: 0.04 reads "0.0", not "+0.0".
    juce::String signedOneDecimal(float value)
    {
        const auto number = decimals(value, 1);
        return withPlus(number.getDoubleValue() > 0.0, number);
    }

    // A skewed parameter range gives a threshold back as its float neighbour (the default
    // 1000 Hz crossover reads 999.99994): that value is the threshold and takes its unit.
    bool reaches(float value, float threshold)
    {
        return value >= threshold * (1.0f - 1.0e-5f);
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

juce::String plainText(float value, int)
{
    return decimals(value, 1);
}
}
