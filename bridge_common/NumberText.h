#pragma once

// The one reader of numbers written as text by anyone but us: states, curve files, bridge lines.
// JUCE's own reader (String::getDoubleValue, var conversions) overflows an int on a long
// exponent such as "1E99999999999", so outside text never reaches it.

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace bridge
{

/** The decimal number the text spells: blanks around it, an optional sign, digits with an
    optional fraction and exponent; nothing else (no "inf", "nan" or hex). A number too small
    for a double reads as 0 (or the nearest denormal); one too large, or anything else, as none. */
std::optional<double> readNumber(std::string_view text);
std::optional<double> readNumber(const juce::String& text);

/** The same for the number a text starts with, whatever follows it: "12abc" reads 12. With
    `used`, the characters read (leading blanks included) are counted there. */
std::optional<double> readLeadingNumber(std::string_view text, std::size_t* used = nullptr);

} // namespace bridge
