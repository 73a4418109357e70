#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// The one place that knows which song formats Glimmerhain decodes and which paths it opens.
namespace audiofiles
{
// WAV, AIFF, FLAC and Ogg Vorbis through JUCE; MP3 and M4A through FFmpeg.
void registerFormats (juce::AudioFormatManager& manager);

// True for an absolute path to a regular file. A path from outside (state, AI bridge, drag
// and drop) may name a FIFO or a device, and opening one would block the worker for good.
bool isOpenableFile (const juce::String& path);
bool isOpenableFile (const juce::File& file);

// True when a reader's header claims what no file of fileBytes holds: a rate above any audio
// file's, or more sample frames than any codec packs into that many bytes. Decoding such a
// file would allocate or read for nothing.
bool claimsTooMuch (const juce::AudioFormatReader& reader, juce::int64 fileBytes);

// A reader for a regular file in one of the registered formats, or nullptr; also nullptr for
// a header that claims too much. The file is opened once, without waiting, and read through
// that descriptor whatever its name leads to afterwards.
std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& manager,
                                                     const juce::File& file);
} // namespace audiofiles
