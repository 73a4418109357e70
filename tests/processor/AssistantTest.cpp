// The mastering assistant inside a processor: what the audio thread hears while it listens, the
// fine-tuning measurement, and the whole road from the start to "fertig" on a synthetic song.
#include "ProcessorFixture.h"
#include "processor/ChainState.h"

#include "assistant/Evaluation.h"
#include "assistant/Vocabulary.h"
#include "processor/dsp/LoudnessMeter.h"

#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <random>

namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    constexpr double kPi = 3.14159265358979323846;

    // Shaped noise with a beat: bass-heavy noise that differs a little between the channels,
    // a kick on every beat at 120 BPM and a hi-hat on the off-beats. Reproducible.
    struct SyntheticSong
    {
        std::minstd_rand rng { 2024 };
        std::uniform_real_distribution<float> white { -1.0f, 1.0f };
        double low[3] {};
        double bright[2] {};
        long long n = 0;

        void render(float* left, float* right, int count)
        {
            for (int i = 0; i < count; ++i, ++n)
            {
                const float common = white(rng), l = white(rng), r = white(rng);
                low[0] = 0.985 * low[0] + 0.015 * common;
                low[1] = 0.97 * low[1] + 0.03 * l;
                low[2] = 0.97 * low[2] + 0.03 * r;
                bright[0] = 0.5 * bright[0] + 0.5 * l;
                bright[1] = 0.5 * bright[1] + 0.5 * r;

                const double beat = (double) (n % 24000) / kRate;
                const double offBeat = (double) ((n + 12000) % 24000) / kRate;
                const double kick = 0.5 * std::sin(2.0 * kPi * 55.0 * beat) * std::exp(-beat / 0.12);
                const double hat = 0.08 * white(rng) * std::exp(-offBeat / 0.02);

                left[i] = (float) (1.6 * low[0] + 0.9 * low[1] + 0.05 * bright[0] + kick + hat);
                right[i] = (float) (1.6 * low[0] + 0.9 * low[2] + 0.05 * bright[1] + kick + hat);
            }
        }
    };

    using Source = std::function<void(float*, float*, int)>;

    Source constant(float amplitude)
    {
        // ±a alternating: a mean power of a² in every chunk.
        return [amplitude, sign = 1.0f](float* l, float* r, int count) mutable
        {
            for (int i = 0; i < count; ++i, sign = -sign)
                l[i] = r[i] = sign * amplitude;
        };
    }

    Source tone(double freq, float leftGain, float rightGain, float amplitude = 0.3f)
    {
        return [=, n = 0LL](float* l, float* r, int count) mutable
        {
            for (int i = 0; i < count; ++i, ++n)
            {
                const float x = amplitude * (float) std::sin(2.0 * kPi * freq * (double) n / kRate);
                l[i] = leftGain * x;
                r[i] = rightGain * x;
            }
        };
    }

    class Assistant : public glimtest::ProcessorTest
    {
    protected:
        SyntheticSong song;
        juce::AudioBuffer<float> block { 2, kBlock };
        long long sinceTick = 0;

        void SetUp() override { processor->prepareToPlay(kRate, kBlock); }

        Source music() { return [this](float* l, float* r, int count) { song.render(l, r, count); }; }

        int state() const { return processor->assistantState.load(); }

        // Plays whole chunks of the source; the control timer ticks every 1/15 s when asked to.
        // Returns early once `until` holds; the processed output goes to `output` if given.
        void play(double seconds, const Source& source, bool ticks, const std::function<bool()>& until = {},
                  ms::LoudnessMeter* output = nullptr)
        {
            juce::MidiBuffer midi;
            const long long total = (long long) std::llround(seconds * kRate);
            for (long long done = 0; done < total; done += kBlock)
            {
                source(block.getWritePointer(0), block.getWritePointer(1), kBlock);
                processor->processBlock(block, midi);
                if (output != nullptr)
                    output->process(block.getReadPointer(0), block.getReadPointer(1), kBlock);

                sinceTick += kBlock;
                if (ticks && sinceTick >= 3200)
                {
                    sinceTick -= 3200;
                    processor->timerCallback();
                }
                if (until && until())
                    return;
            }
        }

        std::vector<juce::String> report()
        {
            const juce::ScopedLock sl(processor->assistantLock);
            return { processor->assistantReport.begin(), processor->assistantReport.end() };
        }
    };
}

TEST_F(Assistant, listeningCountsOnlyMusicAndEndsAfterFifteenSecondsOrThreeOnRequest)
{
    struct Step
    {
        Source source;
        double seconds;
        bool evaluateNow = false;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        int state;
        double heardSeconds;
    };
    const double chunk = kBlock / kRate;
    const Case cases[] = {
        { "music, a pause, music", { { music(), 10.0 }, { constant(0.0f), 5.0 }, { music(), 5.5 } }, 2, 15.0 },
        { "a pause counts for nothing", { { music(), 10.0 }, { constant(0.0f), 6.0 } }, 1, 10.0 },
        { "-59 dB counts fully", { { constant(std::pow(10.0f, -59.0f / 20.0f)), 4.0 } }, 1, 4.0 },
        { "-61 dB not at all", { { constant(std::pow(10.0f, -61.0f / 20.0f)), 4.0 } }, 1, 0.0 },
        { "early evaluation waits for 3 s", { { music(), 2.0 }, { music(), 0.9, true } }, 1, 2.9 },
        { "and then starts", { { music(), 2.0 }, { music(), 1.2, true } }, 2, 3.0 },
    };

    for (const auto& c : cases)
    {
        processor->assistantState = AssistantState::ready;
        processor->startAssistant();
        for (const auto& step : c.steps)
        {
            if (step.evaluateNow)
                processor->assistantEvaluateNow = true;
            play(step.seconds, step.source, false, [this] { return state() != AssistantState::listening; });
        }

        EXPECT_EQ(state(), c.state) << c.what;
        const double heard = (double) processor->chain->listenSamples / kRate;
        EXPECT_GE(heard, c.heardSeconds - chunk) << c.what;
        EXPECT_LE(heard, c.heardSeconds + 2 * chunk) << c.what;   // each passage ends on a whole chunk
        EXPECT_NEAR(processor->assistantProgress.load(), std::min(heard / 15.0, 1.0), 1e-6) << c.what;
    }
}

TEST_F(Assistant, midAndSideEnergiesLandInTheirRanges)
{
    struct Case
    {
        const char* what;
        Source source;
        int range;
        bool mid, side;
    };
    const Case cases[] = {
        { "a centred bass tone", tone(60.0, 1.0f, 1.0f), 0, true, false },
        { "out of phase at 1 kHz", tone(1000.0, 1.0f, -1.0f), 1, false, true },
        { "left only at 8 kHz", tone(8000.0, 1.0f, 0.0f), 2, true, true },
    };

    for (const auto& c : cases)
    {
        processor->assistantState = AssistantState::ready;
        processor->startAssistant();
        play(2.0, c.source, false);

        const double* energy[2] = { processor->chain->listenMidEnergy, processor->chain->listenSideEnergy };
        const bool expected[2] = { c.mid, c.side };
        double strongest = 0.0;
        for (auto* e : energy)
            for (int k = 0; k < 3; ++k)
                strongest = std::max(strongest, e[k]);

        for (int which = 0; which < 2; ++which)
            for (int k = 0; k < 3; ++k)
            {
                const bool carries = energy[which][k] > 0.1 * strongest;
                EXPECT_EQ(carries, expected[which] && k == c.range) << c.what << (which == 0 ? " mid " : " side ") << k;
            }
    }
}

TEST_F(Assistant, aCancelStaysAndARestartHearsOnlyWhatFollows)
{
    processor->startAssistant();
    play(14.5, music(), true);
    ASSERT_EQ(state(), AssistantState::listening);

    processor->assistantState = AssistantState::ready;   // "Abbrechen"
    play(3.0, music(), true);
    EXPECT_EQ(state(), AssistantState::ready);
    EXPECT_TRUE(processor->lastPlan.params.empty());

    // The audio thread starts the new measurement itself, with its first chunk.
    processor->startAssistant();
    play(kBlock / kRate, music(), false);
    EXPECT_EQ(processor->chain->listenSamples, kBlock);
    EXPECT_EQ(processor->chain->assistantSpectrum.sampleCount, kBlock);
}

TEST_F(Assistant, eachFineTuningMeasurementDescribesOnlyTheAudioAfterItsRestart)
{
    setNeutral();
    processor->assistantState = AssistantState::fineTuning;

    // Two requests before any chunk: one restart, and the latest is the one measured.
    processor->fineTuneGeneration += 2;
    play(5.0, tone(1000.0, 1.0f, 1.0f, 0.5f), false);
    const int first = processor->fineTuneGeneration.load();
    EXPECT_EQ(processor->fineTuneGenerationMeasured.load(), first);
    const float loud = processor->fineTuneLufs.load();

    // A quieter passage in a new generation reads as itself, not as a mixture with the louder
    // (a moment of silence lets the chain's delay run out first).
    play(0.1, constant(0.0f), false);
    processor->fineTuneGeneration += 1;
    play(5.0, tone(1000.0, 1.0f, 1.0f, 0.05f), false);
    EXPECT_EQ(processor->fineTuneGenerationMeasured.load(), first + 1);
    EXPECT_NEAR(processor->fineTuneLufs.load(), loud - 20.0f, 0.2f);
    EXPECT_GE(processor->fineTuneBlocks.load(), 40);
}

class AssistantRoad : public Assistant, public ::testing::WithParamInterface<int>
{
};

TEST_P(AssistantRoad, endsAtThePlannedLoudnessWithAReport)
{
    const int loudness = GetParam();
    const float target = assistant::kLoudnessTargets[loudness];

    // The user's own settings, some of which a plan must keep and some it must reset.
    set("in_gain", 1.5f);
    set("dither", 1.0f);
    set("ast_loud", (float) loudness);
    set("ast_tone", 2.0f);       // Hell & modern
    set("ast_intensity", 70.0f);
    set("ref_listen", 1.0f);
    set("bass_on", 1.0f);
    set("eq_b8_gain", 5.0f);
    set("max_ceiling", -3.0f);
    processor->setOrder({ 8, 7, 6, 5, 4, 3, 2, 1, 0 });

    std::vector<int> states;
    processor->startAssistant();
    play(80.0, music(), true, [&]
         {
             if (states.empty() || states.back() != state())
                 states.push_back(state());
             return state() == AssistantState::done;
         });
    // Evaluation takes one tick, so "wertet_aus" may pass between two looks.
    const std::vector<int> road { 1, 2, 3, 4 }, quick { 1, 3, 4 };
    ASSERT_TRUE(states == road || states == quick);

    // Kept as the user set them.
    EXPECT_FLOAT_EQ(value("in_gain"), 1.5f);
    EXPECT_FLOAT_EQ(value("dither"), 1.0f);
    EXPECT_FLOAT_EQ(value("ast_tone"), 2.0f);
    EXPECT_FLOAT_EQ(value("ast_intensity"), 70.0f);
    EXPECT_EQ(currentOrder(), (std::array<int, 9> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));

    // The plan's values are in place (the Maximizer's gain as the fine-tuning left it); every
    // other parameter outside the keep-list is back at its default.
    const auto plan = processor->lastPlan;
    std::map<juce::String, float> planned;
    for (const auto& [id, v] : plan.params)
        planned[id] = v;

    for (auto* parameter : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        ASSERT_NE(ranged, nullptr);
        const auto id = ranged->getParameterID();
        if (id == "max_gain" || assistant::keptOnReset(id))
            continue;
        const auto found = planned.find(id);
        const float expected = found != planned.end() ? ranged->convertTo0to1(found->second) : ranged->getDefaultValue();
        EXPECT_NEAR(ranged->getValue(), expected, 1e-5f) << id;
    }

    // The report: the plan's lines and the fine-tuning's.
    const auto lines = report();
    ASSERT_EQ((int) lines.size(), plan.report.size() + 1);
    for (int i = 0; i < plan.report.size(); ++i)
        EXPECT_EQ(lines[(size_t) i], plan.report[i]);
    EXPECT_TRUE(lines.back().startsWith("Feinabstimmung: Ausgang "));
    EXPECT_FLOAT_EQ(plan.targetLufs, target);
    std::cout << "Bericht (" << processor->fineTuneRounds << " Korrekturen):\n" << juce::StringArray(lines.data(), (int) lines.size()).joinIntoString("\n") << "\n";

    // Measured afresh on what now comes out: the planned loudness, unless three corrections
    // were not enough.
    ms::LoudnessMeter output;
    output.prepare(kRate);
    play(10.0, music(), true, {}, &output);
    EXPECT_EQ(state(), AssistantState::done);
    if (std::abs(output.integrated - plan.targetLufs) >= 0.3f)
        EXPECT_EQ(processor->fineTuneRounds, 3) << output.integrated;
    EXPECT_LE(processor->fineTuneRounds, 3);

    // "Abbrechen" when done: back to ready, and a new start listens again.
    processor->assistantState = AssistantState::ready;
    processor->startAssistant();
    EXPECT_EQ(state(), AssistantState::listening);
    EXPECT_TRUE(report().empty());
}

// Streaming, which the plan's gain alone nearly reaches, and "Sehr laut", where the limiter
// takes part of each gain step and the fine-tuning has to correct.
INSTANTIATE_TEST_SUITE_P(Targets, AssistantRoad, ::testing::Values(0, 3));

TEST_F(Assistant, aCancelledPlanIsNeverAppliedAndACancelledFineTuningCorrectsNoMore)
{
    set("ref_listen", 1.0f);
    processor->setOrder({ 8, 7, 6, 5, 4, 3, 2, 1, 0 });

    // Cancelled after listening ended, before the timer's next tick.
    processor->startAssistant();
    play(20.0, music(), false, [this] { return state() == AssistantState::evaluating; });
    ASSERT_EQ(state(), AssistantState::evaluating);
    processor->assistantState = AssistantState::ready;
    play(1.0, music(), true);
    EXPECT_EQ(state(), AssistantState::ready);
    EXPECT_TRUE(processor->lastPlan.params.empty());
    EXPECT_FLOAT_EQ(value("ref_listen"), 1.0f);
    EXPECT_EQ(currentOrder()[0], 8);

    // Cancelled while fine-tuning: the gain stays where it was.
    processor->startAssistant();
    play(20.0, music(), true, [this] { return state() == AssistantState::fineTuning; });
    ASSERT_EQ(state(), AssistantState::fineTuning);
    const float gain = value("max_gain");
    const int generation = processor->fineTuneGeneration.load();
    processor->assistantState = AssistantState::ready;
    play(12.0, music(), true);
    EXPECT_EQ(state(), AssistantState::ready);
    EXPECT_FLOAT_EQ(value("max_gain"), gain);
    EXPECT_EQ(processor->fineTuneGeneration.load(), generation);
    for (const auto& line : report())
        EXPECT_FALSE(line.startsWith("Feinabstimmung")) << line;
}

TEST_F(Assistant, fineTuningWaitsWhilePlaybackIsStopped)
{
    processor->startAssistant();
    play(20.0, music(), true, [this] { return state() == AssistantState::fineTuning; });
    ASSERT_EQ(state(), AssistantState::fineTuning);
    play(1.0, music(), true);

    // Once the last music has left the 400 ms window, silence adds no gated step: nothing is
    // decided, and the progress shown stays.
    play(1.0, constant(0.0f), true);
    const float gain = value("max_gain");
    const float progress = processor->assistantProgress.load();
    ASSERT_LT(progress, 1.0f);
    play(10.0, constant(0.0f), true);
    EXPECT_EQ(state(), AssistantState::fineTuning);
    EXPECT_FLOAT_EQ(processor->assistantProgress.load(), progress);
    EXPECT_FLOAT_EQ(value("max_gain"), gain);
}

TEST_F(Assistant, anActiveCurveGivesThePlanItsShapeLoudnessAndName)
{
    targets::Curve curve;
    curve.name = juce::String::fromUTF8("Nachtfahrt für Lautes");
    curve.lufs = -8.0f;
    for (int i = 0; i < 31; ++i)
        curve.curveDb[i] = -30.0f + 0.2f * (float) (17 - i);   // any level, a gentle tilt
    processor->setActiveCurve(curve);
    set("ast_tone", 8.0f);   // Eigene Zielkurve
    set("ast_loud", 5.0f);   // Wie eigene Zielkurve

    processor->startAssistant();
    play(20.0, music(), true, [this] { return state() == AssistantState::fineTuning; });
    ASSERT_EQ(state(), AssistantState::fineTuning);

    EXPECT_FLOAT_EQ(processor->lastPlan.targetLufs, -8.0f);
    EXPECT_FLOAT_EQ(value("bal_target"), 8.0f);
    const auto lines = report();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[lines.size() - 2], "Tonbalance: 30 % zur Zielkurve " + curve.name);
    EXPECT_TRUE(lines.back().endsWith("Richtung -8.0 LUFS, Decke -1 dBTP")) << lines.back();
}
