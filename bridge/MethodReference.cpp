#include "bridge/Methods.h"

#include "assistant/AudioFiles.h"
#include "bridge/AiBridge.h"
#include "processor/GlimmerhainProcessor.h"

namespace aibridge
{

juce::var loadReference(AiBridge& bridge, const juce::var& parameter, const juce::String&, juce::String& error)
{
    const auto notFound = "Datei nicht gefunden (absoluten Pfad angeben)";
    const auto path = parameter.getProperty("pfad", {}).toString();

    if (! (path.startsWithChar('/') || path.startsWithChar('~')))
    {
        error = notFound;
        return {};
    }

    // "~" and "~user/" expand to home folders; "~nosuchuser/" stays relative and is refused
    // with every other path that is not an absolute path to a regular file (a FIFO named
    // x.wav would block the analysis for good).
    const juce::File file(path);
    if (! audiofiles::isOpenableFile(file))
    {
        error = notFound;
        return {};
    }

    if (! file.hasFileExtension("wav;aif;aiff;flac;mp3;ogg"))
    {
        error = "Nur WAV, AIFF, FLAC, MP3 oder OGG";
        return {};
    }

    // The processor ignores a load while another one is analysed; saying so beats a success
    // whose file is never analysed.
    if (bridge.processor.matchRefLoading.load())
    {
        error = u8("Es wird schon eine Referenz analysiert – bitte später erneut versuchen.");
        return {};
    }

    bridge.processor.loadReference(file);
    bridge.addLog("Referenz wird geladen: " + file.getFileName());

    auto result = std::make_unique<juce::DynamicObject>();
    result->setProperty("status", u8("wird analysiert – danach mit analyse prüfen (referenz.wird_analysiert = false)"));
    return juce::var(result.release());
}

} // namespace aibridge
