// Golden hashes of what the processor puts out: the samples and every meter, display value
// and analyzer feed, over chain settings that between them run every module and every
// listening and dither mode. Code moved or reshaped must leave all of them bit for bit alone;
// a hash that changes means the sound or a meter changed.
#include "ProcessorFixture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    // A running 64-bit hash over raw bytes, in which order counts. Floats enter by their bit
    // patterns, so even 0.0 and -0.0 hash differently and no rounding is forgiven.
    struct Hash
    {
        // The start value is part of the golden hashes: another one changes them all.
        std::uint64_t h = 1469598103934665603ull;
        // Borrowed, not owned: hashRun opens the file and closes it after the last byte.
        std::FILE* dump = nullptr;  // also receives every hashed byte, when set

        // Each byte is xored in and the result multiplied, wrapping modulo 2^64 as unsigned
        // arithmetic does. Calling it twice with two halves gives the same hash as one call with
        // the whole.
        void bytes(const void* data, size_t size)
        {
            // Unsigned, because a negative char would be sign-extended and flip the upper bits of
            // the hash in the xor.
            const auto* p = static_cast<const unsigned char*>(data);
            for (size_t i = 0; i < size; ++i)
                h = (h ^ p[i]) * 1099511628211ull;
            if (dump != nullptr)
                std::fwrite(data, 1, size, dump);
        }

        void add(float v) { bytes(&v, sizeof v); }
        void add(const std::atomic<float>& v) { add(v.load()); }
        template <size_t N>
        void add(const std::array<std::atomic<float>, N>& values)
        {
            for (const auto& v : values)
                add(v);
        }

        // A peak meter is read as the panels read it: taken, leaving 0.
        void take(std::atomic<float>& v) { add(v.exchange(0.0f)); }
        template <size_t N>
        void take(std::array<std::atomic<float>, N>& values)
        {
            for (auto& v : values)
                take(v);
        }
    };

    // Hashes everything waiting in the FIFO and empties it. The ready samples may wrap round the
    // end of the buffer, hence two stretches: with 8 slots, reading from 6 and 5 samples ready,
    // they are slots 6 to 7 and 0 to 2. Each channel is hashed in that order, so where the wrap
    // falls doesn't matter. An empty FIFO leaves the hash as it was.
    template <int N>
    void drainInto(Hash& hash, ScopeFifo<N>& fifo)
    {
        int s1, n1, s2, n2;
        fifo.fifo.prepareToRead(fifo.fifo.getNumReady(), s1, n1, s2, n2);
        for (int c = 0; c < N; ++c)
        {
            hash.bytes(fifo.data[c] + s1, (size_t) n1 * sizeof(float));
            hash.bytes(fifo.data[c] + s2, (size_t) n2 * sizeof(float));
        }
        // Called once after the last channel, since the channels share one read position. Without
        // it the next call would hash the same samples again.
        fifo.fifo.finishedRead(n1 + n2);
    }

    // The order of these lines is part of the metered hashes, so adding, removing or moving one
    // changes them all. Call it once per block: it resets the peak meters and drains the FIFOs, so
    // a second call would see zeros and nothing waiting.
    void meters(Hash& hash, GlimmerhainProcessor& p)
    {
        hash.take(p.inputPeak);
        hash.take(p.outputPeak);
        hash.add(p.outputMomentaryLufs);
        hash.add(p.outputShortTermLufs);
        hash.add(p.outputIntegratedLufs);
        hash.add(p.outputLraLu);
        hash.add(p.outputTruePeakDb);
        hash.add(p.inputShortTermLufs);
        hash.take(p.maxGrPeakDb);
        hash.add(p.correlation);
        hash.take(p.bassActivity);
        hash.add(p.eqDynamicGainDb);
        hash.take(p.dynGrPeakDb);
        hash.take(p.impactGainPeakDb);
        hash.add(p.balanceGainsDb);
        hash.add(p.balanceLevelsDb);
        hash.add(p.balanceTargetsDb);
        hash.add(p.referenceMatchDb);
        hash.add(p.sidechainShortTermLufs);
        hash.add(p.outputThirdsDb);
        hash.add(p.sideToMidDb);
        hash.add(p.outputPowerDb);
        hash.add(p.outputPeakDb);
        hash.add(p.maxGrHoldDb);
        hash.add(p.dynGrHoldDb);
        drainInto(hash, p.preFifo);
        drainInto(hash, p.postFifo);
        drainInto(hash, p.scopeFifo);
    }

    // One run: the parameters to set, the module order, and the two hashes expected from it.
    struct Setting
    {
        const char* name;
        double rate;
        std::vector<std::pair<const char*, float>> values;
        std::array<int, 9> order;
        std::uint64_t audio, metered;
    };

    constexpr std::array<int, 9> kInOrder { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    // A module order must name each of the nine once, as this one does.
    constexpr std::array<int, 9> kShuffled { 7, 3, 0, 5, 2, 8, 6, 1, 4 };

    // Every module on with settings away from the defaults.
    const std::vector<std::pair<const char*, float>> kEverythingOn {
        { "eq_on", 1 }, { "match_on", 1 }, { "bal_on", 1 }, { "dyn_on", 1 }, { "bass_on", 1 },
        { "imp_on", 1 }, { "exc_on", 1 }, { "img_on", 1 }, { "max_on", 1 },
        { "in_gain", 2.5f }, { "out_gain", -1.5f },
        { "eq_b1_used", 1 }, { "eq_b1_type", 0 }, { "eq_b1_freq", 180 }, { "eq_b1_gain", 4 }, { "eq_b1_q", 1.2f },
        { "eq_b1_range", -6 }, { "eq_b1_thresh", -30 },
        { "eq_b2_used", 1 }, { "eq_b2_type", 2 }, { "eq_b2_freq", 6000 }, { "eq_b2_gain", 3 }, { "eq_b2_place", 4 },
        { "eq_b3_used", 1 }, { "eq_b3_type", 3 }, { "eq_b3_freq", 40 }, { "eq_b3_slope", 4 },
        { "eq_b4_used", 1 }, { "eq_b4_type", 1 }, { "eq_b4_freq", 90 }, { "eq_b4_gain", -2 }, { "eq_b4_place", 3 },
        { "eq_b4_range", 5 }, { "eq_b4_thresh", -40 },
        { "eq_b5_used", 1 }, { "eq_b5_type", 5 }, { "eq_b5_freq", 3100 }, { "eq_b5_place", 1 },
        { "eq_b6_used", 1 }, { "eq_b6_type", 4 }, { "eq_b6_freq", 15000 }, { "eq_b6_slope", 0 }, { "eq_b6_place", 2 },
        { "bal_amount", 80 }, { "bal_speed", 2 }, { "bal_target", 2 }, { "bal_tilt", 0.5f }, { "bal_clarity", 40 },
        { "dyn_bands", 4 }, { "dyn_mix", 80 }, { "dyn_k1_thresh", -30 }, { "dyn_k1_ratio", 4 },
        { "dyn_k2_thresh", -24 }, { "dyn_k2_gain", 2 }, { "dyn_k3_ratio", 6 }, { "dyn_k3_attack", 2 },
        { "dyn_k4_thresh", -40 }, { "dyn_k4_release", 40 },
        { "bass_contrast", 60 }, { "bass_gain", 1.5f }, { "bass_lo", 45 }, { "bass_hi", 160 },
        { "imp_bands", 3 }, { "imp_k1_punch", 50 }, { "imp_k2_punch", -40 }, { "imp_k3_punch", 80 },
        { "exc_bands", 4 }, { "exc_mix", 70 }, { "exc_k1_drive", 30 }, { "exc_k2_drive", 50 }, { "exc_k2_mode", 1 },
        { "exc_k3_drive", 70 }, { "exc_k3_mode", 2 }, { "exc_k4_drive", 90 }, { "exc_k4_mode", 3 },
        { "img_bands", 4 }, { "img_k1_width", -50 }, { "img_k2_width", 30 }, { "img_k3_width", 60 },
        { "img_k3_stereoize", 40 }, { "img_k4_stereoize", 80 },
        { "max_gain", 6 }, { "max_ceiling", -0.8f }, { "max_char", 3 }, { "max_mode", 2 }, { "max_trans", 40 },
        { "max_link", 60 },
    };

    // The base is taken by value, so the shared list stays untouched. Additions go to the end, and
    // hashRun sets values in list order, so a repeated id overrides the earlier one: "max_mode" 2
    // in the base followed by 3 ends up as 3.
    std::vector<std::pair<const char*, float>> with(std::vector<std::pair<const char*, float>> base,
                                                   std::initializer_list<std::pair<const char*, float>> more)
    {
        base.insert(base.end(), more);
        return base;
    }

    // With GLIM_GOLDEN_DUMP set to a folder, setting i writes the raw floats it hashes to
    // <folder>/<i>-audio.f32 and <i>-meters.f32: two builds' dumps compared sample by sample show
    // how far a changed hash moved.
    std::FILE* openDump(int index, const char* what)
    {
        // An unset or empty variable means no dump, and the null result tells Hash to skip
        // writing. A file that can't be opened, for instance in a folder that doesn't exist, ends
        // the same way without failing the test.
        const char* folder = std::getenv("GLIM_GOLDEN_DUMP");
        if (folder == nullptr || *folder == 0)
            return nullptr;
        const std::string path = std::string(folder) + "/" + std::to_string(index) + "-" + what + ".f32";
        return std::fopen(path.c_str(), "wb");
    }

    // Plays one setting through a fresh processor, so that no state carries over from the setting
    // before. Everything that could vary between runs is fixed: the input's seed, the block sizes
    // and the moments at which the timer code runs.
    void hashRun(const Setting& s, int index, std::uint64_t& audio, std::uint64_t& metered)
    {
        // Declared before the processor so that it is destroyed after it; the processor needs
        // JUCE's message system to its end.
        const juce::ScopedJuceInitialiser_GUI gui;
        auto p = std::make_unique<GlimmerhainProcessor>();
        for (const auto& [id, value] : s.values)
            p->setParam(id, value);
        p->setOrder(s.order);
        p->selectedModule.store(6);
        p->curveOverlayVisible.store(true);
        p->timerCallback();

        // A Match-EQ reference and source of different shapes: the control timer designs a
        // correction for the bells to play.
        {
            const juce::ScopedLock sl(p->matchLock);
            // The source falls by half a dB per band and the reference swings around it by up to 3
            // dB. Band 2 has the source at -31 and the reference at about -28.04, so roughly 3 dB
            // are to be added there.
            for (size_t i = 0; i < p->matchRefSpectrum.size(); ++i)
            {
                p->matchSrcSpectrum[i] = -30.0f - 0.5f * (float) i;
                p->matchRefSpectrum[i] = p->matchSrcSpectrum[i] + 3.0f * std::sin(0.7f * (float) i);
            }
            p->matchRefValid = p->matchSrcValid = true;
        }
        // Raised once both spectra and their valid flags are in place, so that a redesign finds a
        // complete pair.
        p->matchDirty.store(true);

        p->prepareToPlay(s.rate, 700);

        // 1.5 seconds from a fixed seed: 72000 samples at 48 kHz. The distribution behind it is
        // not laid down bit for bit by the C++ standard, so another standard library may yield
        // other input and other hashes.
        auto music = glimtest::makeMusic((int) (1.5 * s.rate), 2, 99, 0.5f);
        Hash out, meter;
        out.dump = openDump(index, "audio");
        meter.dump = openDump(index, "meters");
        juce::MidiBuffer midi;
        // The sizes run from a single sample to 1300, more than the 700 announced in
        // prepareToPlay, so oversized blocks are covered too.
        const int sizes[4] = { 700, 64, 1300, 1 };
        int block = 0;
        for (int start = 0; start < music.getNumSamples(); ++block)
        {
            // The last block is cut to what is left. For 72000 samples, 34 rounds of 2065 leave
            // 1790, played as 700, 64 and 1026.
            const int n = std::min(sizes[block % 4], music.getNumSamples() - start);
            // The view points into `music`, so each block's output replaces its input and the
            // buffer ends up holding the whole result.
            juce::AudioBuffer<float> view(music.getArrayOfWritePointers(), 2, start, n);
            p->processBlock(view, midi);
            meters(meter, *p);
            start += n;
            // Ticks follow the block count, not the clock, so a new design reaches the audio at
            // the same sample in each run. One comes after every eighth block, which is 4130
            // samples.
            if (block % 8 == 7)
                p->timerCallback();
        }
        // The whole left channel, then the whole right; the audio dump has the same layout.
        for (int ch = 0; ch < 2; ++ch)
            out.bytes(music.getReadPointer(ch), (size_t) music.getNumSamples() * sizeof(float));

        for (auto* f : { out.dump, meter.dump })
            if (f != nullptr)
                std::fclose(f);
        audio = out.h;
        metered = meter.h;
    }
}

TEST(OutputHashes, every_setting_sounds_and_meters_as_it_always_has)
{
    const std::vector<Setting> settings {
        { "defaults 48k", 48000.0, {}, kInOrder, 0xb3669a67a0fc16b5ull, 0xe365306b37d25f0aull },
        { "defaults 44.1k", 44100.0, {}, kInOrder, 0x1b3d0fe1e170611dull, 0x371e528bd33f4f5cull },
        { "everything on 44.1k", 44100.0, kEverythingOn, kInOrder, 0xe00cb8143dca445aull, 0x5be7c5039608aa80ull },
        { "everything on 48k shuffled, dither 16 shaped", 48000.0, with(kEverythingOn, { { "dither", 3 } }), kShuffled, 0x0b547a0eb52a109cull, 0xa2942dfa09648308ull },
        { "everything on 96k, dither 24", 96000.0, with(kEverythingOn, { { "dither", 1 }, { "max_tp", 0 }, { "max_mode", 3 } }), kInOrder, 0x5cdfe3b19fd239dfull, 0xbdee296ce0d04c36ull },
        { "everything on 48k, dither 16, Original level-matched", 48000.0, with(kEverythingOn, { { "dither", 2 }, { "compare", 1 } }), kShuffled, 0xf5e11d740b44443cull, 0x12eb7fec143a967eull },
        { "everything on 44.1k, Original unmatched, Tonbalance on the Match-EQ", 44100.0, with(kEverythingOn, { { "compare", 1 }, { "match_level", 0 }, { "bal_target", 7 }, { "max_mode", 0 } }), kInOrder, 0xa7c4087213baa512ull, 0x8c6b3647411da72aull },
        { "everything on 96k, Referenz", 96000.0, with(kEverythingOn, { { "ref_listen", 1 }, { "dyn_bands", 2 }, { "exc_bands", 1 }, { "img_bands", 2 } }), kShuffled, 0xea928f76e8876fccull, 0xa1700660e37b09e7ull },
    };

    for (size_t i = 0; i < settings.size(); ++i)
    {
        const auto& s = settings[i];
        std::uint64_t audio = 0, metered = 0;
        hashRun(s, (int) i, audio, metered);
        if (audio != s.audio || metered != s.metered)
            ADD_FAILURE() << s.name << " now hashes as 0x" << std::hex << audio << "ull, 0x" << metered << "ull";
    }
}
