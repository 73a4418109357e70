#include "assistant/TargetBuilder.h"

#include "assistant/AudioFiles.h"
#include "processor/dsp/Chunk.h"
#include "processor/dsp/DspMath.h"
#include "processor/dsp/LoudnessMeter.h"
#include "processor/dsp/SpectrumAccumulator.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace targets
{
namespace
{
    // Tied to the FFT order 13 in analyseSong(), since 2 to the 13th is 8192. At 48 kHz a bin is
    // about 5.86 Hz wide.
    constexpr int kFrame = 8192;
    constexpr int kHop = kFrame / 2;
    constexpr int kBins = kFrame / 2 + 1;
    constexpr int kReadBlock = 65536;
    constexpr int kMinMusicFrames = 10;

    constexpr int kChunk = ms::kMaxChunk;
    constexpr double kMinSeconds = 10.0;

    // A band whose own content lies this far below what its band-pass reads holds only what
    // leaks in from its neighbours: the song has nothing there (above a codec's low-pass, below
    // its lowest note).
    constexpr double kLeakageDb = 20.0;

    // Power of the mid signal between a band's nominal edges, from the FFT frames: the mean
    // power of a bin is twice its squared magnitude over the Hann window's energy.
    double ownPowerDb(const std::vector<double>& mid, double rate, int frames, int band)
    {
        const double binHz = rate / kFrame;
        const double norm = 2.0 / ((double) frames * kFrame * kFrame * 0.375);
        const double fc = ms::thirdOctaveCentre(band);
        const double hi = fc * 1.122462048309373;
        const double lo = fc * 0.8908987181403393;

        const auto kHi = (juce::int64) std::floor(hi / binHz);
        const auto kLo = std::max((juce::int64) 1, (juce::int64) std::ceil(lo / binHz));
        double v = 0.0;
        if (kHi < kLo || kLo > kBins - 1)
        {
            // No bin inside the band: the nearest one, scaled to the band's width.
            const auto c = juce::jlimit((juce::int64) 1, (juce::int64) kBins - 1, (juce::int64) std::round(fc / binHz));
            v = (hi - lo) * mid[(size_t) c] / binHz;
        }
        else
        {
            for (auto k = kLo; k <= std::min(kHi, (juce::int64) kBins - 1); ++k)
                v += mid[(size_t) k];
        }
        return 10.0 * std::log10(v * norm + 1e-20);
    }

    // The song's band levels as the processor hears it playing: the assistant's accumulator,
    // read by its own rule. Bands the song has no content in are marked unmeasured (-140), so
    // that a curve never holds the leakage of one song as a target for another.
    void bandsFromHearing(const ms::SpectrumAccumulator& heard, const std::vector<double>& mid, double rate,
                          int frames, Song& song)
    {
        for (int j = 0; j < ms::kThirdOctaveBands; ++j)
        {
            const float level = heard.levelDb(j);
            const bool leakageOnly = ownPowerDb(mid, rate, frames, j) < level - kLeakageDb;
            song.thirdsDb[j] = level <= ms::kSilentBandDb || leakageOnly ? ms::kSilentBandDb : level;
        }
    }

    // Side-to-mid ratios in three ranges from the summed power spectra of the music frames.
    void sideToMidFromSpectra(const std::vector<double>& mid, const std::vector<double>& side, double rate, Song& song)
    {
        const double binHz = rate / kFrame;
        const double edges[4] { 20.0, 150.0, 3000.0, 20000.0 };
        for (int r = 0; r < 3; ++r)
        {
            double sumMid = 0.0, sumSide = 0.0;
            for (int k = 1; k < kBins; ++k)
            {
                const double f = k * binHz;
                if (f >= edges[r] && f < edges[r + 1])
                {
                    sumMid += mid[(size_t) k];
                    sumSide += side[(size_t) k];
                }
            }
            song.sideToMid[r] = (float) (10.0 * std::log10((sumSide + 1e-20) / (sumMid + 1e-20)));
        }
    }

    // The assistant's listening rule, chunk by chunk: a pause is not heard.
    void hear(ms::SpectrumAccumulator& heard, const float* left, const float* right, int count)
    {
        for (int start = 0; start < count; start += kChunk)
        {
            const int m = std::min(kChunk, count - start);
            if (! ms::isPause(ms::chunkEnergy(left + start, right + start, m), m))
                heard.accumulate(left + start, right + start, m);
        }
    }

    // Index of the last sample frame with sound in it, or -1.
    int lastSound(const float* left, const float* right, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            if (left[i] != 0.0f || right[i] != 0.0f)
                return i;
        return -1;
    }
}

SongAnalysis analyseSong(juce::AudioFormatReader& reader, juce::int64 fileBytes, const std::function<bool()>& shouldStop,
                         Song& song)
{
    // A header that claims what the file cannot hold (a rate beyond any audio file's, more
    // frames than its bytes) would have us decode nothing for hours.
    const double rate = reader.sampleRate;
    if (! (rate > 0.0) || reader.numChannels < 1 || audiofiles::claimsTooMuch(reader, fileBytes))
        return SongAnalysis::failed;

    const juce::int64 n = std::min(reader.lengthInSamples, (juce::int64) (rate * 600.0));
    const auto tenSeconds = (juce::int64) (rate * kMinSeconds);
    if (n < tenSeconds)
        return SongAnalysis::failed;

    ms::LoudnessMeter meter;
    meter.prepare(rate);
    auto heard = std::make_unique<ms::SpectrumAccumulator>();
    heard->prepare(rate);

    float window[kFrame];
    for (int i = 0; i < kFrame; ++i)
        window[i] = 0.5f - 0.5f * std::cos(juce::MathConstants<float>::twoPi * (float) i / (float) kFrame);

    juce::dsp::FFT fft(13);
    std::vector<juce::dsp::Complex<float>> paired((size_t) kFrame), spectrum((size_t) kFrame);
    std::vector<double> midPower((size_t) kBins), sidePower((size_t) kBins);
    std::vector<float> frameLeft((size_t) kFrame), frameRight((size_t) kFrame);
    juce::AudioBuffer<float> block(2, kReadBlock);

    int frames = 0;
    double framePower = 0.0;
    juce::int64 frameSamples = 0;
    float peak = 0.0f;
    int filled = 0;

    // Both windowed signals go through one complex transform, mid as the real and side as the
    // imaginary part; the two real spectra are then Z[k] + conj Z[N-k] and Z[k] - conj Z[N-k],
    // each over 2. Half the work of two real transforms, the same powers.
    const auto addSpectra = [&]
    {
        fft.perform(paired.data(), spectrum.data(), false);
        for (int k = 0; k < kBins; ++k)
        {
            const auto z = spectrum[(size_t) k];
            const auto mirror = std::conj(spectrum[(size_t) ((kFrame - k) % kFrame)]);
            const auto sum = z + mirror, difference = z - mirror;
            midPower[(size_t) k] += 0.25 * ((double) sum.real() * sum.real() + (double) sum.imag() * sum.imag());
            sidePower[(size_t) k] += 0.25 * ((double) difference.real() * difference.real()
                                             + (double) difference.imag() * difference.imag());
        }
    };

    const auto processFrame = [&]
    {
        double energy = 0.0;
        for (int i = 0; i < kFrame; ++i)
        {
            const float l = frameLeft[(size_t) i], r = frameRight[(size_t) i];
            const float m = (l + r) * 0.5f, s = (l - r) * 0.5f;
            paired[(size_t) i] = { m * window[i], s * window[i] };
            energy += (double) m * m + (double) s * s;
        }

        if (10.0 * std::log10(energy / kFrame + 1e-20) <= -60.0)
            return;

        addSpectra();
        ++frames;
        framePower += energy;
        frameSamples += kFrame;
    };

    // A header may also claim more than the file holds: past the end of what is there a reader
    // gives silence. Once the file has been read to its end (a decoder may read ahead of what it
    // hands out), the song ends with its last sound.
    juce::int64 readToEndAt = -1, soundEnd = 0;

    for (juce::int64 position = 0; position < n;)
    {
        if (shouldStop())
            return SongAnalysis::abandoned;

        const int count = (int) std::min((juce::int64) kReadBlock, n - position);
        block.clear();
        reader.read(&block, 0, count, position, true, true);

        // A broken file may decode to non-numbers; they count as silence, as in the chain.
        for (int ch = 0; ch < 2; ++ch)
            for (auto* x = block.getWritePointer(ch), *end = x + count; x != end; ++x)
                if (! std::isfinite(*x))
                    *x = 0.0f;

        const float* left = block.getReadPointer(0);
        const float* right = block.getReadPointer(1);

        if (readToEndAt < 0 && reader.input != nullptr && reader.input->isExhausted())
            readToEndAt = position;
        if (readToEndAt >= 0)
            if (const int last = lastSound(left, right, count); last >= 0)
                soundEnd = position + last + 1;
        position += count;

        meter.process(left, right, count);
        hear(*heard, left, right, count);

        for (const auto* channel : { left, right })
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax(channel, count);
            peak = std::max({ peak, -range.getStart(), range.getEnd() });
        }

        for (int i = 0; i < count;)
        {
            const int take = std::min(count - i, kFrame - filled);
            std::copy(left + i, left + i + take, frameLeft.begin() + filled);
            std::copy(right + i, right + i + take, frameRight.begin() + filled);
            i += take;
            filled += take;

            if (filled == kFrame)
            {
                processFrame();
                std::copy(frameLeft.begin() + kHop, frameLeft.end(), frameLeft.begin());
                std::copy(frameRight.begin() + kHop, frameRight.end(), frameRight.begin());
                filled = kHop;
            }
        }
    }

    const juce::int64 decoded = readToEndAt < 0 ? n : std::max(readToEndAt, soundEnd);
    if (decoded < tenSeconds || frames < kMinMusicFrames)
        return SongAnalysis::failed;

    bandsFromHearing(*heard, midPower, rate, frames, song);
    sideToMidFromSpectra(midPower, sidePower, rate, song);
    song.lufs = meter.integrated;
    song.lra = meter.loudnessRange;
    song.truePeak = meter.truePeak > 0.0f ? std::max(-120.0f, 20.0f * std::log10(meter.truePeak)) : -120.0f;
    song.crest = (float) (20.0 * std::log10(peak + 1e-9)
                          - 10.0 * std::log10(framePower / (double) std::max(frameSamples, (juce::int64) 1) + 1e-20));
    song.used = true;
    return SongAnalysis::passed;
}

juce::Array<juce::File> songsToLearn(const juce::File& chosen, const std::function<bool()>& shouldStop)
{
    // Directory wildcards are case-sensitive on Linux; the extension test is not.
    constexpr const char* kSongExtensions = "wav;aif;aiff;flac;mp3;ogg;m4a";
    // Counts accepted files in the order the directory walk delivers them; sorting comes
    // afterwards.
    constexpr int kMostFiles = 200;

    juce::Array<juce::File> taken;
    if (chosen.isDirectory())
    {
        for (const auto& entry : juce::RangedDirectoryIterator(chosen, true, "*", juce::File::findFiles,
                                                               juce::File::FollowSymlinks::noCycles))
        {
            // An empty shouldStop is allowed here. A stop returns what was gathered so far.
            if (taken.size() >= kMostFiles || (shouldStop && shouldStop()))
                break;
            const auto file = entry.getFile();
            // Names starting with "._" are macOS companion files that carry a song's extension but
            // no audio.
            if (! file.getFileName().startsWith("._") && file.hasFileExtension(kSongExtensions))
                taken.add(file);
        }
    }
    else if (chosen.existsAsFile() && chosen.hasFileExtension(kSongExtensions))
    {
        taken.add(chosen);
    }

    std::sort(taken.begin(), taken.end(), [](const juce::File& a, const juce::File& b)
              { return a.getFullPathName().compareIgnoreCase(b.getFullPathName()) < 0; });
    return taken;
}

//==============================================================================
Builder::Builder() : juce::Thread("Glimmerhain Zielkurve") {}

Builder::~Builder()
{
    // Set before waiting, so the running analysis ends at its next block. The thread uses this
    // object's members and has to finish before they go.
    cancelRequested = true;
    stopThread(10000);
}

void Builder::run()
{
    juce::AudioFormatManager formats;
    audiofiles::registerFormats(formats);

    Curve curve;
    curve.name = curveName;
    int skipped = 0;

    // stopThread without a cancel request (a host tearing down) counts as one too.
    const auto cancelled = [this] { return cancelRequested.load() || threadShouldExit(); };

    for (const auto& file : files)
    {
        if (cancelled())
            break;

        {
            const juce::ScopedLock sl(lock);
            currentFile = file.getFileName();
        }

        Song song;
        auto outcome = SongAnalysis::failed;
        if (auto reader = audiofiles::openReader(formats, file))
            outcome = analyseSong(*reader, file.getSize(), cancelled, song);

        if (outcome == SongAnalysis::passed)
        {
            song.name = file.getFileNameWithoutExtension();
            song.path = file.getFullPathName();
            curve.songs.push_back(std::move(song));
        }
        else if (outcome == SongAnalysis::failed && ! cancelled())
        {
            ++skipped;
        }

        ++filesDone;
    }

    const juce::ScopedLock sl(lock);
    currentFile.clear();

    if (cancelled())
    {
        resultMessage = "Abgebrochen.";
    }
    else if (curve.songs.empty())
    {
        resultMessage = "Keine brauchbare Datei gefunden (mindestens 10 s, lesbares Format).";
    }
    else
    {
        curve.recompute();
        const bool saved = save(curve);

        auto message = juce::String::fromUTF8("»") + curve.name + juce::String::fromUTF8("« aus ")
                     + juce::String((int) curve.songs.size()) + " Songs gelernt";
        if (skipped > 0)
            message << ", " << skipped << juce::String::fromUTF8(" übersprungen");
        message << ".";
        if (! saved)
            message << " Konnte nicht gespeichert werden.";

        resultMessage = message;
        result = std::move(curve);
    }

    resultReady = true;
}
}
