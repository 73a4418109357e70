#include "processor/GlimmerhainProcessor.h"

#include "bridge_common/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace
{
    // Real states nest two levels deep; the XML parser recurses once per level without a
    // limit, so a block nested by the hundred thousand would overflow the stack.
    constexpr int kMaxStateDepth = 64;

    constexpr char32_t kReplacement = 0xFFFD;
    constexpr char32_t kBadByte = 0x110000; // no character: marks a byte decoding could not use

    // Strict UTF-8 (no overlong forms, surrogates or code points beyond U+10FFFF): JUCE's text
    // pointers step over a malformed sequence by different lengths in different operations,
    // and may step past the text's end. Each malformed byte, and a zero byte, which would end
    // the text, becomes kBadByte.
    std::u32string decodeStateBytes(const unsigned char* p, const unsigned char* end)
    {
        std::u32string text;
        text.reserve((size_t) (end - p));
        while (p < end)
        {
            const auto lead = *p++;
            if (lead < 0x80)
            {
                text += lead == 0 ? kBadByte : (char32_t) lead;
                continue;
            }

            int more = 0;
            unsigned char low = 0x80, high = 0xBF;
            char32_t c = 0;
            if (lead >= 0xC2 && lead <= 0xDF)
                more = 1, c = lead & 0x1Fu;
            else if (lead >= 0xE0 && lead <= 0xEF)
            {
                more = 2, c = lead & 0x0Fu;
                low = lead == 0xE0 ? 0xA0 : 0x80;
                high = lead == 0xED ? 0x9F : 0xBF;
            }
            else if (lead >= 0xF0 && lead <= 0xF4)
            {
                more = 3, c = lead & 0x07u;
                low = lead == 0xF0 ? 0x90 : 0x80;
                high = lead == 0xF4 ? 0x8F : 0xBF;
            }
            else
            {
                text += kBadByte;
                continue;
            }

            if (end - p < more || *p < low || *p > high)
            {
                text += kBadByte;
                continue;
            }
            const auto* q = p;
            for (int i = 0; i < more; ++i, ++q)
            {
                if (i > 0 && (*q & 0xC0) != 0x80)
                    break;
                c = (c << 6) | (*q & 0x3Fu);
            }
            if (q - p != more)
            {
                text += kBadByte;
                continue;
            }
            p = q;
            text += c;
        }
        return text;
    }

    // Where a bad byte sits decides what it becomes: inside a value, a text or a comment it
    // is U+FFFD; inside a tag it is left out (a blank where it parts the tag's name from an
    // attribute), so that it costs at most its element there instead of the whole state. A
    // rough look at the structure is enough here: the walk below checks the result as the
    // parser will read it.
    std::u32string placeBadBytes(const std::u32string& text)
    {
        if (text.find(kBadByte) == std::u32string::npos)
            return text;

        const auto isNameChar = [](char32_t c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';
        };
        // At i: a name, blanks and "=", as an attribute starts.
        const auto attributeFollows = [&](size_t i) {
            const auto nameStart = i;
            while (i < text.size() && (isNameChar(text[i]) || text[i] == kBadByte))
                ++i;
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
                ++i;
            return i > nameStart && i < text.size() && text[i] == '=';
        };

        enum class Where { content, tagName, tag, quoted, skipped } where = Where::content;
        char32_t quote = 0;
        std::u32string_view closer;
        std::u32string out;
        out.reserve(text.size());

        for (size_t i = 0; i < text.size(); ++i)
        {
            const auto c = text[i];
            if (c == kBadByte)
            {
                if (where == Where::tagName && attributeFollows(i + 1))
                    out += ' ', where = Where::tag;
                else if (where != Where::tag && where != Where::tagName)
                    out += kReplacement;
                continue;
            }
            out += c;

            switch (where)
            {
                case Where::content:
                    if (c != '<')
                        break;
                    where = Where::tagName;
                    for (const std::u32string_view opener : { U"<!--", U"<![CDATA[", U"<?" })
                        if (text.compare(i, opener.size(), opener) == 0)
                        {
                            where = Where::skipped;
                            closer = opener.size() == 2 ? U"?>" : (opener.size() == 4 ? U"-->" : U"]]>");
                        }
                    break;
                case Where::tagName:
                case Where::tag:
                    if (c == '"' || c == '\'')
                        where = Where::quoted, quote = c;
                    else if (c == '>')
                        where = Where::content;
                    else if (! isNameChar(c))
                        where = Where::tag;
                    break;
                case Where::quoted:
                    if (c == quote)
                        where = Where::tag;
                    break;
                case Where::skipped:
                    if (out.size() >= closer.size() && std::u32string_view(out).substr(out.size() - closer.size()) == closer)
                        where = Where::content;
                    break;
            }
        }
        return out;
    }

    // Attributes written by anyone but us are read here, once: numbers by our own reader
    // (JUCE's overflows on long exponents), flags and integers as such, texts as they are.
    enum class Kind { text, number, integer, flag };

    std::optional<juce::var> knownValue(Kind kind, const juce::String& text)
    {
        if (kind == Kind::text)
            return juce::var(text);

        const auto number = bridge::readLeadingNumber(text.toStdString());
        switch (kind)
        {
            case Kind::flag:
                return juce::var((number && std::trunc(*number) != 0.0) || text.trim().equalsIgnoreCase("true")
                                 || text.trim().equalsIgnoreCase("yes") ? 1 : 0);
            case Kind::integer:
                if (! number)
                    return std::nullopt;
                return juce::var((int) juce::jlimit(-2147483648.0, 2147483647.0, std::trunc(*number)));
            case Kind::number:
            case Kind::text:
                break;
        }
        if (! number || ! bridge::readNumber(text))
            return std::nullopt;
        return juce::var(*number);
    }

    struct StoredAttribute { const char* name; Kind kind; };

    bool isAscii(std::u32string_view text, const char* ascii)
    {
        return text.size() == std::strlen(ascii) && std::equal(text.begin(), text.end(), ascii,
                                                               [](char32_t a, char b) { return a == (char32_t) b; });
    }

    struct StoredElement
    {
        const char* tag;
        std::vector<StoredAttribute> attributes;

        // Tags in any letter case, as the root's.
        bool isNamed(std::u32string_view name) const
        {
            return name.size() == std::strlen(tag) && std::equal(name.begin(), name.end(), tag, [](char32_t a, char b)
                   { return (a >= 'a' && a <= 'z' ? a - 32 : a) == (char32_t) b; });
        }
        bool knows(std::u32string_view name) const
        {
            return std::any_of(attributes.begin(), attributes.end(), [&](const auto& a) { return isAscii(name, a.name); });
        }
    };

    // The stored format, and nothing else: an unknown attribute kept in the tree would cost
    // every later save a walk over all of them per property written.
    const StoredElement kRoot { "GLIMMERHAIN", { { "order", Kind::text }, { "ai_bridge", Kind::flag }, { "ai_confirm", Kind::flag } } };
    const StoredElement kChildren[] = {
        { "PARAM", { { "id", Kind::text }, { "value", Kind::number } } },
        { "MATCH", { { "refValid", Kind::flag }, { "srcValid", Kind::flag }, { "ref", Kind::text }, { "src", Kind::text },
                     { "refName", Kind::text }, { "refLufs", Kind::number } } },
        { "REFPLAYER", { { "dateien", Kind::text }, { "auswahl", Kind::integer }, { "schleife_von", Kind::number },
                         { "schleife_bis", Kind::number }, { "ausstehend", Kind::integer } } },
        { "ZIELKURVE", { { "daten", Kind::text } } },
    };

    // Walks the text step by step as JUCE's XML parser (7.0.5) will, without its recursion
    // going deeper than a real state, and refuses only what would harm the parser: nesting
    // beyond kMaxStateDepth, a DTD (the parser expands its entities recursively, without a
    // limit), an instruction inside an element followed by text (the parser reads it again and
    // again) and a hexadecimal reference at the end of the text (the parser steps past it),
    // also at the end of an unknown entity in text that starts with "<", whose name the parser
    // reads as elements. On the way, control characters inside attribute values and character
    // references to no character become U+FFFD. Whatever else the parser makes of the text, it
    // makes of the result too.
    class StateTextWalk
    {
    public:
        explicit StateTextWalk(std::u32string textToWalk) : text(std::move(textToWalk)) {}

        // The text to parse, or nothing when the parser must not see it (or would fail anyway).
        std::optional<juce::String> walk()
        {
            if (text.empty())
                return std::nullopt;

            skipNextWhiteSpace();
            if (startsWith(pos, "<?xml"))
            {
                const auto headerEnd = find(U"?>");
                if (headerEnd < 0)
                    return std::nullopt;
                pos += (size_t) headerEnd + 2;
                skipNextWhiteSpace();
            }
            if (startsWith(pos, "<!DOCTYPE"))
                return std::nullopt;

            readNextElement();
            if (harmful || errorOccurred)
                return std::nullopt;
            return result();
        }

    private:
        char32_t at(size_t i) const { return i < limit ? text[i] : 0; }
        char32_t current() const { return at(pos); }

        bool startsWith(size_t i, const char* ascii) const
        {
            for (; *ascii != 0; ++ascii, ++i)
                if (at(i) != (char32_t) *ascii)
                    return false;
            return true;
        }

        // The distance from pos to the next occurrence, or -1.
        long find(const std::u32string_view what) const
        {
            const auto at = std::u32string_view(text).substr(0, limit).find(what, pos);
            return at == std::u32string_view::npos ? -1 : (long) (at - pos);
        }

        static bool isWhitespace(char32_t c) { return c != 0 && juce::CharacterFunctions::isWhitespace((juce::juce_wchar) c); }

        static bool isIdentifierChar(char32_t c)
        {
            static const uint32_t legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
            return c < 160 ? (legalChars[c >> 5] & (uint32_t) (1u << (c & 31))) != 0
                           : (juce::CharacterFunctions::isLetterOrDigit((juce::juce_wchar) c) || c == '_' || c == '-' || c == ':' || c == '.');
        }

        size_t endOfToken(size_t i) const
        {
            while (isIdentifierChar(at(i)))
                ++i;
            return i;
        }

        // The parser keeps only its last error: one it carries on after (a malformed
        // reference, an unknown entity) makes it forget an earlier one that would have
        // failed the text.
        void carryOn() { errorOccurred = false; }

        char32_t readNextChar()
        {
            const auto c = current();
            if (c == 0)
                outOfData = true;
            else
                ++pos;
            return c;
        }

        void skipNextWhiteSpace()
        {
            for (;;)
            {
                while (isWhitespace(current()))
                    ++pos;
                if (current() == 0)
                {
                    outOfData = true;
                    return;
                }
                if (current() != '<')
                    return;

                const bool comment = at(pos + 1) == '!' && at(pos + 2) == '-' && at(pos + 3) == '-';
                if (! comment && at(pos + 1) != '?')
                    return;
                pos += comment ? 4 : 2;
                const auto close = find(comment ? U"-->" : U"?>");
                if (close < 0)
                {
                    outOfData = true;
                    return;
                }
                pos += (size_t) close + (comment ? 3 : 2);
            }
        }

        // True for an element, as the parser's readNextElement returns one.
        bool readNextElement()
        {
            skipNextWhiteSpace();
            if (outOfData || current() != '<')
                return false;
            ++pos;

            if (endOfToken(pos) == pos)
            {
                skipNextWhiteSpace();
                if (endOfToken(pos) == pos)
                {
                    errorOccurred = true;
                    return false;
                }
            }
            const auto* format = formatOf(std::u32string_view(text).substr(pos, endOfToken(pos) - pos));
            pos = endOfToken(pos);

            for (;;)
            {
                skipNextWhiteSpace();
                const auto c = current();
                if (c == '/' && at(pos + 1) == '>')
                {
                    pos += 2;
                    break;
                }
                if (c == '>')
                {
                    ++pos;
                    if (++depth > kMaxStateDepth)
                        harmful = true;
                    else
                        readChildElements();
                    --depth;
                    break;
                }
                if (isIdentifierChar(c))
                {
                    const auto nameStart = pos;
                    pos = endOfToken(pos);
                    const bool known = format != nullptr && format->knows(std::u32string_view(text).substr(nameStart, pos - nameStart));
                    skipNextWhiteSpace();
                    if (readNextChar() != '=')
                    {
                        errorOccurred = true;
                        return true;
                    }
                    skipNextWhiteSpace();
                    if (current() == '"' || current() == '\'')
                    {
                        const bool endedBefore = outOfData;
                        readQuotedString();
                        // An attribute the format does not know goes before the parser sees
                        // it: the parser keeps every name in JUCE's global string pool, one
                        // sorted insertion each. Only one read to its closing quote is cut out,
                        // so that the parser goes on from there exactly as it would have.
                        if (! known && ! endedBefore && ! outOfData && ! harmful)
                        {
                            while (! edits.empty() && edits.back().from >= nameStart)
                                edits.pop_back();
                            edits.push_back({ nameStart, pos, U"" });
                        }
                        continue;
                    }
                }
                else if (! outOfData)
                {
                    errorOccurred = true;
                }
                break;
            }
            return true;
        }

        void readQuotedString()
        {
            const auto quote = readNextChar();
            while (! outOfData && ! harmful)
            {
                const auto c = readNextChar();
                if (c == quote)
                    break;
                --pos; // at the text's end too, as the parser does

                if (c == '&')
                {
                    readEntity(false);
                    continue;
                }
                for (;; ++pos)
                {
                    const auto character = current();
                    if (character == quote)
                    {
                        ++pos;
                        return;
                    }
                    if (character == '&')
                        break;
                    if (character == 0)
                    {
                        errorOccurred = outOfData = true;
                        break;
                    }
                    if ((character < 0x20 && character != '\t' && character != '\n' && character != '\r') || character == 0x7F)
                        text[pos] = kReplacement;
                }
            }
        }

        void readChildElements()
        {
            while (! harmful)
            {
                const auto before = pos;
                skipNextWhiteSpace();
                if (outOfData)
                {
                    errorOccurred = true;
                    return;
                }

                if (current() == '<')
                {
                    if (at(pos + 1) == '/')
                    {
                        if (const auto close = find(U">"); close >= 0)
                            pos += (size_t) close + 1;
                        return;
                    }
                    if (at(pos + 1) == '!' && startsWith(pos + 2, "[CDATA["))
                    {
                        pos += 9;
                        const auto close = find(U"]]>");
                        if (close < 0)
                        {
                            errorOccurred = outOfData = true;
                            pos = text.size();
                        }
                        else
                            pos += (size_t) close + 3;
                    }
                    else if (! readNextElement())
                        return;
                    continue;
                }

                // A block of text, read from before the blanks the first skip passed.
                pos = before;
                for (;;)
                {
                    const auto c = current();
                    if (c == '<')
                    {
                        if (at(pos + 1) == '!' && at(pos + 2) == '-' && at(pos + 3) == '-')
                        {
                            pos += 4;
                            const auto close = find(U"-->");
                            if (close < 0)
                            {
                                errorOccurred = outOfData = true;
                                return;
                            }
                            pos += (size_t) close + 3;
                            continue;
                        }
                        break;
                    }
                    if (c == 0)
                    {
                        errorOccurred = outOfData = true;
                        return;
                    }
                    if (c == '&')
                    {
                        readEntity(true);
                        if (harmful)
                            return;
                        continue;
                    }
                    while (current() != '<' && current() != '&' && current() != 0)
                        ++pos;
                }

                // Nothing read: an instruction stood before the text, and the parser would
                // skip it and come back here for ever.
                if (pos == before)
                    harmful = true;
            }
        }

        // At an "&", reading exactly as far as the parser does.
        void readEntity(bool inText)
        {
            const auto start = pos;
            ++pos;
            for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                size_t i = 0;
                for (; name[i] != 0; ++i)
                    if (juce::CharacterFunctions::toUpperCase((juce::juce_wchar) at(pos + i)) != juce::CharacterFunctions::toUpperCase((juce::juce_wchar) name[i]))
                        break;
                if (name[i] == 0)
                {
                    pos += i;
                    return;
                }
            }

            if (current() == '#')
            {
                ++pos;
                int64_t code = 0;
                if (current() == 'x' || current() == 'X')
                {
                    ++pos;
                    for (int digits = 0; current() != ';'; ++pos)
                    {
                        const auto value = juce::CharacterFunctions::getHexDigitValue((juce::juce_wchar) current());
                        if (value < 0 || ++digits > 8)
                        {
                            carryOn();
                            break;
                        }
                        code = (code << 4) | value;
                    }
                    if (current() == 0)
                    {
                        harmful = true;
                        return;
                    }
                    ++pos;
                }
                else if (current() >= '0' && current() <= '9')
                {
                    for (int digits = 0;; ++pos)
                    {
                        const auto c = current();
                        if (c == 0)
                        {
                            carryOn();
                            return;
                        }
                        if (c == ';')
                            break;
                        if (++digits > 12)
                        {
                            carryOn();
                            break;
                        }
                        code = code * 10 + ((int64_t) c - '0');
                    }
                    ++pos;
                }
                else
                {
                    carryOn();
                    return;
                }

                const auto c = (juce::juce_wchar) code;
                if (c <= 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                    edits.push_back({ start, pos, U"&#xFFFD;" });
                return;
            }

            const auto close = find(U";");
            if (close < 0)
            {
                outOfData = true;
                return;
            }
            const auto entityEnd = pos + (size_t) close;
            carryOn(); // an unknown entity
            if (inText && current() == '<' && close > 1)
            {
                // The parser reads the name as elements at this level, as a text of its own
                // that ends before the ";", and then goes on after it.
                const auto outerLimit = limit;
                const bool outerOutOfData = outOfData;
                limit = entityEnd;
                outOfData = false;
                while (! harmful && readNextElement()) {}
                limit = outerLimit;
                outOfData = outerOutOfData;
            }
            pos = entityEnd + 1;
        }

        juce::String result() const
        {
            std::u32string out;
            out.reserve(text.size());
            size_t from = 0;
            for (const auto& edit : edits)
            {
                out.append(text, from, edit.from - from);
                out += edit.with;
                from = edit.to;
            }
            out.append(text, from, std::u32string::npos);
            static_assert(sizeof(juce::juce_wchar) == sizeof(char32_t));
            const auto* chars = reinterpret_cast<const juce::CharPointer_UTF32::CharType*>(out.c_str());
            return juce::String(juce::CharPointer_UTF32(chars), juce::CharPointer_UTF32(chars + out.size()));
        }

        // The element's format: the root's at the top, a known child's below it, none deeper.
        const StoredElement* formatOf(std::u32string_view tag) const
        {
            if (depth == 0)
                return &kRoot;
            if (depth == 1)
                for (const auto& format : kChildren)
                    if (format.isNamed(tag))
                        return &format;
            return nullptr;
        }

        struct Edit { size_t from, to; const char32_t* with; };

        std::u32string text;
        size_t limit = text.size(); // the end of the text the parser is reading
        size_t pos = 0;
        int depth = 0;
        bool outOfData = false, errorOccurred = false, harmful = false;
        std::vector<Edit> edits; // in the order of the text
    };

    // The framework's reading of the block (magic, length, UTF-8 text, XML), on the text the
    // walk above has made safe for the parser.
    std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, int sizeInBytes)
    {
        const auto* bytes = static_cast<const char*>(data);
        if (bytes == nullptr || sizeInBytes <= 8 || std::memcmp(bytes, "VC2!", 4) != 0)
            return {};

        const auto storedLength = (int) juce::ByteOrder::littleEndianInt(bytes + 4);
        if (storedLength <= 0)
            return {};

        const auto length = std::min(storedLength, sizeInBytes - 8);
        const auto* first = reinterpret_cast<const unsigned char*>(bytes + 8);
        const auto text = StateTextWalk(placeBadBytes(decodeStateBytes(first, first + length))).walk();
        if (! text)
            return {};
        return juce::parseXML(*text);
    }

    void copyKnownAttributes(const juce::XmlElement& from, const StoredElement& format, juce::ValueTree& to)
    {
        // By name: the element's attributes form a list that only a walk from its start reaches.
        for (const auto& known : format.attributes)
            if (from.hasAttribute(known.name))
                if (const auto value = knownValue(known.kind, from.getStringAttribute(known.name)))
                    to.setProperty(known.name, *value, nullptr);
    }
}

void GlimmerhainProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::ValueTree state;
    {
        const juce::ScopedLock sl(stateTreeLock);
        state = apvts.copyState();
    }
    if (! state.isValid())
        return;

    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void GlimmerhainProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Magic, length and XML parsing: a block that fails any of them changes nothing.
    const auto xml = parseStateBlock(data, sizeInBytes);
    if (xml == nullptr)
        return;

    const auto type = apvts.state.getType();
    if (! xml->getTagName().equalsIgnoreCase(type.toString()))
        return;

    // The tree keeps its own type whatever letter case the block used, so that the next
    // save writes "GLIMMERHAIN" again. It takes only what the stored format knows.
    juce::ValueTree restored(type);
    copyKnownAttributes(*xml, kRoot, restored);

    const auto& parameters = getParameters();
    std::vector<bool> mentioned((size_t) parameters.size(), false);
    for (const auto* element : xml->getChildIterator())
        for (const auto& format : kChildren)
            if (element->getTagName().equalsIgnoreCase(format.tag))
            {
                juce::ValueTree child(format.tag);
                copyKnownAttributes(*element, format, child);
                restored.appendChild(child, nullptr);

                if (child.hasType("PARAM"))
                    if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(apvts.getParameter(child.getProperty("id").toString())))
                    {
                        mentioned[(size_t) ranged->getParameterIndex()] = true;
                        // The value the parameter takes: in its range, and a switch's, a
                        // choice's or an integer's on its steps. The next save then writes what
                        // plays, and a restore of that is the same.
                        if (child.hasProperty("value"))
                        {
                            const auto& range = ranged->getNormalisableRange();
                            auto legal = (float) juce::jlimit((double) range.start, (double) range.end, (double) child.getProperty("value"));
                            if (dynamic_cast<juce::AudioParameterFloat*>(ranged) == nullptr)
                                legal = range.snapToLegalValue(legal);
                            child.setProperty("value", (double) legal, nullptr);
                        }
                    }
                break;
            }

    // A parameter the block does not mention keeps its value. The framework would connect it
    // to a fresh child without a value and so reset it to its default.
    for (auto* parameter : parameters)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            ranged != nullptr && ! mentioned[(size_t) parameter->getParameterIndex()])
        {
            juce::ValueTree child("PARAM");
            child.setProperty("id", ranged->paramID, nullptr);
            child.setProperty("value", apvts.getRawParameterValue(ranged->paramID)->load(), nullptr);
            restored.appendChild(child, nullptr);
        }

    apvts.replaceState(restored);

    restoreOrder();
    restoreMatchState();
    restoreReferencePlayer();
    restoreActiveCurve();
}

void GlimmerhainProcessor::restoreOrder()
{
    // Module order. A state saved with the default order carries none, so a missing "order"
    // means the identity; a malformed one keeps the chain as it is.
    if (! apvts.state.hasProperty("order"))
    {
        for (size_t slot = 0; slot < (size_t) kNumModules; ++slot)
            order[slot].store((int) slot);
        return;
    }

    juce::StringArray tokens;
    tokens.addTokens(apvts.state.getProperty("order").toString(), " ", "");

    if (tokens.size() == kNumModules)
    {
        std::array<int, kNumModules> newOrder {};
        for (int slot = 0; slot < kNumModules; ++slot)
        {
            // A number beyond int must not wrap round into 0..8.
            const long number = std::strtol(tokens[slot].toRawUTF8(), nullptr, 10);
            newOrder[(size_t) slot] = number >= 0 && number < kNumModules ? (int) number : -1;
        }

        if (isOrderPermutation(newOrder))
        {
            setOrder(newOrder);
            return;
        }
    }

    // The tree then describes the order that actually plays, not the text it could not use.
    writeOrderProperty();
}
