#pragma once

#include "processor/GlimmerhainProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace glimtest
{
    // Paints a component with its children into an image of its own size.
    inline juce::Image render(juce::Component& component)
    {
        juce::Image image(juce::Image::ARGB, juce::jmax(1, component.getWidth()), juce::jmax(1, component.getHeight()), true);
        juce::Graphics g(image);
        component.paintEntireComponent(g, false);
        return image;
    }

    // Runs the message loop until everything posted so far has been delivered.
    inline void deliverPendingMessages()
    {
        auto delivered = std::make_shared<bool>(false);
        juce::MessageManager::callAsync([delivered] { *delivered = true; });
        for (int i = 0; i < 1000 && !*delivered; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }

    // A processor on the heap (its FIFOs are large) for widgets bound by parameter ID.
    class UiProcessorTest : public ::testing::Test
    {
    protected:
        std::unique_ptr<GlimmerhainProcessor> processor = std::make_unique<GlimmerhainProcessor>();

        juce::RangedAudioParameter& param(const juce::String& id) { return *processor->apvts.getParameter(id); }
        float value(const juce::String& id) const { return processor->apvts.getRawParameterValue(id)->load(); }
        void hostSets(const juce::String& id, float plain)
        {
            auto& p = param(id);
            p.setValueNotifyingHost(p.convertTo0to1(plain));
        }
    };

    // Counts the gestures and value changes a host would see of one parameter.
    struct HostView : juce::AudioProcessorParameter::Listener
    {
        explicit HostView(juce::AudioProcessorParameter& p) : parameter(p) { parameter.addListener(this); }
        ~HostView() override { parameter.removeListener(this); }

        void parameterValueChanged(int, float) override { ++changes; }
        void parameterGestureChanged(int, bool starting) override { gestures += starting ? 1 : 0; }

        juce::AudioProcessorParameter& parameter;
        int changes = 0;
        int gestures = 0;
    };
}
