#include "ui/Fonts.h"

#include "ui/VarnelLookAndFeel.h"

#include "bridge_common/BridgeCommon.h"

#include <BinaryData.h>

namespace varnel
{
namespace
{
    struct EmbeddedFace
    {
        const char* fileName;
        const char* data;
        int size;
    };

    const EmbeddedFace embeddedFaces[] = {
        { "Lato-Regular.ttf", BinaryData::LatoRegular_ttf, BinaryData::LatoRegular_ttfSize },
        { "Lato-Bold.ttf", BinaryData::LatoBold_ttf, BinaryData::LatoBold_ttfSize },
        { "Lato-Italic.ttf", BinaryData::LatoItalic_ttf, BinaryData::LatoItalic_ttfSize },
        { "Lato-BoldItalic.ttf", BinaryData::LatoBoldItalic_ttf, BinaryData::LatoBoldItalic_ttfSize },
    };

    // Writes a face unless an identical copy is already there; the temp file and rename keep
    // an interrupted write from leaving a truncated face behind.
    bool ensureFaceFile(const juce::File& folder, const EmbeddedFace& face)
    {
        const auto target = folder.getChildFile(face.fileName);
        const auto size = static_cast<size_t>(face.size);

        if (target.existsAsFile() && target.getSize() == static_cast<juce::int64>(size))
        {
            juce::MemoryBlock existing;
            if (target.loadFileAsData(existing) && existing.matches(face.data, size))
                return true;
        }

        juce::TemporaryFile temp(target);
        {
            juce::FileOutputStream out(temp.getFile());
            if (!out.openedOk() || !out.write(face.data, size))
                return false;
            out.flush();
            if (out.getStatus().failed())
                return false;
        }
        return temp.overwriteTargetFileWithTemporary();
    }

    bool writeFaceFiles()
    {
        const auto folder = fontFolder();
        if (!folder.createDirectory())
            return false;

        for (const auto& face : embeddedFaces)
            if (!ensureFaceFile(folder, face))
                return false;
        return true;
    }

    // JUCE forgets scanned folders and the default look and feel's settings when it shuts
    // down (tests and hosts may start it again), so registration lives as long as JUCE does.
    class Registration : private juce::DeletedAtShutdown
    {
    public:
        Registration()
        {
           #if JUCE_MAC
            ok = true;
           #else
            static const bool filesReady = writeFaceFiles();
            if (filesReady)
                juce::Typeface::scanFolderForFonts(fontFolder());

            const auto styles = juce::Font::findAllTypefaceStyles(fontFamily());
            ok = styles.contains("Regular") && styles.contains("Bold") && styles.contains("Italic")
                 && styles.contains("Bold Italic");

            if (ok)
                juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName(fontFamily());
            else
            {
                DBG("Glimmerhain: Lato could not be registered, text falls back to the system font");
            }
           #endif
        }

        ~Registration() override { clearSingletonInstance(); }

        bool ok = false;

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(Registration)
    };

    JUCE_IMPLEMENT_SINGLETON(Registration)
}

juce::File fontFolder()
{
    return bridge::productFolder().getChildFile("Schriften");
}

bool registerFonts()
{
    return Registration::getInstance()->ok;
}
}
