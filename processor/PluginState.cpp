#include "processor/GlimmerhainProcessor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
    // Real states nest two levels deep; the XML parser recurses once per level without a
    // limit, so a block nested by the hundred thousand would overflow the stack.
    constexpr int kMaxStateDepth = 64;

    // Walks the text as JUCE's XML parser would, without recursing, and accepts only the plain
    // XML that JUCE writes: elements, quoted attributes, text, the five named and the numeric
    // character references, comments, CDATA sections, and processing instructions before the
    // root. Whatever could make the parser see other structure than the one counted here, or
    // never finish, is refused: a DTD (the parser expands its entities recursively, without a
    // limit), a stray character inside a tag, an unknown entity (the parser skips to the next
    // ";", quotes and tags included), an instruction inside an element (followed by text, the
    // parser reads it again and again).
    class StateTextCheck
    {
    public:
        explicit StateTextCheck(juce::String::CharPointerType text) : p(text) {}

        bool isPlainAndShallow()
        {
            if (! skipPrologue() || *p != '<')
                return false;

            ++p;
            if (! readTag())
                return false;

            // Content up to the root's end tag; whatever follows it the parser ignores.
            while (depth > 0)
            {
                const auto c = *p;
                if (c == 0)
                    return false;

                if (c == '&')
                {
                    if (! readReference())
                        return false;
                }
                else if (c != '<')
                    ++p;
                else
                {
                    ++p;
                    bool ok = true;
                    if (startsWith("!--"))
                        ok = skipOver("!--", "-->");
                    else if (startsWith("![CDATA["))
                        ok = skipOver("![CDATA[", "]]>");
                    else if (startsWith("?"))
                        ok = false; // the parser loops for ever on an instruction before text
                    else if (startsWith("/"))
                    {
                        ok = skipPast(">");
                        --depth;
                    }
                    else
                        ok = readTag();

                    if (! ok)
                        return false;
                }
            }
            return true;
        }

    private:
        static bool isBlank(juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

        static bool isNameChar(juce::juce_wchar c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                   || c == '_' || c == '-' || c == ':' || c == '.';
        }

        bool startsWith(const char* marker) const
        {
            return p.compareUpTo(juce::CharPointer_ASCII(marker), (int) std::strlen(marker)) == 0;
        }

        bool skipPast(const char* marker)
        {
            const auto at = p.indexOf(juce::CharPointer_ASCII(marker));
            if (at < 0)
                return false;
            p += at + (int) std::strlen(marker);
            return true;
        }

        // From an opener at p past its closer, which is looked for only after the opener, as the
        // parser does: "<!-->" opens a comment and does not end it.
        bool skipOver(const char* opener, const char* closer)
        {
            p += (int) std::strlen(opener);
            return skipPast(closer);
        }

        void skipBlanks()
        {
            while (isBlank(*p))
                ++p;
        }

        // Blanks, the XML declaration, comments and processing instructions before the root.
        bool skipPrologue()
        {
            for (;;)
            {
                skipBlanks();
                if (startsWith("<!--"))
                {
                    if (! skipOver("<!--", "-->"))
                        return false;
                }
                else if (startsWith("<?"))
                {
                    if (! skipOver("<?", "?>"))
                        return false;
                }
                else
                    return true;
            }
        }

        bool readName()
        {
            if (! isNameChar(*p))
                return false;
            while (isNameChar(*p))
                ++p;
            return true;
        }

        // After the "<": the tag name, its attributes and the tag's end.
        bool readTag()
        {
            if (! readName() || ++depth > kMaxStateDepth)
                return false;

            for (;;)
            {
                skipBlanks();
                if (*p == '>')
                {
                    ++p;
                    return true;
                }
                if (*p == '/' && p[1] == '>')
                {
                    p += 2;
                    --depth;
                    return true;
                }

                if (! readName())
                    return false;
                skipBlanks();
                if (*p != '=')
                    return false;
                ++p;
                skipBlanks();

                const auto quote = *p;
                if (quote != '"' && quote != '\'')
                    return false;
                for (++p; *p != quote;)
                {
                    if (*p == 0)
                        return false;
                    if (*p == '&')
                    {
                        if (! readReference())
                            return false;
                    }
                    else
                        ++p;
                }
                ++p;
            }
        }

        // At an "&": exactly the references whose length the parser reads as we do here.
        bool readReference()
        {
            ++p;
            for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                const auto length = (int) std::strlen(name);
                if (p.compareIgnoreCaseUpTo(juce::CharPointer_ASCII(name), length) == 0)
                {
                    p += length;
                    return true;
                }
            }

            if (*p != '#')
                return false;
            ++p;

            const bool hex = *p == 'x' || *p == 'X';
            if (hex)
                ++p;

            int digits = 0;
            for (; hex ? juce::CharacterFunctions::getHexDigitValue(*p) >= 0 : (*p >= '0' && *p <= '9'); ++p)
                ++digits;

            if (digits == 0 || digits > (hex ? 8 : 12) || *p != ';')
                return false;
            ++p;
            return true;
        }

        juce::String::CharPointerType p;
        int depth = 0;
    };

    // Strict UTF-8: no overlong forms, surrogates or code points beyond U+10FFFF. JUCE's text
    // pointers step over a malformed sequence by different lengths in different operations
    // (and may step over the text's end), so on such bytes no walk could follow the parser.
    bool isValidUtf8(const unsigned char* p, const unsigned char* end)
    {
        while (p < end)
        {
            const auto lead = *p++;
            if (lead < 0x80)
                continue;

            int more = 0;
            unsigned char low = 0x80, high = 0xBF;
            if (lead >= 0xC2 && lead <= 0xDF)
                more = 1;
            else if (lead >= 0xE0 && lead <= 0xEF)
            {
                more = 2;
                low = lead == 0xE0 ? 0xA0 : 0x80;
                high = lead == 0xED ? 0x9F : 0xBF;
            }
            else if (lead >= 0xF0 && lead <= 0xF4)
            {
                more = 3;
                low = lead == 0xF0 ? 0x90 : 0x80;
                high = lead == 0xF4 ? 0x8F : 0xBF;
            }
            else
                return false;

            if (end - p < more || *p < low || *p > high)
                return false;
            for (++p; --more > 0; ++p)
                if ((*p & 0xC0) != 0x80)
                    return false;
        }
        return true;
    }

    // The framework's reading of the block (magic, length, UTF-8 text, XML), with the check
    // above run on the very text that is parsed, character by character as the parser reads it.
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
        if (! isValidUtf8(first, first + length))
            return {};

        const auto text = juce::String::fromUTF8(bytes + 8, length);
        if (! StateTextCheck(text.getCharPointer()).isPlainAndShallow())
            return {};

        return juce::parseXML(text);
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
    // save writes "GLIMMERHAIN" again.
    juce::ValueTree restored(type);
    restored.copyPropertiesAndChildrenFrom(juce::ValueTree::fromXml(*xml), nullptr);

    // One pass over the children, so that a block with a huge number of them stays quick.
    // The parser reads "nan" as a number, and no range limits it: a stored NaN counts as no
    // value at all, which gives the parameter its default.
    const auto& parameters = getParameters();
    std::vector<bool> mentioned((size_t) parameters.size(), false);
    for (auto child : restored)
        if (child.hasType("PARAM"))
        {
            if (child.hasProperty("value") && std::isnan((float) child.getProperty("value")))
                child.removeProperty("value", nullptr);

            if (auto* parameter = apvts.getParameter(child.getProperty("id").toString()))
                mentioned[(size_t) parameter->getParameterIndex()] = true;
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
