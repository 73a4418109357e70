#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace ui
{
    // A painted layer that only changes with its size, the pixel scale and a key (a backdrop, a
    // plot's background and grid): drawn once into an image at the screen's resolution and then
    // copied, because JUCE's software renderer works out every gradient pixel on every paint.
    class CachedLayer
    {
    public:
        template <typename Paint>
        void draw(juce::Graphics& g, int width, int height, juce::int64 key, Paint&& paint)
        {
            const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
            if (image.isNull() || width != shownWidth || height != shownHeight || scale != shownScale || key != shownKey)
            {
                shownWidth = width;
                shownHeight = height;
                shownScale = scale;
                shownKey = key;
                image = {};
                if (width <= 0 || height <= 0)
                    return;
                image = juce::Image(juce::Image::ARGB, juce::jmax(1, static_cast<int>(std::ceil(static_cast<float>(width) * scale))),
                                    juce::jmax(1, static_cast<int>(std::ceil(static_cast<float>(height) * scale))), true);
                juce::Graphics layer(image);
                layer.addTransform(juce::AffineTransform::scale(scale));
                paint(layer);
            }
            if (image.isNull())
                return;
            if (scale == 1.0f)
                g.drawImageAt(image, 0, 0);
            else
                g.drawImageTransformed(image, juce::AffineTransform::scale(1.0f / scale));
        }

    private:
        juce::Image image;
        int shownWidth = -1, shownHeight = -1;
        float shownScale = 0.0f;
        juce::int64 shownKey = 0;
    };
}
