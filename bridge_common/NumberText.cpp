#include "bridge_common/NumberText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace bridge
{
namespace
{
    bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // begin..end is trimmed of leading blanks; used is set to the characters read.
    std::optional<double> readFrom(const char* begin, const char* end, const char*& used)
    {
        used = begin;
        const char* p = begin;
        const bool plus = p != end && *p == '+';
        if (plus)
            ++p;

        // from_chars takes "inf" and "nan" as well; a number starts with a digit or a point.
        const char* digits = p != end && *p == '-' ? p + 1 : p;
        if (digits == end || ! ((*digits >= '0' && *digits <= '9') || *digits == '.'))
            return std::nullopt;
        if (plus && *p == '-')
            return std::nullopt;

        double value = 0.0;
        const auto r = std::from_chars(p, end, value);
        if (r.ptr == p)
            return std::nullopt;
        used = r.ptr;

        if (r.ec == std::errc::result_out_of_range)
        {
            // The grammar is known good here: the C library tells underflow (a tiny number or
            // zero) from overflow (infinity) without overflowing anything itself.
            static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", (locale_t) nullptr);
            const std::string text(p, r.ptr);
            value = ::strtod_l(text.c_str(), nullptr, cLocale);
        }
        else if (r.ec != std::errc())
            return std::nullopt;

        if (! std::isfinite(value))
            return std::nullopt;
        return value;
    }

    const char* skipBlanks(const char* p, const char* end)
    {
        while (p != end && isBlank(*p))
            ++p;
        return p;
    }
}

std::optional<double> readNumber(std::string_view text)
{
    const char* end = text.data() + text.size();
    const char* used = nullptr;
    const auto value = readFrom(skipBlanks(text.data(), end), end, used);
    if (! value || skipBlanks(used, end) != end)
        return std::nullopt;
    return value;
}

std::optional<double> readNumber(const juce::String& text)
{
    return readNumber(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

std::optional<double> readLeadingNumber(std::string_view text, std::size_t* used)
{
    const char* end = text.data() + text.size();
    const char* after = nullptr;
    const auto value = readFrom(skipBlanks(text.data(), end), end, after);
    if (used != nullptr)
        *used = value ? (std::size_t) (after - text.data()) : 0;
    return value;
}

} // namespace bridge
