// The plug-in's own texts (UI, tooltips, parameter names, bridge replies and log) are German
// with umlauts and ß. This reads every string literal of those sources and fails on a word
// spelled with "ae", "oe", "ue" or "ss" in place of them. JSON and state keys, IDs and status
// values are ASCII by convention: a literal that is a single lower-case identifier is one.
// The bridge program's console and MCP texts are ASCII by convention and not scanned.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Words whose "ae", "oe" or "ue" is no umlaut.
const std::set<std::string> kGenuine {
    "neue", "Neue", "neuen", "Neues", "neues", "true", "True", "value", "Value",
    "aktuell", "aktuelle", "aktuellen", "Dauer", "dauer", "steuern", "Steuer", "Feuer",
    "Poesie", "blue", "Venue", "Bauer", "Mauer", "Abenteuer", "eventuell", "manuell", "virtuell",
    "individuell", "Duett", "Aktuelle", "Aktuellen", "neuer", "Neuer", "Bluetooth", "bluetooth",
    "Audioeingang", "Audioeingangs", "Audioeingänge", "Audioausgang",
};

// Words whose "ss" stands for ß.
const std::set<std::string> kSharpS {
    "gross", "grosse", "grossen", "grosser", "grosses", "Gross", "Grosse", "Groesse", "Grösse",
    "groesser", "grösser", "schliessen", "schliesst", "Schliessen", "heisst", "weiss", "Weiss",
    "gemaess", "gemäss", "ausser", "Ausser", "aeusserst", "äusserst", "massig", "mässig", "maessig",
    "Mass", "Masse", "Strasse", "Fuss", "Gruss", "Spass", "stoesst", "stösst", "fliesst", "giesst",
    "gleichmässig", "gleichmaessig", "gleichmässiger", "regelmässig", "zuverlässig",
};

// Literals that are not texts: a thread's name (seen only by a debugger, cut to 15 bytes).
const std::set<std::string> kNoText { "Glimmerhain KI-Bruecke" };

bool isIdentifier(const std::string& literal)
{
    return std::regex_match(literal, std::regex("[a-z0-9_./:-]*"));
}

// A text may name a key in German quotes ("„aenderungen“ muss eine Liste sein"): the key stays.
bool quotedName(const std::string& literal, size_t begin, size_t end)
{
    return begin >= 3 && literal.compare(begin - 3, 3, "\xe2\x80\x9e") == 0
           && literal.compare(end, 3, "\xe2\x80\x9c") == 0;
}

std::vector<std::string> offences(const std::string& literal)
{
    // Letters, umlauts and ß (UTF-8: 0xc3 and one more byte).
    static const std::regex word("(?:[A-Za-z]|\\xc3[\\x80-\\xbf])+");
    static const std::regex transliteration("ae|oe|ue|Ae|Oe|Ue");
    static const std::regex qu("[Qq]ue");

    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(literal.begin(), literal.end(), word); it != std::sregex_iterator(); ++it)
    {
        const auto w = it->str();
        const auto begin = (size_t) it->position();
        if (quotedName(literal, begin, begin + w.size()))
            continue;

        // "que" as in "Frequenz" or "Quelle" is no umlaut.
        const auto bare = std::regex_replace(w, qu, "q");
        if ((std::regex_search(bare, transliteration) && kGenuine.count(w) == 0) || kSharpS.count(w) > 0)
            found.push_back(w);
    }
    return found;
}

std::vector<std::string> offencesIn(const fs::path& file)
{
    static const std::regex literal("\"((?:[^\"\\\\]|\\\\.)*)\"");

    std::vector<std::string> found;
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
    {
        const auto start = line.find_first_not_of(" \t");
        if (start != std::string::npos && (line.compare(start, 8, "#include") == 0 || line.compare(start, 2, "//") == 0))
            continue;

        for (auto it = std::sregex_iterator(line.begin(), line.end(), literal); it != std::sregex_iterator(); ++it)
        {
            const auto text = (*it)[1].str();
            if (isIdentifier(text) || kNoText.count(text) > 0)
                continue;
            for (const auto& w : offences(text))
                found.push_back(file.string() + ":" + std::to_string(number) + ": " + w + " in \"" + text + "\"");
        }
    }
    return found;
}
} // namespace

TEST(GermanTexts, TheDetectorKnowsTransliterationsFromGenuineWords)
{
    EXPECT_EQ(offences("Hoechster Ausgangspegel"), std::vector<std::string> { "Hoechster" });
    EXPECT_EQ(offences("klein = schnell, gross = langsam"), std::vector<std::string> { "gross" });
    EXPECT_EQ(offences("Unbekannter Wert fuer lautheit"), std::vector<std::string> { "fuer" });
    EXPECT_TRUE(offences("Neue Quelle, Frequenz: muss passen, lässt los, groß").empty());
    EXPECT_TRUE(offences("\xe2\x80\x9e" "aenderungen" "\xe2\x80\x9c muss eine Liste sein").empty());
    EXPECT_EQ(offences("Gl\xc3\xa4ttung und Glaettung"), std::vector<std::string> { "Glaettung" });
    EXPECT_TRUE(isIdentifier("wartet_auf_bestaetigung"));
    EXPECT_FALSE(isIdentifier("Breite der Glaettung"));
}

TEST(GermanTexts, OurTextsSpellUmlautsAndSharpS)
{
    const fs::path root = GLIM_SOURCE_DIR;
    std::vector<std::string> found;
    int files = 0;

    for (const char* folder : { "processor", "assistant", "bridge", "ui", "editor", "plugin" })
        for (const auto& entry : fs::recursive_directory_iterator(root / folder))
        {
            const auto ext = entry.path().extension();
            if (! entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            ++files;
            const auto more = offencesIn(entry.path());
            found.insert(found.end(), more.begin(), more.end());
        }

    EXPECT_GT(files, 50);
    std::string report;
    for (const auto& f : found)
        report += f + "\n";
    EXPECT_TRUE(found.empty()) << report;
}
