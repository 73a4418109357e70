#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// JUCE 7 registers no in-memory typeface under its family name, so the embedded Lato faces are
// handed out by the look and feel instead: JUCE resolves every font through its default look
// and feel's getTypefaceForFont. Nothing is written to disk.
namespace varnel
{
    // The embedded Lato face for `font`'s bold and italic flags when the font asks for "Lato",
    // or for JUCE's default sans where Lato is the UI's family; null for any other family, or
    // when the faces could not be read. The faces live as long as JUCE does and are made
    // again if it starts anew. Any thread.
    juce::Typeface::Ptr embeddedTypefaceFor(const juce::Font& font);

    // What a look and feel of this UI answers in getTypefaceForFont: the embedded face, else
    // the stock lookup of `lookAndFeel`'s base class.
    juce::Typeface::Ptr typefaceForFont(juce::LookAndFeel_V4& lookAndFeel, const juce::Font& font);

    // JUCE's stock look, so its stand-alone window keeps its own appearance, with Lato as the
    // default sans so that menus, tooltips and dialogs match the UI.
    class DefaultLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        DefaultLookAndFeel() = default;

        juce::Typeface::Ptr getTypefaceForFont(const juce::Font&) override;
    };

    // While at least one of these exists, a DefaultLookAndFeel is JUCE's default look and feel;
    // the last one to go puts back the one it replaced. Held by the UI's own look and feel, so
    // it spans the life of the UI. Message thread only.
    class ScopedDefaultFonts
    {
    public:
        ScopedDefaultFonts();
        ~ScopedDefaultFonts();

    private:
        JUCE_DECLARE_NON_COPYABLE(ScopedDefaultFonts)
    };
}
