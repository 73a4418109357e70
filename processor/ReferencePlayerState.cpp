#include "processor/GlimmerhainProcessor.h"

// The "REFPLAYER" child of the stored state: the reference songs, their selection and loop.

void GlimmerhainProcessor::restoreReferencePlayer()
{
    auto child = apvts.state.getChildWithName("REFPLAYER");
    if (! child.isValid())
        return;

    const auto loaded = referencePlayer.getPaths();
    for (const auto& line : ReferencePlayer::splitPaths(child.getProperty("dateien").toString()))
    {
        // Paths compare exactly: on Linux two names that differ in letter case are two files.
        if (line.isEmpty() || ! juce::File::isAbsolutePath(line) || loaded.contains(line))
            continue;
        const juce::File file(line);
        if (file.exists() && ! file.isDirectory())
            referencePlayer.load(file);
    }

    const juce::ScopedLock sl(stateTreeLock);
    child.setProperty("ausstehend", (int) child.getProperty("auswahl", 0), nullptr);
    refPlayerSignature = {};
}

void GlimmerhainProcessor::syncReferencePlayerState()
{
    auto child = apvts.state.getChildWithName("REFPLAYER");

    // A restored selection waits until the restored songs have loaded. It names its song by the
    // stored list, not by position: a missing file must not shift it onto another song.
    if (child.isValid() && (int) child.getProperty("ausstehend", -1) >= 0 && referencePlayer.pendingLoads.load() <= 0)
    {
        const int pending = child.getProperty("ausstehend");
        const auto saved = ReferencePlayer::splitPaths(child.getProperty("dateien").toString());
        if (pending < saved.size())
            referencePlayer.restoreSelection(saved[pending], child.getProperty("schleife_von", 0.0),
                                             child.getProperty("schleife_bis", 0.0));
        const juce::ScopedLock sl(stateTreeLock);
        child.setProperty("ausstehend", -1, nullptr);
    }

    if (referencePlayer.pendingLoads.load() >= 1)
        return;
    const auto signature = referencePlayer.signature();
    if (signature == refPlayerSignature)
        return;

    refPlayerSignature = signature;
    const juce::ScopedLock sl(stateTreeLock);
    child = apvts.state.getOrCreateChildWithName("REFPLAYER", nullptr);
    child.setProperty("dateien", referencePlayer.getPaths().joinIntoString("\n"), nullptr);
    child.setProperty("auswahl", referencePlayer.selected.load(), nullptr);
    child.setProperty("schleife_von", referencePlayer.loopStart.load(), nullptr);
    child.setProperty("schleife_bis", referencePlayer.loopEnd.load(), nullptr);
}
