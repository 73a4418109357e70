#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

#include "assistant/AudioFiles.h"
#include "bridge_common/NumberText.h"
#include "processor/Formatters.h"
#include "processor/MatchEqState.h"
#include "processor/dsp/MatchDesign.h"

#include <algorithm>
#include <cmath>

// The Match-EQ's message-thread side: the reference file's analysis, the end of a learning
// run, the design of the correction, and the "MATCH" child of the stored state.

namespace
{
constexpr int kReferenceBlock = 32768;
constexpr double kReferenceSeconds = 600.0;
// The counter is compared before it is raised, so the waiting ticks that see 0 to 7 pass and the
// ninth, which sees 8, forces the end.
constexpr int kForcedEndTicks = 8;

class MatchReferenceJob final : public juce::ThreadPoolJob
{
public:
    MatchReferenceJob(GlimmerhainProcessor& p, const juce::File& f)
        : juce::ThreadPoolJob("Match-EQ Referenz"), processor(p), file(f)
    {
    }

    JobStatus runJob() override
    {
        juce::AudioFormatManager formats;
        audiofiles::registerFormats(formats);
        MatchReferenceAnalysis result;
        const auto reader = audiofiles::openReader(formats, file);
        // The job's shouldExit() is polled between blocks, so a pool that is closing waits for one
        // block at most, not for the whole file.
        if (reader != nullptr && analyseMatchReference(*reader, file.getSize(), result, [this] { return shouldExit(); }))
        {
            {
                // All four fields change under one lock, so a reader never pairs a new spectrum
                // with an old name. A failed or stopped analysis skips this and keeps the previous
                // reference.
                const juce::ScopedLock sl(processor.matchLock);
                processor.matchRefSpectrum = result.spectrum;
                processor.matchRefLufs = result.lufs;
                processor.matchRefName = file.getFileName();
                processor.matchRefValid = true;
            }
            // The pool thread does not touch the state tree; it only asks, and finishMatchLearning
            // does the writing. Both flags follow the data, so whoever sees them finds the new
            // reference.
            processor.matchStoreRequest.store(true);
            processor.matchDirty.store(true);
        }
        // Cleared on success and failure alike, or loadReference would refuse every later file.
        processor.matchRefLoading.store(false);
        return jobHasFinished;
    }

private:
    GlimmerhainProcessor& processor;
    juce::File file;
};
} // namespace

// Writes to out only after the last block, so a false return leaves it as it was.
bool analyseMatchReference(juce::AudioFormatReader& reader, juce::int64 fileBytes,
                           MatchReferenceAnalysis& out, const std::function<bool()>& shouldStop)
{
    if (reader.lengthInSamples <= 0 || audiofiles::claimsTooMuch(reader, fileBytes))
        return false;

    const double fs = reader.sampleRate > 0.0 ? reader.sampleRate : 44100.0;
    auto spectrum = std::make_unique<ms::SpectrumAccumulator>();
    auto meter = std::make_unique<ms::LoudnessMeter>();
    spectrum->prepare(fs);
    meter->prepare(fs);

    // At 48 kHz the limit is 28,800,000 samples, which makes 879 blocks, the last of 29,696
    // samples. A shorter file ends the loop at its own length.
    const auto limit = std::min((juce::int64) (kReferenceSeconds * fs), reader.lengthInSamples);
    juce::AudioBuffer<float> block(2, kReferenceBlock);
    for (juce::int64 start = 0; start < limit; start += kReferenceBlock)
    {
        if (shouldStop())
            return false;
        const int n = (int) std::min<juce::int64>(kReferenceBlock, limit - start);
        // With both channel flags set, JUCE copies a mono file to both channels, so the two read
        // pointers below hold audio in either case.
        if (! reader.read(&block, 0, n, start, true, true))
            return false;
        spectrum->accumulate(block.getReadPointer(0), block.getReadPointer(1), n);
        meter->process(block.getReadPointer(0), block.getReadPointer(1), n);
    }

    spectrum->levelsDb(out.spectrum.data());
    out.lufs = meter->integrated;
    return true;
}

juce::String arrayToText(const std::array<float, ms::kThirdOctaveBands>& values)
{
    juce::StringArray numbers;
    for (const float v : values)
        numbers.add(params::decimals(v, 2));
    return numbers.joinIntoString(" ");
}

std::array<float, ms::kThirdOctaveBands> textToArray(const juce::String& text)
{
    // One walk over the text: a stored attribute may be megabytes of garbage.
    std::array<float, ms::kThirdOctaveBands> values {};
    auto p = text.getCharPointer();
    for (size_t index = 0; index < values.size(); ++index)
    {
        const auto tokenStart = p;
        while (! p.isEmpty() && *p != ' ')
            ++p;
        const double v = bridge::readLeadingNumber(juce::String(tokenStart, p).toStdString()).value_or(0.0);
        values[index] = std::abs(v) <= 1000.0 ? (float) v : 0.0f;
        if (p.isEmpty())
            break;
        ++p; // the blank ends the token
    }
    return values;
}

void GlimmerhainProcessor::loadReference(const juce::File& file)
{
    // The exchange lets one job run at a time; a file asked for meanwhile is dropped, not queued.
    // The pool owns the job and deletes it.
    if (! matchRefLoading.exchange(true))
        pool.addJob(new MatchReferenceJob(*this, file), true);
}

void GlimmerhainProcessor::storeMatchState()
{
    bool refValid, srcValid;
    std::array<float, ms::kThirdOctaveBands> ref, src;
    juce::String name;
    float lufs;
    {
        // Copies first and formats later, so the lock is held only for the copying and is never
        // nested with stateTreeLock.
        const juce::ScopedLock sl(matchLock);
        refValid = matchRefValid;
        srcValid = matchSrcValid;
        ref = matchRefSpectrum;
        src = matchSrcSpectrum;
        name = matchRefName;
        lufs = matchRefLufs;
    }

    // Written outside the match lock, so that the tree's listeners never run under it.
    const juce::ScopedLock sl(stateTreeLock);
    auto child = apvts.state.getOrCreateChildWithName("MATCH", nullptr);
    child.setProperty("refValid", refValid, nullptr);
    child.setProperty("srcValid", srcValid, nullptr);
    child.setProperty("ref", arrayToText(ref), nullptr);
    child.setProperty("src", arrayToText(src), nullptr);
    child.setProperty("refName", name, nullptr);
    child.setProperty("refLufs", (double) lufs, nullptr);
}

void GlimmerhainProcessor::restoreMatchState()
{
    // Without a "MATCH" child this tree is invalid and its properties give their defaults: both
    // flags become false and the loudness -14.
    const auto child = apvts.state.getChildWithName("MATCH");
    const auto lufs = (double) child.getProperty("refLufs", -14.0);
    {
        const juce::ScopedLock sl(matchLock);
        matchRefValid = child.isValid() && (bool) child.getProperty("refValid", false);
        matchSrcValid = child.isValid() && (bool) child.getProperty("srcValid", false);
        matchRefSpectrum = textToArray(child.getProperty("ref").toString());
        matchSrcSpectrum = textToArray(child.getProperty("src").toString());
        matchRefName = child.getProperty("refName").toString();
        matchRefLufs = std::isfinite(lufs) && std::abs(lufs) <= 1000.0 ? (float) lufs : -14.0f;
    }
    // Needed even when nothing valid was restored, since the redesign then flattens the curve of
    // the previous state.
    matchDirty.store(true);
}

void GlimmerhainProcessor::finishMatchLearning()
{
    // A run the timer ended itself is read one tick later: a chunk that saw learning still on
    // may have been adding to the learner in the tick that stopped it.
    if (matchFinishNextTick)
    {
        matchFinishNextTick = false;
        matchLearnFinished.store(true);
    }
    else if (matchStopRequest.load() && matchStopTicks++ >= kForcedEndTicks)
    {
        // No chunk reached the Match-EQ's slot since "Lernen beenden".
        matchStopRequest.store(false);
        // The audio side did not end the run, so learning is switched off here and the spectrum is
        // read on the next call.
        matchLearning.store(false);
        matchFinishNextTick = true;
    }

    if (matchLearnFinished.exchange(false))
    {
        matchStopTicks = 0;
        std::array<float, ms::kThirdOctaveBands> levels {};
        matchLearner.levelsDb(levels.data());
        const double rate = matchLearner.sampleRate;
        // Needs more than one second of audio: at 48 kHz, 48,000 samples are still too few. A
        // shorter run keeps the earlier source spectrum.
        if (rate > 0.0 && (double) matchLearner.sampleCount / rate > 1.0)
        {
            const juce::ScopedLock sl(matchLock);
            matchSrcSpectrum = levels;
            matchSrcValid = true;
        }
        storeMatchState();
        matchDirty.store(true);
    }

    if (matchStoreRequest.exchange(false))
        storeMatchState();
}

void GlimmerhainProcessor::designMatchCorrection()
{
    if (! matchDirty.exchange(false))
        return;

    std::array<float, ms::kThirdOctaveBands> ref, src;
    bool both;
    {
        const juce::ScopedLock sl(matchLock);
        both = matchRefValid && matchSrcValid;
        ref = matchRefSpectrum;
        src = matchSrcSpectrum;
    }

    const auto gains = both ? ms::designMatchCorrection(ref, src, params->get(ParamPointers::matchAmount),
                                                        params->get(ParamPointers::matchSmooth), chain->currentSampleRate)
                            : ms::ThirdOctaveArray {};
    for (size_t i = 0; i < gains.size(); ++i)
        matchCurveDb[i].store(gains[i]);
}
