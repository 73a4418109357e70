#pragma once

#include "processor/GlimmerhainProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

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

    // Paints like render() and notes every glyph drawn narrower than its font: what
    // drawFittedText (and the labels and buttons that use it) does to text that does not fit.
    struct SqueezeWatch
    {
        struct Glyph { juce::Point<float> at; float scale; float height; };
        juce::Image image;
        std::vector<Glyph> squeezed;

        // "12 glyphs at (x, y) scale 0.78 height 12, ..." grouped by the lines they sit on.
        juce::String describe() const
        {
            juce::String text;
            juce::Point<float> last { -1000.0f, -1000.0f };
            int count = 0;
            for (const auto& glyph : squeezed)
            {
                if (std::abs(glyph.at.y - last.y) > 1.0f || glyph.at.x - last.x > 30.0f || glyph.at.x < last.x)
                {
                    text << (count > 0 ? ", " : "") << "(" << juce::roundToInt(glyph.at.x) << ", " << juce::roundToInt(glyph.at.y)
                         << ") scale " << juce::String(glyph.scale, 2) << " height " << juce::String(glyph.height, 1);
                    ++count;
                }
                last = glyph.at;
            }
            return text;
        }
    };

    inline SqueezeWatch renderWatchingText(juce::Component& component)
    {
        struct Context : juce::LowLevelGraphicsSoftwareRenderer
        {
            Context(const juce::Image& target, std::vector<SqueezeWatch::Glyph>& out)
                : juce::LowLevelGraphicsSoftwareRenderer(target), glyphs(out)
            {
            }
            void drawGlyph(int glyphNumber, const juce::AffineTransform& t) override
            {
                const auto& font = getFont();
                if (font.getHorizontalScale() < 0.999f)
                {
                    auto at = juce::Point<float>().transformedBy(stack->transform.getTransformWith(t));
                    glyphs.push_back({ at, font.getHorizontalScale(), font.getHeight() });
                }
                juce::LowLevelGraphicsSoftwareRenderer::drawGlyph(glyphNumber, t);
            }
            std::vector<SqueezeWatch::Glyph>& glyphs;
        };

        SqueezeWatch watch;
        watch.image = juce::Image(juce::Image::ARGB, juce::jmax(1, component.getWidth()), juce::jmax(1, component.getHeight()), true);
        Context context(watch.image, watch.squeezed);
        juce::Graphics g(context);
        component.paintEntireComponent(g, false);
        return watch;
    }

    // Writes a picture into $GLIM_PICTURES when that names a folder, for a person to look at.
    inline void keepPicture(const juce::Image& image, const juce::String& name)
    {
        const auto folder = juce::SystemStats::getEnvironmentVariable("GLIM_PICTURES", {});
        if (folder.isEmpty() || ! juce::File(folder).isDirectory())
            return;
        const auto file = juce::File(folder).getChildFile(name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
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
