#include "processor/GlimmerhainProcessor.h"

#include <set>
#include <vector>

// The "REFPLAYER" child of the stored state: the reference songs, their selection and loop.

void GlimmerhainProcessor::restoreReferencePlayer()
{
    auto child = apvts.state.getChildWithName("REFPLAYER");
    if (! child.isValid())
        return;

    // Each song once, and no more than the player keeps: of the distinct songs in their order,
    // the last four that exist (a fifth would evict the first anyway). A list holding one
    // path thousands of times decodes it once.
    const auto loaded = referencePlayer.getPaths();
    std::set<juce::String> seen;
    juce::StringArray candidates;
    for (const auto& line : ReferencePlayer::splitPaths(child.getProperty("dateien").toString()))
    {
        // Paths compare exactly: on Linux two names that differ in letter case are two files.
        if (line.isEmpty() || ! juce::File::isAbsolutePath(line) || loaded.contains(line) || ! seen.insert(line).second)
            continue;
        candidates.add(line);
    }

    std::vector<juce::File> chosen;
    for (int i = candidates.size(); --i >= 0 && (int) chosen.size() < ReferencePlayer::kMaxTracks;)
    {
        const juce::File file(candidates[i]);
        if (file.exists() && ! file.isDirectory())
            chosen.insert(chosen.begin(), file);
    }
    for (const auto& file : chosen)
        referencePlayer.load(file);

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
