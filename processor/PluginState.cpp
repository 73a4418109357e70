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

    // An upper bound of the element nesting in the XML text [p, end): comments, CDATA
    // sections and quoted attribute values are skipped as the parser skips them.
    bool nestsTooDeep(const char* p, const char* end)
    {
        const auto skipPast = [&](const char* marker)
        {
            const auto length = std::strlen(marker);
            for (; p + length <= end; ++p)
                if (std::memcmp(p, marker, length) == 0)
                {
                    p += length;
                    return;
                }
            p = end;
        };
        const auto startsWith = [&](const char* marker)
        {
            const auto length = std::strlen(marker);
            return p + length <= end && std::memcmp(p, marker, length) == 0;
        };

        int depth = 0;
        while (p < end)
        {
            if (*p++ != '<')
                continue;

            if (startsWith("!--"))
                skipPast("-->");
            else if (startsWith("![CDATA["))
                skipPast("]]>");
            else if (p < end && (*p == '!' || *p == '?'))
                skipPast(">");
            else if (p < end && *p == '/')
                depth = std::max(0, depth - 1);
            else
            {
                if (++depth > kMaxStateDepth)
                    return true;

                for (char quote = 0; p < end; ++p)
                {
                    if (quote != 0)
                    {
                        if (*p == quote)
                            quote = 0;
                    }
                    else if (*p == '"' || *p == '\'')
                        quote = *p;
                    else if (*p == '>')
                    {
                        if (p[-1] == '/')
                            --depth;
                        ++p;
                        break;
                    }
                }
            }
        }
        return false;
    }
}

void GlimmerhainProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    if (! state.isValid())
        return;

    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void GlimmerhainProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto* bytes = static_cast<const char*>(data);
    const auto storedLength = (int) juce::ByteOrder::littleEndianInt(bytes + 4);
    if (storedLength > 0 && nestsTooDeep(bytes + 8, bytes + 8 + std::min(storedLength, sizeInBytes - 8)))
        return;

    // Magic, length and XML parsing: a block that fails any of them changes nothing.
    const auto xml = getXmlFromBinary(data, sizeInBytes);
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
