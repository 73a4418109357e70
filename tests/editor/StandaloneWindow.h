#pragma once

// The real stand-alone window under the X server of the test run: started from the built app,
// driven with xdotool, photographed with ImageMagick's import, its saved state read back.
#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace glimtest
{
    inline juce::String run(const juce::StringArray& command)
    {
        juce::ChildProcess child;
        if (!child.start(command))
            return {};
        auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish(20000);
        return output;
    }

    inline bool haveTool(const char* tool) { return run({ "sh", "-c", juce::String("command -v ") + tool }).isNotEmpty(); }

    inline void pause(int ms) { juce::Thread::sleep(ms); }

    class StandaloneWindow
    {
    public:
        explicit StandaloneWindow(const juce::String& app)
        {
            started = child.start(app, 0);
            if (!started)
                return;
            window = run({ "timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Glimmerhain$" })
                         .trim().upToFirstOccurrenceOf("\n", false, false);
            pause(2000);
            juce::StringPairArray geometry;
            for (const auto& line : juce::StringArray::fromLines(run({ "xdotool", "getwindowgeometry", "--shell", window })))
                geometry.set(line.upToFirstOccurrenceOf("=", false, false), line.fromFirstOccurrenceOf("=", false, false));
            width = geometry["WIDTH"].getIntValue();
            // The 1100 × 760 editor sits at the bottom centre of the window, inside a 4 px border.
            origin = { geometry["X"].getIntValue() + (width - 1100) / 2,
                       geometry["Y"].getIntValue() + geometry["HEIGHT"].getIntValue() - 4 - 760 };
            frameTop = geometry["Y"].getIntValue();
            frameRight = geometry["X"].getIntValue() + width;
        }

        ~StandaloneWindow()
        {
            if (child.isRunning())
                child.kill();
        }

        bool ready() const { return started && window.isNotEmpty() && width > 0; }

        void moveTo(float x, float y) const
        {
            run({ "xdotool", "mousemove", juce::String(origin.x + juce::roundToInt(x)), juce::String(origin.y + juce::roundToInt(y)) });
            pause(150);
        }

        void click(const juce::String& button = "1", int repeat = 1) const
        {
            run({ "xdotool", "click", "--repeat", juce::String(repeat), "--delay", "80", button });
            pause(400);
        }

        void drag(juce::Point<float> from, juce::Point<float> to) const
        {
            moveTo(from.x, from.y);
            run({ "xdotool", "mousedown", "1" });
            pause(150);
            for (int step = 1; step <= 4; ++step)
                moveTo(from.x + (to.x - from.x) * static_cast<float>(step) / 4.0f, from.y + (to.y - from.y) * static_cast<float>(step) / 4.0f);
            run({ "xdotool", "mouseup", "1" });
            pause(400);
        }

        // The picture of the whole screen; (x, y) of the editor at image(origin + (x, y)).
        juce::Image picture() const
        {
            const auto file = juce::File::createTempFile(".png");
            run({ "import", "-window", "root", file.getFullPathName() });
            auto image = juce::ImageFileFormat::loadFrom(file);
            file.deleteFile();
            return image;
        }

        juce::Colour pixel(const juce::Image& image, float x, float y) const
        {
            return image.getPixelAt(origin.x + juce::roundToInt(x), origin.y + juce::roundToInt(y));
        }

        // The first picture for which `shows` holds, or the last one taken: a loaded machine
        // can take longer than the usual pause to repaint after an input.
        template <typename Shows>
        juce::Image pictureWhere(Shows&& shows, int timeoutMs = 5000) const
        {
            auto image = picture();
            for (int waited = 0; ! shows(image) && waited < timeoutMs; waited += 250)
            {
                pause(250);
                image = picture();
            }
            return image;
        }

        juce::Image pictureShowing(float x, float y, juce::Colour colour, int timeoutMs = 5000) const
        {
            return pictureWhere([&](const juce::Image& image) { return pixel(image, x, y) == colour; }, timeoutMs);
        }

        // Closes the window with its close button, so that the app saves its state, and waits.
        bool close()
        {
            run({ "xdotool", "mousemove", juce::String(frameRight - 20), juce::String(frameTop + 16), "click", "1" });
            return child.waitForProcessToFinish(15000);
        }

        juce::Point<int> origin;

    private:
        juce::ChildProcess child;
        bool started = false;
        juce::String window;
        int width = 0, frameTop = 0, frameRight = 0;
    };

    // The parameters of the state the stand-alone app saved in its settings file.
    inline std::map<juce::String, float> savedParameters()
    {
        std::map<juce::String, float> values;
        const auto settings = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config/Glimmerhain.settings");
        const auto xml = juce::parseXML(settings);
        if (xml == nullptr)
            return values;
        juce::MemoryBlock state;
        for (auto* entry : xml->getChildWithTagNameIterator("VALUE"))
            if (entry->getStringAttribute("name") == "filterState")
                state.fromBase64Encoding(entry->getStringAttribute("val"));
        if (const auto tree = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize())))
            for (auto* param : tree->getChildWithTagNameIterator("PARAM"))
                values[param->getStringAttribute("id")] = static_cast<float>(param->getDoubleAttribute("value"));
        return values;
    }

}
