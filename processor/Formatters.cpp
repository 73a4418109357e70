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

    // The number a formatted text shows; unit and precision are chosen on it, after rounding,
    // so that 999.6 Hz reads "1.00 kHz" rather than "1000 Hz".
    double shown(const juce::String& number)
    {
        return number.getDoubleValue();
    }

    juce::String withPlus(bool positive, const juce::String& number)
    {
        return positive ? "+" + number : number;
    }

    // One decimal with a "+" on a positive shown value: 0.04 reads "0.0", not "+0.0".
    juce::String signedOneDecimal(float value)
    {
        const auto number = decimals(value, 1);
        return withPlus(shown(number) > 0.0, number);
    }
}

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
    if (value < 1000.0f && juce::roundToInt(value) < 1000)
        return nearestInteger(value) + " Hz";

    const auto khz = value / 1000.0f;
    const auto twoDecimals = decimals(khz, 2);
    return (shown(twoDecimals) < 10.0 ? twoDecimals : decimals(khz, 1)) + " kHz";
}

juce::String qText(float value, int)
{
    const auto twoDecimals = decimals(value, 2);
    return shown(twoDecimals) < 10.0 ? twoDecimals : decimals(value, 1);
}

juce::String msText(float value, int)
{
    const auto oneDecimal = decimals(value, 1);
    return (shown(oneDecimal) < 10.0 ? oneDecimal : nearestInteger(value)) + " ms";
}

juce::String ratioText(float value, int)
{
    const auto oneDecimal = decimals(value, 1);
    if (shown(oneDecimal) < 10.0)
        return oneDecimal + ":1";

    // A value that only rounds up to 10 reads as 10 itself.
    return decimals(juce::jmax(value, 10.0f), 0) + ":1";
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
