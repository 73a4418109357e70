/*
 * Keeps curves as JSON files, one per curve, and as the text stored in the plug-in state. save()
 * and load() both find a file through fileNameFor(), whereas savedNames() goes by the name written
 * inside each file. newCurveName() consults both, because different names can lead to the same
 * file. Curve::toVar() and Curve::fromVar() do the conversion in both directions.
 */
#include "assistant/TargetCurve.h"

#include "bridge_common/Json.h"
#include "bridge_common/LineFraming.h"
#include "bridge_common/PrivateFiles.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace targets
{
namespace
{
    // Larger than any curve of the 200 songs a run may learn, small enough to read at once.
    constexpr off_t kMaxCurveFileBytes = 4 * 1024 * 1024;

    // The JSON of a regular file of sane size. A FIFO, a device or a symlink to one is refused
    // without blocking; nesting depth is checked before anything is built.
    bool readJsonFile(const juce::File& file, juce::var& out)
    {
        const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return false;

        struct stat info {};
        // Checked on the open descriptor, so the file tested is the one read, even if the path is
        // replaced meanwhile.
        bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxCurveFileBytes;

        juce::MemoryBlock bytes;
        if (ok)
        {
            // One byte more than stated, so a file that grew meanwhile is noticed.
            bytes.setSize((size_t) info.st_size + 1);
            size_t got = 0;
            while (got < bytes.getSize())
            {
                const auto n = ::read(fd, static_cast<char*>(bytes.getData()) + got, bytes.getSize() - got);
                // A signal can interrupt the read before any data arrives; that is retried rather
                // than taken as the end.
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += (size_t) n;
            }
            // For a stated 100 bytes the buffer holds 101: receiving 101 refuses the file, while
            // 100 or fewer pass and the buffer is cut to what arrived.
            ok = got <= (size_t) info.st_size;
            bytes.setSize(got);
        }
        ::close(fd);
        if (! ok)
            return false;

        auto* text = static_cast<const char*>(bytes.getData());
        auto size = bytes.getSize();
        // Skips a UTF-8 byte order mark, so the parser starts at the JSON itself.
        if (size >= 3 && std::memcmp(text, "\xef\xbb\xbf", 3) == 0)
        {
            text += 3;
            size -= 3;
        }

        return bridge::parseJson(bridge::decodeUtf8Lossy(text, size), out);
    }

    juce::Array<juce::File> curveFiles()
    {
        return curveFolder().findChildFiles(juce::File::findFiles, false, "*.json");
    }
}

juce::String toStateText(const Curve& curve)
{
    auto json = curve.toVar();
    // toVar() builds a new object on each call, so the extra key touches neither the curve nor its
    // file form. Without songs it is the only source of the count when the text is read back.
    json.getDynamicObject()->setProperty("songs_anzahl", curve.songCount);
    return bridge::toJson(json, true);
}

bool fromStateText(const juce::String& text, Curve& out)
{
    juce::var json;
    if (! bridge::parseJson(text, json) || ! json.isObject())
        return false;
    out = Curve::fromVar(json);
    return true;
}

juce::File curveFolder()
{
    return bridge::productFolder().getChildFile("Zielkurven");
}

juce::String fileNameFor(const juce::String& name)
{
    // Distinct names can share a file: "Mix 1.2" and "Mix 1_2" both become "Mix 1_2.json".
    return juce::File::createLegalFileName(name).replaceCharacter('.', '_') + ".json";
}

bool save(const Curve& curve)
{
    const auto folder = curveFolder();
    folder.createDirectory();

    const auto text = bridge::toJson(curve.toVar(), false, "\r\n") + "\r\n";
    return bridge::writePrivateFile(folder.getChildFile(fileNameFor(curve.name)), text);
}

juce::StringArray savedNames()
{
    juce::StringArray names;
    for (const auto& file : curveFiles())
    {
        juce::var json;
        // Unreadable files and those without a text name are skipped. load() finds a listed name
        // only under the file name derived from it, so a curve file renamed by hand can be listed
        // yet not load.
        if (readJsonFile(file, json))
            if (const auto name = json["name"]; name.isString() && name.toString().isNotEmpty())
                names.add(name.toString());
    }

    names.sortNatural();
    return names;
}

bool load(const juce::String& name, Curve& out)
{
    juce::var json;
    if (! readJsonFile(curveFolder().getChildFile(fileNameFor(name)), json) || ! json.isObject())
        return false;

    // Built in a local first, so `out` keeps its old curve when the name turns out empty.
    auto curve = Curve::fromVar(json);
    if (curve.name.isEmpty())
        return false;

    out = std::move(curve);
    return true;
}

juce::String newCurveName(const juce::String& baseName)
{
    auto name = baseName.trim();
    // The limit applies before numbering, so a suffix can take the result past 40 characters.
    name = name.isEmpty() ? juce::String("Meine Zielkurve") : name.substring(0, 40);

    const auto existing = savedNames();
    const auto folder = curveFolder();
    const auto taken = [&](const juce::String& candidate)
    {
        return existing.contains(candidate, true) || folder.getChildFile(fileNameFor(candidate)).exists();
    };

    auto candidate = name;
    // The number always follows the base name: with "Rock" and "Rock 2" taken, the result is "Rock
    // 3". Nothing is reserved until a curve is saved.
    for (int n = 2; taken(candidate); ++n)
        candidate = name + " " + juce::String(n);
    return candidate;
}
}
