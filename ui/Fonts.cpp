#include "ui/Fonts.h"

#include "ui/VarnelLookAndFeel.h"

#include <BinaryData.h>

#include <memory>

namespace varnel
{
namespace
{
    struct EmbeddedFace
    {
        const char* data;
        int size;
        const char* style;
    };

    // Indexed by the style number of font(): bit 0 bold, bit 1 italic.
    const EmbeddedFace embeddedFaces[4] = {
        { BinaryData::LatoRegular_ttf, BinaryData::LatoRegular_ttfSize, "Regular" },
        { BinaryData::LatoBold_ttf, BinaryData::LatoBold_ttfSize, "Bold" },
        { BinaryData::LatoItalic_ttf, BinaryData::LatoItalic_ttfSize, "Italic" },
        { BinaryData::LatoBoldItalic_ttf, BinaryData::LatoBoldItalic_ttfSize, "Bold Italic" },
    };

    const char* const latoFamily = "Lato";

    // The four faces, read once from the binary data. JUCE's shutdown releases them with its
    // own caches (tests and hosts may start JUCE again, which reads them anew).
    class Faces : private juce::DeletedAtShutdown
    {
    public:
        Faces()
        {
            for (size_t i = 0; i < 4; ++i)
            {
                const auto& face = embeddedFaces[i];
                auto typeface = juce::Typeface::createSystemTypefaceFor(face.data, static_cast<size_t>(face.size));

                // A face FreeType cannot read comes back nameless and would draw nothing.
                if (typeface != nullptr && typeface->getName() == latoFamily && typeface->getStyle() == face.style)
                {
                    faces[i] = typeface;
                }
                else
                {
                    DBG("Glimmerhain: the embedded Lato " << face.style << " is unreadable, text falls back to the system font");
                }
            }
        }

        ~Faces() override { clearSingletonInstance(); }

        juce::Typeface::Ptr faces[4];

        JUCE_DECLARE_SINGLETON(Faces, false)
    };

    // The installed default look and feel and the one it replaced, shared by every scope.
    struct Installation
    {
        std::unique_ptr<DefaultLookAndFeel> lookAndFeel;
        juce::WeakReference<juce::LookAndFeel> previous;
        int scopes = 0;
    };

    Installation& installation()
    {
        static Installation instance;
        return instance;
    }
}

JUCE_IMPLEMENT_SINGLETON(Faces)

juce::Typeface::Ptr embeddedTypefaceFor(const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    const bool defaultSans = name == juce::Font::getDefaultSansSerifFontName() && fontFamily() == latoFamily;
    if (name != latoFamily && !defaultSans)
        return {};

    const auto style = (font.isBold() ? 1u : 0u) | (font.isItalic() ? 2u : 0u);
    return Faces::getInstance()->faces[style];
}

juce::Typeface::Ptr typefaceForFont(juce::LookAndFeel_V4& lookAndFeel, const juce::Font& font)
{
    if (auto face = embeddedTypefaceFor(font))
        return face;
    return lookAndFeel.juce::LookAndFeel_V4::getTypefaceForFont(font);
}

juce::Typeface::Ptr DefaultLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    return typefaceForFont(*this, font);
}

ScopedDefaultFonts::ScopedDefaultFonts()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& state = installation();
    if (state.scopes++ > 0)
        return;

    // Read the faces here rather than inside JUCE's typeface cache lock on the first paint.
    Faces::getInstance();

    state.previous = &juce::LookAndFeel::getDefaultLookAndFeel();
    state.lookAndFeel = std::make_unique<DefaultLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(state.lookAndFeel.get());

    // The cache keeps faces by name, and "<Sans-Serif>" may already stand for the system font.
    juce::Typeface::clearTypefaceCache();
}

ScopedDefaultFonts::~ScopedDefaultFonts()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& state = installation();
    if (--state.scopes > 0)
        return;

    // Someone who installed a look of their own after us keeps it.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == state.lookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel(state.previous.get());

    juce::Typeface::clearTypefaceCache();
    state.previous = nullptr;
    state.lookAndFeel.reset();
}
}
