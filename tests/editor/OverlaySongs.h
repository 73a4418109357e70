#pragma once

// Small songs made on the spot for the overlays' tests: mono WAV at 16 kHz, a tone with noise,
// which the curve builder and the reference player both measure.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace glimtest
{
    inline bool writeOverlaySong(const juce::File& file, double seconds, float level = 0.2f)
    {
        constexpr double rate = 16000.0;
        juce::AudioBuffer<float> audio(1, static_cast<int>(seconds * rate));
        juce::Random random(7);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample(0, i, level * std::sin(0.05f * static_cast<float>(i)) + 0.5f * level * (random.nextFloat() - 0.5f));
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(file.createOutputStream().release(), rate, 1, 16, {}, 0));
        return writer != nullptr && writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
}
