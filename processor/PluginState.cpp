#include "processor/GlimmerhainProcessor.h"

#include <cstdlib>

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

    // A parameter the block does not mention keeps its value. The framework would connect it
    // to a fresh child without a value and so reset it to its default.
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
        {
            bool found = false;
            for (const auto& child : restored)
                if (child.hasType("PARAM") && child.getProperty("id").toString() == ranged->paramID)
                {
                    found = true;
                    break;
                }

            if (! found)
            {
                juce::ValueTree child("PARAM");
                child.setProperty("id", ranged->paramID, nullptr);
                child.setProperty("value", apvts.getRawParameterValue(ranged->paramID)->load(), nullptr);
                restored.appendChild(child, nullptr);
            }
        }

    apvts.replaceState(restored);

    restoreOrder();
}

void GlimmerhainProcessor::restoreOrder()
{
    // Module order. A state saved with the default order carries none, so a missing "order"
    // means the identity; a malformed one keeps the chain as it is.
    if (! apvts.state.hasProperty("order"))
    {
        for (size_t slot = 0; slot < 9; ++slot)
            order[slot].store((int) slot);
        return;
    }

    juce::StringArray tokens;
    tokens.addTokens(apvts.state.getProperty("order").toString(), " ", "");

    if (tokens.size() == 9)
    {
        std::array<int, 9> newOrder {};
        for (int slot = 0; slot < 9; ++slot)
            newOrder[(size_t) slot] = (int) std::strtol(tokens[slot].toRawUTF8(), nullptr, 10);

        if (isOrderPermutation(newOrder))
        {
            setOrder(newOrder);
            return;
        }
    }

    // The tree then describes the order that actually plays, not the text it could not use.
    writeOrderProperty();
}
