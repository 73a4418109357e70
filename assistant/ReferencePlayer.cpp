/*
 * Decodes reference songs on a one-thread pool, measures them and swaps each finished track into a
 * shared list. load() queues a LoadJob, which runs analyseFile() and analyse() without the lock
 * and passes the result to insert(). The list, the selection and the play position change under a
 * spin lock, so memory is reserved before it is taken and old songs are freed after it is
 * released. insert() and a changed selection end in publish(), which refreshes selectedLufs and
 * posts onChange. Jobs and posted messages check the alive flag first, and the destructor clears
 * it before it empties the pool.
 */
#include "assistant/ReferencePlayer.h"

#include "assistant/AudioFiles.h"
#include "processor/dsp/LoudnessMeter.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace
{
// Also the distance between two stop checks in readAll() and resample(): at 48 kHz one block is
// about 1.4 s of audio.
constexpr int kReadBlock = 65536;
constexpr int kMeterBlock = 8192;

juce::String unreadableText (const juce::File& file)
{
    return file.getFileName() + ": kein lesbares Audioformat";
}

// Reads the first n frames in blocks into two channels (mono duplicated).
bool readAll (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& out, int n,
              const std::function<bool()>& shouldStop)
{
    // The last block is cut to what is left: n = 100000 gives blocks of 65536 and 34464 frames.
    for (int start = 0; start < n; start += kReadBlock)
    {
        if (shouldStop())
            return false;
        if (! reader.read (&out, start, std::min (kReadBlock, n - start), start, true, true))
            return false;
    }
    return true;
}

// ratio is input frames per output frame, and the size of out decides how much is produced. False
// means the work was stopped and out is only partly filled.
bool resample (const juce::AudioBuffer<float>& in, int n, double ratio, juce::AudioBuffer<float>& out,
               const std::function<bool()>& shouldStop)
{
    const int produced = out.getNumSamples();
    for (int ch = 0; ch < 2; ++ch)
    {
        // A fresh interpolator per channel, because it carries filter history that must not leak
        // from the left channel into the right.
        juce::WindowedSincInterpolator interpolator;
        const float* source = in.getReadPointer (ch);
        float* target = out.getWritePointer (ch);
        int used = 0;
        for (int done = 0; done < produced; done += kReadBlock)
        {
            if (shouldStop())
                return false;
            const int count = std::min (kReadBlock, produced - done);
            // process() returns the input frames it consumed, so the next block continues exactly
            // there. The available count keeps it from reading past n; with a wrap of 0 it is fed
            // silence beyond the end.
            used += interpolator.process (ratio, source + used, target + done, count, std::max (0, n - used), 0);
        }
    }
    return true;
}

// Needs the final audio and sampleRate in place, since the meter is prepared for that rate.
void measure (ReferencePlayer::Track& track)
{
    ms::LoudnessMeter meter;
    meter.prepare (track.sampleRate);
    const int total = track.audio.getNumSamples();
    for (int start = 0; start < total; start += kMeterBlock)
        meter.process (track.audio.getReadPointer (0, start), track.audio.getReadPointer (1, start),
                       std::min (kMeterBlock, total - start));

    track.lufs = meter.integrated;
    track.lra = meter.loudnessRange;
    // Linear peak to decibels: 0.5 becomes about -6.0. Zero is caught first because its logarithm
    // is minus infinity, and -120 is the floor.
    track.truePeak = meter.truePeak > 0.0f ? std::max (-120.0f, 20.0f * std::log10 (meter.truePeak)) : -120.0f;
}

void drawWaveform (ReferencePlayer::Track& track)
{
    track.waveform.assign ((size_t) ReferencePlayer::kWaveformPoints, 0.0f);
    // A buffer still flagged as cleared is silent, so the zeros just assigned are already the
    // answer.
    if (track.audio.hasBeenCleared())
        return;
    // 64 bits because of the product below: 1200 points times 34,560,000 frames (720 s at 48 kHz)
    // does not fit an int.
    const juce::int64 total = track.audio.getNumSamples();
    for (int i = 0; i < ReferencePlayer::kWaveformPoints; ++i)
    {
        // Each slice ends where the next begins, so no frame is missed or counted twice. With
        // fewer frames than points some slices are empty and stay 0: for 1000 frames, point 0
        // covers 0 to 0 and point 1 covers 0 to 1.
        const auto from = (int) (i * total / ReferencePlayer::kWaveformPoints);
        const auto to = (int) ((i + 1) * total / ReferencePlayer::kWaveformPoints);
        if (to > from)
            track.waveform[(size_t) i] = std::max (track.audio.getMagnitude (0, from, to - from),
                                                   track.audio.getMagnitude (1, from, to - from));
    }
}
} // namespace

//==============================================================================
class ReferencePlayer::LoadJob final : public juce::ThreadPoolJob
{
public:
    // Runs on the thread calling load(), while the player still exists; the job keeps only a weak
    // hold on the flag.
    LoadJob (ReferencePlayer& p, const juce::File& f, double r)
        : juce::ThreadPoolJob ("Referenz laden"), player (p), flag (p.alive), file (f), rate (r)
    {
    }

    JobStatus runJob() override
    {
        // While this runs the player's destructor waits for it, so the player is there;
        // once the flag is false only the counter may still be touched.
        const auto living = flag.lock();
        if (living != nullptr && living->load())
        {
            const auto stop = [this, &living] { return shouldExit() || ! living->load(); };
            if (auto track = analyseFile (file, rate, stop))
            {
                // Asked once more, so a song finished after shutdown began is dropped.
                if (! stop())
                    player.insert (std::move (track));
            }
            else if (! stop())
            {
                // A null track means either unreadable or stopped; only the first is an error to
                // report.
                player.reportUnreadable (file);
            }
        }
        // Reached whether the song was inserted, reported or dropped, to balance the increment in
        // load().
        --player.pendingLoads;
        return jobHasFinished;
    }

private:
    ReferencePlayer& player;
    std::weak_ptr<std::atomic<bool>> flag;
    juce::File file;
    double rate;
};

//==============================================================================
ReferencePlayer::ReferencePlayer()
{
    // Room for a fifth before the oldest goes, so that no insertion allocates under the lock.
    tracks.reserve ((size_t) kMaxTracks + 1);
}

ReferencePlayer::~ReferencePlayer()
{
    // Queued loads and posted change messages see the flag and do nothing; a running load
    // stops at its next block.
    alive->store (false);
    pool.removeAllJobs (true, 15000);
}

void ReferencePlayer::load (const juce::File& file)
{
    // Raised before the job is queued; a quick job could otherwise lower the counter first.
    ++pendingLoads;
    const double current = sampleRate.load();
    // Before the processor is prepared the rate is 0, and 48000 stands in. The last argument gives
    // the pool ownership of the job.
    pool.addJob (new LoadJob (*this, file, current > 0.0 ? current : 48000.0), true);
}

void ReferencePlayer::publish()
{
    {
        // Scoped so that the lock is free again before the message is posted. Index and list are
        // read together, and an index outside the list yields -70.
        const juce::SpinLock::ScopedLockType sl (lock);
        const int index = selected.load();
        selectedLufs = index >= 0 && index < (int) tracks.size() ? tracks[(size_t) index]->lufs : -70.0f;
    }

    // Without a message manager (a test, a shutdown) there is nobody to tell.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    juce::MessageManager::callAsync ([this, weak = std::weak_ptr<std::atomic<bool>> (alive)] {
        const auto living = weak.lock();
        if (living != nullptr && living->load() && onChange)
            onChange();
    });
}

std::vector<std::shared_ptr<ReferencePlayer::Track>> ReferencePlayer::heldTracks (int* selectedIndex) const
{
    // Only the owners are copied under the lock, into room made before it; the selection
    // comes from the same moment.
    std::vector<std::shared_ptr<Track>> held;
    held.reserve ((size_t) kMaxTracks + 1);
    const juce::SpinLock::ScopedLockType sl (lock);
    // The capacity test rules out a reallocation under the lock. The copied owners keep the songs
    // alive, so callers can read them after the lock is gone.
    for (const auto& t : tracks)
        if (held.size() < held.capacity())
            held.push_back (t);
    if (selectedIndex != nullptr)
        *selectedIndex = selected.load();
    return held;
}

std::vector<ReferencePlayer::Info> ReferencePlayer::getInfos() const
{
    std::vector<Info> infos;
    for (const auto& t : heldTracks())
        infos.push_back ({ t->name, t->path, t->lufs, t->truePeak, t->lra,
                           t->sampleRate > 0.0 ? t->audio.getNumSamples() / t->sampleRate : 0.0, t->waveform });
    return infos;
}

juce::StringArray ReferencePlayer::getPaths() const
{
    juce::StringArray paths;
    for (const auto& t : heldTracks())
        paths.add (t->path);
    return paths;
}

// "a\r\nb\n" gives "a", "b" and an empty last line; an empty text gives one empty line.
juce::StringArray ReferencePlayer::splitPaths (const juce::String& text)
{
    juce::StringArray lines;
    auto p = text.getCharPointer();
    auto lineStart = p;
    for (;;)
    {
        const auto c = *p;
        if (c == 0 || c == '\n' || c == '\r')
        {
            lines.add (juce::String (lineStart, p));
            if (c == 0)
                break;
            ++p;
            if (c == '\r' && *p == '\n')
                ++p;
            lineStart = p;
        }
        else
        {
            ++p;
        }
    }
    return lines;
}

juce::String ReferencePlayer::signature() const
{
    // heldTracks() takes the index and the paths in the same moment; the loop bounds are read
    // afterwards.
    int index = -1;
    juce::StringArray paths;
    for (const auto& t : heldTracks (&index))
        paths.add (t->path);
    return paths.joinIntoString ("\n") + "|" + juce::String (index) + "|" + juce::String (loopStart.load())
           + "|" + juce::String (loopEnd.load());
}

bool ReferencePlayer::restoreSelection (const juce::String& path, double loopFrom, double loopTo)
{
    bool found = false, changed = false;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        for (size_t i = 0; i < tracks.size() && ! found; ++i)
            if (tracks[i]->path == path)
            {
                found = true;
                // A song that is already selected keeps its position and only gets the new loop.
                if ((int) i != selected.load())
                {
                    selected = (int) i;
                    positionSamples = 0.0;
                    loopStart = 0.0;
                    loopEnd = 0.0;
                    changed = true;
                }
            }
    }
    if (! found)
        return false;
    // publish() takes the lock itself, so it has to wait until the scope above has closed.
    if (changed)
        publish();
    loopStart = loopFrom;
    loopEnd = loopTo;
    return true;
}

void ReferencePlayer::insert (std::shared_ptr<Track> track)
{
    std::vector<std::shared_ptr<Track>> released;
    // Reserved before locking, so that moving old songs in here does not allocate under the lock.
    released.reserve ((size_t) kMaxTracks + 1);
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        bool replaced = false;
        // A known path is replaced in its slot, which keeps order and selection. Going from 44100
        // to 48000 Hz, position 44100 becomes 48000, still one second in.
        for (size_t i = 0; i < tracks.size(); ++i)
        {
            // Paths compare exactly: on Linux Song.wav and song.wav are two songs.
            if (tracks[i]->path != track->path)
                continue;
            // A reload at another rate keeps the selected song's place in time.
            if ((int) i == selected.load() && tracks[i]->sampleRate > 0.0)
                positionSamples *= track->sampleRate / tracks[i]->sampleRate;
            released.push_back (std::move (tracks[i]));
            tracks[i] = track;
            replaced = true;
        }
        if (! replaced)
        {
            // With four songs, index 0 leaves, the newcomer lands at index 3 and is selected. The
            // selection is set anew, so the shift caused by the erase needs no correction.
            if ((int) tracks.size() >= kMaxTracks)
            {
                released.push_back (std::move (tracks.front()));
                tracks.erase (tracks.begin());
            }
            tracks.push_back (std::move (track));
            selected = (int) tracks.size() - 1;
            positionSamples = 0.0;
        }
    }
    released.clear(); // the old songs' memory goes here, outside the lock
    publish();
}

void ReferencePlayer::reportUnreadable (const juce::File& file)
{
    const juce::ScopedLock sl (errorLock);
    lastError = unreadableText (file);
}

//==============================================================================
std::shared_ptr<ReferencePlayer::Track> ReferencePlayer::analyseFile (const juce::File& file, double rate,
                                                                     const std::function<bool()>& shouldStop)
{
    juce::AudioFormatManager formats;
    audiofiles::registerFormats (formats);
    auto reader = audiofiles::openReader (formats, file);
    if (reader == nullptr)
        return nullptr;

    auto track = analyse (*reader, file.getSize(), rate, shouldStop);
    if (track != nullptr)
    {
        track->name = file.getFileNameWithoutExtension();
        track->path = file.getFullPathName();
    }
    return track;
}

std::shared_ptr<ReferencePlayer::Track> ReferencePlayer::analyse (juce::AudioFormatReader& reader, juce::int64 fileBytes,
                                                                 double rate, const std::function<bool()>& shouldStop)
{
    const double fileRate = reader.sampleRate;
    // The negated comparisons also reject a rate that is not a number. All of this precedes the
    // large allocations below.
    if (! (fileRate > 0.0) || reader.lengthInSamples <= 0 || ! (rate > 0.0)
        || audiofiles::claimsTooMuch (reader, fileBytes))
        return nullptr;

    // At most 720 s at 768 kHz: well inside an int.
    const int n = (int) std::min (reader.lengthInSamples, (juce::int64) (fileRate * kMaxSeconds));

    try
    {
        auto track = std::make_shared<Track>();
        track->sampleRate = rate;

        // At the 720 s limit and 48 kHz this takes about 276 MB, which is why bad_alloc is
        // handled.
        juce::AudioBuffer<float> decoded (2, n);
        if (! readAll (reader, decoded, n, shouldStop))
            return nullptr;

        // Rates less than half a hertz apart count as equal, and the decoded buffer is moved
        // instead of resampled.
        if (std::abs (fileRate - rate) < 0.5)
        {
            track->audio = std::move (decoded);
        }
        else
        {
            const double ratio = fileRate / rate;
            // 441000 frames from 44100 to 48000 Hz give a ratio of 0.91875 and 479998 output
            // frames. A one-frame song would give 0, hence the minimum of 1.
            const auto produced = std::max<juce::int64> (1, (juce::int64) std::floor ((n - 1) / ratio));
            if (produced > std::numeric_limits<int>::max())
                return nullptr;
            track->audio.setSize (2, (int) produced, false, false, true);
            if (! resample (decoded, n, ratio, track->audio, shouldStop))
                return nullptr;
        }

        // The last chance to stop: measuring and drawing do not poll.
        if (shouldStop())
            return nullptr;
        measure (*track);
        drawWaveform (*track);
        return track;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr; // a song too large for this machine reads as unreadable
    }
}
