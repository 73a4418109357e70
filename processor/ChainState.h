#pragma once

#include "processor/dsp/BandCompressor.h"
#include "processor/dsp/BellSeries.h"
#include "processor/dsp/Chunk.h"
#include "processor/dsp/Correlation.h"
#include "processor/dsp/DelayLine.h"
#include "processor/dsp/EqBandRunner.h"
#include "processor/dsp/EqDesign.h"
#include "processor/dsp/Exciter.h"
#include "processor/dsp/Imager.h"
#include "processor/dsp/LoudnessMeter.h"
#include "processor/dsp/MatchBells.h"
#include "processor/dsp/Maximizer.h"
#include "processor/dsp/OriginalGuard.h"
#include "processor/dsp/OutputAnalysis.h"
#include "processor/dsp/Punch.h"
#include "processor/dsp/SpectrumAccumulator.h"
#include "processor/dsp/Splitter.h"
#include "processor/dsp/ToneBalance.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <vector>

// What the audio thread works on: written by prepareToPlay and the audio thread only (the
// control timer reads the assistant's accumulators once the audio thread has moved on). The
// processor holds it through a pointer, so that only the files that run or prepare the chain
// see the DSP blocks; the editor, the UI kit and the AI bridge read the processor's meters.
struct ChainState
{
    double currentSampleRate = 48000.0;
    std::vector<float> monoScratch;
    std::array<eq::BandRunner, 8> eqBands {};  // Equalizer bands
    // Match-EQ and Tonbalance.
    float matchGlideDb[ms::kThirdOctaveBands] {};      // gains the bells follow now, gliding toward matchCurveDb
    float matchDesignedDb[ms::kThirdOctaveBands] {};   // gains the bells were last designed for
    ms::MatchBells matchFilters;
    ms::ToneBalance toneBalance;
    // Dynamik, Bassfokus and Impact.
    ms::Splitter dynSplitter;
    std::array<ms::CompressorBand, 4> dynBands {};
    float dynMix = 1.0f;
    float dynChunkGrDb[4] { 0.0f, 0.0f, 0.0f, 0.0f };
    ms::Splitter bassSplitter;
    ms::PunchEnvelope bassPunch;        // its gainDb is the contrast gain
    float bassContrast = 0.0f;
    float bassGainDb = 0.0f;
    ms::Splitter impSplitter;
    std::array<ms::PunchEnvelope, 4> impBands {};
    float impPunch[4] { 0.0f, 0.0f, 0.0f, 0.0f };
    // Exciter and Imager. The Exciter runs at twice the rate inside its oversampler.
    juce::dsp::Oversampling<float> excOversampling { 2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false };
    ms::Exciter exciter;
    float excDrive[4] { 0.0f, 0.0f, 0.0f, 0.0f };   // 0..1 per band
    int excMode[4] { 0, 0, 0, 0 };                  // ms::Exciter::Mode per band
    float excMix = 1.0f;
    ms::Imager imager;
    ms::Maximizer maximizer;
    std::uint64_t ditherState = 4711;
    double ditherError[2] { 0.0, 0.0 };
    ms::LoudnessMeter inputMeter;
    ms::LoudnessMeter outputMeter;
    ms::LoudnessMeter fineTuneMeter;
    juce::SmoothedValue<float> inputGain;
    juce::SmoothedValue<float> outputGain;
    juce::SmoothedValue<float> originalMatchGain;
    juce::SmoothedValue<float> referenceMatchGain;

    // The host's transport as the last block saw it.
    bool hostPlaying = true;
    bool hostHasTime = false;
    double hostTimeSeconds = 0.0;

    // Side-chain, listening modes and the dry path.
    ms::DelayLine sidechainDelay;
    ms::LoudnessMeter sidechainMeter;
    float monitorGains[3] { 1.0f, 0.0f, 0.0f };
    ms::OriginalGuard originalGuard;
    ms::OriginalGuard referenceGuard;
    ms::DelayLine dryDelay;
    ms::CorrelationMeter correlationMeter;

    // What the assistant accumulates while it listens.
    ms::SpectrumAccumulator assistantSpectrum;
    ms::LoudnessMeter assistantMeter;
    ms::Splitter assistantSplitter;
    double listenMidEnergy[3] { 0.0, 0.0, 0.0 };
    double listenSideEnergy[3] { 0.0, 0.0, 0.0 };
    double listenPeak = 0.0;
    double listenSumSquares = 0.0;
    std::int64_t listenSamples = 0;

    // Output analysis; another thread asks for a fresh start through the processor's request
    // flag, which the audio thread takes before it next touches the accumulators.
    ms::OutputAnalysis outputAnalysis;
    float grHoldDb[5] { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
};
