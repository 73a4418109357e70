#include "processor/Formatters.h"

#include <gtest/gtest.h>

#include <locale>

namespace
{
    using Formatter = juce::String (*)(float, int);

    // Expected texts are literals, so rounding and sign are fixed too. An exact half goes to the
    // even neighbour: 2.5 % reads "2 %" and 99.5 % reads "100 %". A value that rounds to zero
    // loses its sign, so -0.04 dB reads "0.0 dB".
    struct Case
    {
        // Only labels a failure, since a function pointer would print as a bare address.
        const char* formatter;
        Formatter format;
        float value;
        const char* expected;
    };

    // The display texts a user reads in the host, the editor and the AI bridge's listings.
    const Case kCases[] = {
        { "dbText", params::dbText, 0.0f, "0.0 dB" },
        { "dbText", params::dbText, -0.04f, "0.0 dB" },
        { "dbText", params::dbText, 0.05f, "+0.1 dB" },
        { "dbText", params::dbText, 3.0f, "+3.0 dB" },
        { "dbText", params::dbText, -1.0f, "-1.0 dB" },
        { "dbText", params::dbText, -24.0f, "-24.0 dB" },
        { "dbText", params::dbText, 0.25f, "+0.2 dB" },
        { "dbText", params::dbText, 0.04f, "0.0 dB" },

        { "pctText", params::pctText, 60.0f, "60 %" },
        { "pctText", params::pctText, 99.5f, "100 %" },
        { "pctText", params::pctText, 0.5f, "0 %" },
        { "pctText", params::pctText, 2.5f, "2 %" },

        { "signedPctText", params::signedPctText, 30.0f, "+30 %" },
        { "signedPctText", params::signedPctText, 0.5f, "0 %" },
        { "signedPctText", params::signedPctText, 0.51f, "+1 %" },
        { "signedPctText", params::signedPctText, -20.0f, "-20 %" },
        { "signedPctText", params::signedPctText, -0.4f, "0 %" },

        { "hzText", params::hzText, 60.0f, "60 Hz" },
        { "hzText", params::hzText, 999.4f, "999 Hz" },
        // Unit and precision follow the unrounded value.
        { "hzText", params::hzText, 999.6f, "1000 Hz" },
        { "hzText", params::hzText, 999.5f, "1000 Hz" },
        { "hzText", params::hzText, 999.49f, "999 Hz" },
        { "hzText", params::hzText, 999.995f, "1000 Hz" },
        { "hzText", params::hzText, 1000.0f, "1.00 kHz" },
        // A skewed range gives a stored threshold back as one of the few floats just below
        // it: those are the threshold, the next ones down are not.
        { "hzText", params::hzText, 999.99994f, "1.00 kHz" },
        { "hzText", params::hzText, 999.99976f, "1.00 kHz" },
        { "hzText", params::hzText, 999.99969f, "1000 Hz" },
        { "hzText", params::hzText, 999.999f, "1000 Hz" },
        { "hzText", params::hzText, 9999.999f, "10.0 kHz" },
        { "hzText", params::hzText, 2500.0f, "2.50 kHz" },
        { "hzText", params::hzText, 9994.0f, "9.99 kHz" },
        { "hzText", params::hzText, 9999.0f, "10.00 kHz" },
        { "hzText", params::hzText, 10000.0f, "10.0 kHz" },
        { "hzText", params::hzText, 18000.0f, "18.0 kHz" },

        { "qText", params::qText, 0.707f, "0.71" },
        { "qText", params::qText, 9.994f, "9.99" },
        { "qText", params::qText, 9.999f, "10.00" },
        { "qText", params::qText, 10.0f, "10.0" },
        { "qText", params::qText, 9.9999995f, "10.0" },
        { "qText", params::qText, 30.0f, "30.0" },

        { "msText", params::msText, 0.1f, "0.1 ms" },
        { "msText", params::msText, 9.94f, "9.9 ms" },
        { "msText", params::msText, 9.96f, "10.0 ms" },
        { "msText", params::msText, 9.99995f, "10.0 ms" },
        { "msText", params::msText, 9.99999905f, "10 ms" },
        { "msText", params::msText, 9.9999943f, "10.0 ms" },
        { "msText", params::msText, 10.0f, "10 ms" },
        { "msText", params::msText, 120.0f, "120 ms" },
        { "msText", params::msText, 150.5f, "150 ms" },

        { "ratioText", params::ratioText, 2.0f, "2.0:1" },
        { "ratioText", params::ratioText, 9.94f, "9.9:1" },
        { "ratioText", params::ratioText, 9.99f, "10.0:1" },
        { "ratioText", params::ratioText, 10.0f, "10:1" },
        { "ratioText", params::ratioText, 12.5f, "12.5:1" },
        { "ratioText", params::ratioText, 20.0f, "20:1" },

        { "tiltText", params::tiltText, 0.0f, "0.0 dB/Okt" },
        { "tiltText", params::tiltText, 1.5f, "+1.5 dB/Okt" },
        { "tiltText", params::tiltText, -3.0f, "-3.0 dB/Okt" },
        // The sign follows the value, not its rounded text.
        { "tiltText", params::tiltText, -0.04f, "-0.0 dB/Okt" },
        { "tiltText", params::tiltText, 0.04f, "+0.0 dB/Okt" },
        { "tiltText", params::tiltText, 0.06f, "+0.1 dB/Okt" },

        { "plainText", params::plainText, 5.0f, "5.0" },
        { "plainText", params::plainText, 10.0f, "10.0" },
        { "plainText", params::plainText, -0.04f, "0.0" },
    };

    // Kept apart from the tests so that the caller decides which global locale is active while the
    // table runs.
    void expectEveryCase()
    {
        for (const auto& c : kCases)
            EXPECT_EQ(c.format(c.value, 0), juce::String(c.expected))
                << c.formatter << "(" << c.value << ")";
    }

    // A German number format: decimal comma and "." as the thousands separator.
    struct CommaPunctuation : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // The character with value 3 means groups of three digits, so a stream with this facet
        // writes 12345 as "12.345".
        std::string do_grouping() const override { return "\3"; }
    };

    // Restores the old locale even when a test leaves early; otherwise the comma would leak into
    // later tests of the same process.
    struct ScopedGlobalLocale
    {
        // std::locale::global installs the new locale and returns the one it replaces, so one call
        // both switches and saves.
        explicit ScopedGlobalLocale(const std::locale& l) : previous(std::locale::global(l)) {}
        ~ScopedGlobalLocale() { std::locale::global(previous); }
        std::locale previous;
    };
}

TEST(Formatters, ParameterValuesReadAsGermanTextsWithUnits)
{
    expectEveryCase();
}

TEST(Formatters, DecimalPointStaysAPointUnderADecimalCommaLocale)
{
    // The locale owns the facet and deletes it with its last copy, so the plain new needs no
    // matching delete. Streams created from here on pick up the comma.
    const ScopedGlobalLocale comma { std::locale(std::locale::classic(), new CommaPunctuation) };
    expectEveryCase();
    // Five digits would expose both marks: the comma as "12,3 kHz", and the grouping if the value
    // were written in Hz.
    EXPECT_EQ(params::hzText(12345.0f, 0), "12.3 kHz");
}

TEST(Formatters, NumbersKeepTheirSignAndPrecision)
{
    const struct { float value; int n; const char* expected; } cases[] = {
        { -0.001f, 2, "-0.00" }, { 0.001f, 2, "0.00" }, { -1.005f, 2, "-1.00" }, { 2.5f, 0, "2.5" },
        { 20.0f, 0, "20" },
    };

    for (const auto& c : cases)
        EXPECT_EQ(params::decimals(c.value, c.n), juce::String(c.expected)) << c.value << " with " << c.n;
}
