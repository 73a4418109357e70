// The built LV2 bundle as a real host sees it: lilv loads it, finds the plug-in by its URI,
// instantiates it with the features JUCE's LV2 wrapper insists on and runs audio through it.
// The global allocator is replaced by the counting one, so that the host can hold
// lilv_instance_run to zero allocations on its own thread; that makes this a program of its own.
#include "AllocationCounter.h"
#include "Lv2Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{
    using namespace glimlv2;

    // A sample rate with the latency, in samples, that the plug-in must report there: 72 at 44100
    // Hz and 78 at 48000 Hz, both a little over 1.6 ms.
    struct RateCase
    {
        double sampleRate;
        int latency;
    };

    // googletest finds this by argument-dependent lookup and prints the rate in its messages
    // instead of the struct's raw bytes.
    void PrintTo(const RateCase& c, std::ostream* os) { *os << c.sampleRate << " Hz"; }

    long countingRun(LilvInstance* instance, uint32_t numSamples)
    {
        return glimtest::allocationsDuring([&] { lilv_instance_run(instance, numSamples); });
    }

    // A dense stereo mix that carries on from block to block: two tones, and noise in bursts
    // that come and go, so that the dynamics modules have work to do.
    struct Mix
    {
        double sampleRate;
        Sine low { 110.0, 0.35, sampleRate }, high { 1760.0, 0.15, sampleRate };
        uint32_t seed = 2027;
        int64_t position = 0;

        void fill(float* left, float* right, uint32_t numSamples)
        {
            low.fill(left, numSamples);
            high.fill(right, numSamples);
            for (uint32_t i = 0; i < numSamples; ++i, ++position)
            {
                seed = seed * 1664525u + 1013904223u;
                const float noise = (float) (seed >> 8) / 16777216.0f - 0.5f;
                const float burst = (position / (int64_t) (sampleRate / 8)) % 3 == 0 ? 0.8f : 0.05f;
                left[i] += burst * noise;
                right[i] += 0.5f * left[i] + burst * 0.5f * noise;
            }
        }
    };
}

// ---------------------------------------------------------------------------------------------

TEST(Lv2Bundle, HostFindsGlimmerhainWithStereoPortsSideChainAndLatency)
{
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr) << "no plug-in " << kPluginUri << " in " << GLIM_LV2_BUNDLE;
    EXPECT_TRUE(lilv_plugin_verify(w.plugin));

    LilvNode* name = lilv_plugin_get_name(w.plugin);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(lilv_node_as_string(name), "Glimmerhain");
    lilv_node_free(name);

    // Everything the plug-in requires, this host (and any ordinary one) offers.
    LilvNodes* required = lilv_plugin_get_required_features(w.plugin);
    LILV_FOREACH (nodes, it, required)
    {
        const std::string feature = lilv_node_as_uri(lilv_nodes_get(required, it));
        // No bound on the block length: Audacity, for one, offers none and refuses such a plug-in.
        EXPECT_TRUE(feature == LV2_URID__map || feature == LV2_OPTIONS__options) << "requires " << feature;
    }
    lilv_nodes_free(required);

    const std::string mainInput = w.pluginValue(LV2_PORT_GROUPS__mainInput);
    const std::string mainOutput = w.pluginValue(LV2_PORT_GROUPS__mainOutput);
    ASSERT_FALSE(mainInput.empty());
    ASSERT_FALSE(mainOutput.empty());

    struct AudioPort
    {
        std::string group, designation;
        bool optional;
    };
    std::vector<AudioPort> inputs, outputs;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(w.plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(w.plugin, i);
        if (! w.isPort(port, LV2_CORE__AudioPort))
            continue;
        AudioPort p { w.portGroup(port), w.portDesignation(port),
                      lilv_port_has_property(w.plugin, port, w.node(LV2_CORE__connectionOptional)) };
        (w.isPort(port, LV2_CORE__InputPort) ? inputs : outputs).push_back(p);
    }

    ASSERT_EQ(inputs.size(), 4u) << "stereo in plus the side-chain's two inputs";
    ASSERT_EQ(outputs.size(), 2u);
    const char* const sides[] = { LV2_PORT_GROUPS__left, LV2_PORT_GROUPS__right };
    for (size_t c = 0; c < 2; ++c)
    {
        EXPECT_EQ(inputs[c].group, mainInput);
        EXPECT_EQ(inputs[c].designation, sides[c]);
        EXPECT_FALSE(inputs[c].optional);
        EXPECT_EQ(outputs[c].group, mainOutput);
        EXPECT_EQ(outputs[c].designation, sides[c]);

        EXPECT_NE(inputs[2 + c].group, mainInput);
        EXPECT_EQ(inputs[2 + c].group, inputs[2].group);
        EXPECT_EQ(inputs[2 + c].designation, sides[c]);
        EXPECT_TRUE(inputs[2 + c].optional);
    }
    EXPECT_EQ(w.nameOf(inputs[2].group), "Sidechain");

    ASSERT_TRUE(lilv_plugin_has_latency(w.plugin));
    const LilvPort* latency = lilv_plugin_get_port_by_index(w.plugin, lilv_plugin_get_latency_port_index(w.plugin));
    EXPECT_TRUE(w.isPort(latency, LV2_CORE__OutputPort));
    EXPECT_TRUE(w.isPort(latency, LV2_CORE__ControlPort));
    EXPECT_TRUE(lilv_port_has_property(w.plugin, latency, w.node(LV2_CORE__reportsLatency)));

    // The switches the other tests turn off are parameters a host may set.
    for (const char* id : kOtherModuleSwitches)
        EXPECT_TRUE(w.isWritableParameter(id)) << id;
    EXPECT_TRUE(w.isWritableParameter("max_on"));
}

// googletest builds a new fixture for each test and rate, so each one loads the bundle into a
// world of its own.
class Lv2HostRun : public ::testing::TestWithParam<RateCase>
{
protected:
    // A fatal failure in SetUp() keeps the test body from running, so the bodies can use
    // world.plugin without another check.
    void SetUp() override { ASSERT_NE(world.plugin, nullptr); }

    Lv2World world;
};

TEST_P(Lv2HostRun, DefaultsGiveFiniteAudibleOutputBelowTheCeiling)
{
    const double rate = GetParam().sampleRate;
    HostedPlugin host(world, rate, 1024);
    ASSERT_NE(host.instance, nullptr) << "lilv could not instantiate the plug-in at " << rate << " Hz";
    ASSERT_TRUE(host.isValid()) << host.problem;
    ASSERT_EQ(host.audioInputs.size(), 4u);
    ASSERT_EQ(host.audioOutputs.size(), 2u);

    // A full-scale sine: the Maximizer at its defaults holds it under its -1 dB ceiling.
    Sine left { 1000.0, 1.0, rate }, right { 1000.0, 1.0, rate };
    // One second of audio. At 44100 Hz that is 43 blocks of 1024 and a last one of 68 samples.
    const auto total = (uint32_t) rate;
    double sumOfSquares = 0.0;
    uint32_t measured = 0;
    float peak = 0.0f;
    bool finite = true;

    for (uint32_t done = 0; done < total; done += 1024)
    {
        const uint32_t n = std::min<uint32_t>(1024, total - done);
        left.fill(host.input(0), n);
        right.fill(host.input(1), n);
        host.run(n);

        for (size_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < n; ++i)
            {
                const float y = host.output(c)[i];
                // Tracked separately from the peak, because std::max(peak, NaN) returns peak and
                // would hide a NaN.
                finite = finite && std::isfinite(y);
                peak = std::max(peak, std::abs(y));
                // The level is taken from blocks that start in the second half, so start-up and
                // settling do not lower it. At 44100 Hz the first such block starts at sample
                // 22528. The peak, by contrast, covers the whole second.
                if (done >= total / 2)
                {
                    sumOfSquares += (double) y * y;
                    ++measured;
                }
            }
    }

    EXPECT_TRUE(finite);
    ASSERT_GT(measured, 0u);
    // A full-scale sine has an RMS of about 0.707, and one scaled to the ceiling about 0.63. The
    // bound of 0.4 leaves room for the processing but catches silence or a heavy drop. Both
    // channels go into the mean.
    EXPECT_GT(std::sqrt(sumOfSquares / measured), 0.4);
    // -1 dB is a factor of 10^(-1/20), about 0.891; the small addend allows for float rounding.
    EXPECT_LE(peak, std::pow(10.0f, -1.0f / 20.0f) + 1e-6f);
    EXPECT_EQ(host.latency(), (float) GetParam().latency);
}

TEST_P(Lv2HostRun, QuietSineLeavesDelayedByExactlyTheReportedLatency)
{
    const double rate = GetParam().sampleRate;
    const int latency = GetParam().latency;
    HostedPlugin host(world, rate, 1024);
    ASSERT_NE(host.instance, nullptr) << "lilv could not instantiate the plug-in at " << rate << " Hz";
    ASSERT_TRUE(host.isValid()) << host.problem;
    ASSERT_EQ(host.audioInputs.size(), 4u);

    // The switches go out with the first block at frame 0, so the comparison below can start at
    // the very first output sample. The Maximizer stays on, and the sines peak at 0.1 and 0.08,
    // far below its ceiling.
    for (const char* id : kOtherModuleSwitches)
        host.setParameter(id, 0.0f);

    // Different signals on every input, so that a swapped channel or a side-chain that leaks
    // into the output shows; block lengths as a host that splits its cycles would send them.
    Sine mainLeft { 997.0, 0.1, rate }, mainRight { 441.0, 0.08, rate };
    Sine sideLeft { 3000.0, 0.3, rate }, sideRight { 5100.0, 0.25, rate };
    const uint32_t lengths[] = { 1024, 1000, 333, 17, 1, 512, 700, 1024, 64, 513 };

    std::vector<float> in[2], out[2];
    // The lengths add up to 5188 samples, so two rounds give 10376 per channel. The second round
    // also puts a block of 1024 right after one of 513.
    for (int round = 0; round < 2; ++round)
        for (const uint32_t n : lengths)
        {
            mainLeft.fill(host.input(0), n);
            mainRight.fill(host.input(1), n);
            sideLeft.fill(host.input(2), n);
            sideRight.fill(host.input(3), n);
            host.run(n);
            for (size_t c = 0; c < 2; ++c)
            {
                in[c].insert(in[c].end(), host.input(c), host.input(c) + n);
                out[c].insert(out[c].end(), host.output(c), host.output(c) + n);
            }
        }

    EXPECT_EQ(host.latency(), (float) latency);

    for (size_t c = 0; c < 2; ++c)
    {
        float worst = 0.0f;
        size_t worstAt = 0;
        for (size_t n = 0; n < out[c].size(); ++n)
        {
            // With a latency of 78, outputs 0 to 77 must be silent and output 78 must equal input
            // 0. A reported latency that is off by one sample would already show as a large error
            // on a sine.
            const float expected = n < (size_t) latency ? 0.0f : in[c][n - (size_t) latency];
            const float error = std::abs(out[c][n] - expected);
            if (error > worst)
            {
                worst = error;
                worstAt = n;
            }
        }
        // One check per channel on the largest error, so that a shifted signal gives one message
        // with a position and not thousands.
        EXPECT_LE(worst, 1e-6f) << "channel " << c << " differs most at sample " << worstAt;
    }
}

TEST_P(Lv2HostRun, ASideChainLeftUnconnectedReadsAsSilence)
{
    const double rate = GetParam().sampleRate;
    HostedPlugin open(world, rate, 1024, OptionalPorts::leftUnconnected);
    // This instance has its side-chain connected to buffers that were filled with zeros and are
    // not written to here. It is the reference for what an unconnected side-chain must sound like.
    HostedPlugin silent(world, rate, 1024);
    ASSERT_NE(open.instance, nullptr) << "lilv could not instantiate the plug-in at " << rate << " Hz";
    ASSERT_NE(silent.instance, nullptr);
    ASSERT_TRUE(open.isValid()) << open.problem;
    ASSERT_EQ(open.audioInputs.size(), 4u);

    // Every module on, so that anything a stray side-chain sample reached would show.
    for (auto* host : { &open, &silent })
        for (const char* id : kOtherModuleSwitches)
            host->setParameter(id, 1.0f);

    Sine left { 440.0, 0.5, rate }, right { 660.0, 0.4, rate };
    const uint32_t lengths[] = { 1024, 512, 333, 1, 1024, 700, 64 };
    for (int round = 0; round < 8; ++round)
        for (const uint32_t n : lengths)
        {
            left.fill(open.input(0), n);
            right.fill(open.input(1), n);
            // Copied and not filled a second time, because fill() moves the sine's position on and
            // the two instances would get different samples.
            for (size_t c = 0; c < 2; ++c)
                std::memcpy(silent.input(c), open.input(c), n * sizeof(float));
            open.run(n);
            silent.run(n);

            // A comparison of the bytes, with no tolerance: both instances get the same input and
            // settings, so the slightest influence of the side-chain counts. The assertion is
            // fatal and stops at the first block that differs.
            for (size_t c = 0; c < 2; ++c)
                ASSERT_EQ(std::memcmp(open.output(c), silent.output(c), n * sizeof(float)), 0)
                    << "channel " << c << " in round " << round << ", a block of " << n;
        }
}

TEST_P(Lv2HostRun, RunAllocatesNothingOnceTheLongestBlockHasRun)
{
    const double rate = GetParam().sampleRate;
    constexpr uint32_t maxBlock = 1024;
    HostedPlugin host(world, rate, maxBlock);
    ASSERT_NE(host.instance, nullptr) << "lilv could not instantiate the plug-in at " << rate << " Hz";
    ASSERT_TRUE(host.isValid()) << host.problem;

    // The counter must see what the plug-in's own code allocates, or a zero below means
    // nothing: saving the state builds its text on the heap.
    const auto* state = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(host.instance, LV2_STATE__interface));
    ASSERT_NE(state, nullptr);
    size_t stateBytes = 0;
    const auto store = [](LV2_State_Handle handle, uint32_t, const void*, size_t size, uint32_t, uint32_t) {
        *static_cast<size_t*>(handle) += size;
        return LV2_STATE_SUCCESS;
    };
    const long savingAllocations = glimtest::allocationsDuring([&] {
        state->save(lilv_instance_get_handle(host.instance), store, &stateBytes,
                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    });
    EXPECT_GT(stateBytes, 0u);
    ASSERT_GT(savingAllocations, 0) << "the allocation counter does not reach into the plug-in";

    Sine left { 220.0, 0.5, rate }, right { 330.0, 0.5, rate }, side { 1500.0, 0.2, rate };
    const auto feed = [&](uint32_t n) {
        left.fill(host.input(0), n);
        right.fill(host.input(1), n);
        side.fill(host.input(2), n);
        std::memcpy(host.input(3), host.input(2), n * sizeof(float));
    };

    feed(maxBlock);
    host.run(maxBlock);

    // Steady full-length blocks, with the host automating the output gain, a choice and a
    // switch now and then (each value goes through its parameter's range on this thread).
    long allocated = 0;
    for (int block = 0; block < 300; ++block)
    {
        if (block % 25 == 0)
        {
            host.setParameter("out_gain", block % 50 == 0 ? -0.5f : 0.0f);
            host.setParameter("max_mode", block % 50 == 0 ? 2.0f : 1.0f);
            host.setParameter("ref_loop", block % 50 == 0 ? 0.0f : 1.0f);
        }
        feed(maxBlock);
        allocated += host.run(maxBlock, countingRun);
    }
    EXPECT_EQ(allocated, 0) << "in blocks of " << maxBlock;

    // Then shorter and shorter blocks of many lengths, each length twice, and longer and longer
    // ones: JUCE 7.0.5's own wrapper reallocated its buffer whenever a block was longer than the
    // one before it, which the project's copy of it no longer does.
    allocated = 0;
    int blocks = 0;
    for (uint32_t n = maxBlock;; n = std::max<uint32_t>(1, n - std::min<uint32_t>(n, 1 + (n * 7) % 23)))
    {
        for (int twice = 0; twice < 2; ++twice, ++blocks)
        {
            feed(n);
            allocated += host.run(n, countingRun);
        }
        if (n == 1)
            break;
    }
    EXPECT_GT(blocks, 100);
    EXPECT_EQ(allocated, 0) << "in blocks of falling lengths";

    allocated = 0;
    for (uint32_t n = 1; n <= maxBlock; n += 1 + (n * 7) % 23)
    {
        feed(n);
        allocated += host.run(n, countingRun);
    }
    EXPECT_EQ(allocated, 0) << "in blocks of rising lengths";
}

TEST_P(Lv2HostRun, AHostWithoutABoundRunsAnyLengthAsInBlocksOf512)
{
    const double rate = GetParam().sampleRate;
    const uint32_t lengths[] = { 1, 511, 8192, 20000, 1, 8193, 511 };
    uint32_t total = 0;
    for (const auto n : lengths)
        total += n;

    // The same mix, all modules on, once in blocks of 512 by a bounded host.
    std::vector<float> expected[2];
    {
        HostedPlugin host(world, rate, 512);
        ASSERT_TRUE(host.isValid()) << host.problem;
        for (const char* id : kOtherModuleSwitches)
            host.setParameter(id, 1.0f);
        Mix mix { rate };
        for (uint32_t done = 0; done < total; done += 512)
        {
            const uint32_t n = std::min<uint32_t>(512, total - done);
            mix.fill(host.input(0), host.input(1), n);
            host.run(n);
            for (size_t c = 0; c < 2; ++c)
                expected[c].insert(expected[c].end(), host.output(c), host.output(c) + n);
        }
    }

    struct Unbounded
    {
        const char* name;
        BlockBound bound;
        uint32_t nominal;
    };
    // With no length at all the plug-in prepares for 8192 frames; a nominal length below the
    // longest run has it split nearly every run.
    for (const auto& c : { Unbounded { "no length", BlockBound::none, 0 },
                           Unbounded { "nominal 512", BlockBound::nominalOnly, 512 },
                           Unbounded { "nominal 8192", BlockBound::nominalOnly, 8192 } })
    {
        SCOPED_TRACE(c.name);
        HostedPlugin host(world, rate, 20000, OptionalPorts::connected, c.bound, c.nominal);
        ASSERT_NE(host.instance, nullptr) << "lilv could not instantiate the plug-in without a bound";
        ASSERT_TRUE(host.isValid()) << host.problem;
        for (const char* id : kOtherModuleSwitches)
            host.setParameter(id, 1.0f);

        Mix mix { rate };
        uint32_t done = 0;
        for (const auto n : lengths)
        {
            mix.fill(host.input(0), host.input(1), n);
            host.run(n);
            for (size_t ch = 0; ch < 2; ++ch)
            {
                float worst = 0.0f;
                for (uint32_t i = 0; i < n; ++i)
                    worst = std::max(worst, std::abs(host.output(ch)[i] - expected[ch][done + i]));
                EXPECT_LE(worst, 1e-6f) << "channel " << ch << ", a run of " << n << " frames from frame " << done;
            }
            done += n;
        }
        EXPECT_EQ(host.latency(), (float) GetParam().latency);

        // Once every length has run, none of them allocates: a long run is cut into pieces the
        // plug-in was prepared for, so no buffer grows on the audio thread.
        long allocated = 0;
        for (const auto n : lengths)
        {
            mix.fill(host.input(0), host.input(1), n);
            allocated += host.run(n, countingRun);
        }
        EXPECT_EQ(allocated, 0);
    }
}

// Each TEST_P above runs once per case, which gives eight tests.
INSTANTIATE_TEST_SUITE_P(SampleRates, Lv2HostRun,
                         ::testing::Values(RateCase { 44100.0, 72 }, RateCase { 48000.0, 78 }),
                         [](const ::testing::TestParamInfo<RateCase>& rate) {
                             // googletest allows just letters, digits and underscores in such a
                             // name, so the rate is cast to int to leave out the decimal point, as
                             // in "At44100Hz".
                             return "At" + std::to_string((int) rate.param.sampleRate) + "Hz";
                         });
