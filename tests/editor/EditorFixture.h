#pragma once

#include "editor/GlimmerhainEditor.h"
#include "processor/GlimmerhainProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace glimtest
{
    // A processor with its editor, made and deleted the way a host does it.
    class EditorTest : public ::testing::Test
    {
    protected:
        ~EditorTest() override { closeEditor(); }

        GlimmerhainEditor& openEditor()
        {
            closeEditor();
            editor.reset(dynamic_cast<GlimmerhainEditor*>(processor->createEditorIfNeeded()));
            if (editor == nullptr)
                throw std::runtime_error("the processor made no Glimmerhain editor");
            editor->setVisible(true);   // as in the host's window
            return *editor;
        }

        void closeEditor()
        {
            if (editor != nullptr)
            {
                processor->editorBeingDeleted(editor.get());
                editor.reset();
            }
        }

        float value(const juce::String& id) const { return processor->apvts.getRawParameterValue(id)->load(); }
        juce::RangedAudioParameter& param(const juce::String& id) { return *processor->apvts.getParameter(id); }
        void hostSets(const juce::String& id, float plain) { param(id).setValueNotifyingHost(param(id).convertTo0to1(plain)); }

        juce::Image snapshot()
        {
            juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
            juce::Graphics g(image);
            editor->paintEntireComponent(g, false);
            return image;
        }

        std::unique_ptr<GlimmerhainProcessor> processor = std::make_unique<GlimmerhainProcessor>();
        std::unique_ptr<GlimmerhainEditor> editor;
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
