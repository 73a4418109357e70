/*
 * Decodes one audio stream of a container through FFmpeg and serves it as a JUCE reader. Bytes
 * come from the JUCE stream through two callbacks; the demuxer yields packets, the decoder frames
 * and the converter planar float, which waits in a pending buffer until it is copied out. The
 * reader keeps one song position for that buffer, so a read further on decodes and drops samples,
 * and a read further back starts over. The format class probes the bytes if asked, opens the
 * reader and settles who owns the stream.
 */
#include "assistant/M4aFormat.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
constexpr int kIoBufferSize = 1 << 16;

// A decode error inside the file ends the song there rather than looping on a broken stream.
constexpr int kMaxDecodeErrorsInARow = 64;

// Usable only after open() has returned true. Each read moves the decoder on, so two threads must
// not read from one instance at the same time.
class FfmpegReader final : public juce::AudioFormatReader
{
public:
    FfmpegReader (juce::InputStream* source, const juce::String& name, const char* demuxerName)
        : juce::AudioFormatReader (source, name), demuxer (demuxerName)
    {
    }

    ~FfmpegReader() override
    {
        // These free functions accept null, so an open() that stopped halfway needs no path of its
        // own.
        av_frame_free (&frame);
        av_packet_free (&packet);
        swr_free (&converter);
        avcodec_free_context (&decoder);
        // Closed before io, which the container still points to; the custom IO flag leaves io
        // itself to this class.
        avformat_close_input (&container);
        // FFmpeg may have replaced the buffer it was given, so the one now in io is freed, not the
        // pointer from open().
        if (io != nullptr)
            av_freep (&io->buffer);
        avio_context_free (&io);
    }

    // Builds the chain from the byte source up to the decoder, then settles the length. On false,
    // whatever was made so far stays in the members for the destructor. A song without samples
    // counts as a failure too.
    bool open()
    {
        auto* ioBuffer = static_cast<unsigned char*> (av_malloc (kIoBufferSize));
        if (ioBuffer == nullptr)
            return false;
        io = avio_alloc_context (ioBuffer, kIoBufferSize, 0, input, &readFromStream, nullptr, &seekStream);
        if (io == nullptr)
        {
            // Without a context the buffer has no other owner yet.
            av_free (ioBuffer);
            return false;
        }

        container = avformat_alloc_context();
        if (container == nullptr)
            return false;
        container->pb = io;
        container->flags |= AVFMT_FLAG_CUSTOM_IO;

        // Only the one demuxer: a file with this format's name is never probed as anything else.
        if (avformat_open_input (&container, nullptr, av_find_input_format (demuxer), nullptr) < 0)
            return false; // avformat_open_input freed the context and nulled the pointer
        if (avformat_find_stream_info (container, nullptr) < 0)
            return false;

        const AVCodec* codec = nullptr;
        streamIndex = av_find_best_stream (container, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex < 0 || codec == nullptr)
            return false;
        // Lets the demuxer drop what nobody decodes; decodeNextFrame still checks the stream index
        // of each packet.
        for (unsigned int i = 0; i < container->nb_streams; ++i)
            if ((int) i != streamIndex)
                container->streams[i]->discard = AVDISCARD_ALL;

        stream = container->streams[streamIndex];
        decoder = avcodec_alloc_context3 (codec);
        if (decoder == nullptr || avcodec_parameters_to_context (decoder, stream->codecpar) < 0)
            return false;
        decoder->pkt_timebase = stream->time_base;
        if (avcodec_open2 (decoder, codec, nullptr) < 0)
            return false;

        if (decoder->sample_rate <= 0 || decoder->ch_layout.nb_channels <= 0)
            return false;

        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (packet == nullptr || frame == nullptr)
            return false;

        sampleRate = decoder->sample_rate;
        numChannels = (unsigned int) decoder->ch_layout.nb_channels;
        // Declaring float data means the int pointers JUCE passes to readSamples really address
        // floats, hence the casts there.
        bitsPerSample = 32;
        usesFloatingPointData = true;
        pending.assign (numChannels, {});
        outPointers.assign (numChannels, nullptr);

        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        {
            // The duration counts the skipped start; the start time is that skip.
            auto samples = stream->duration;
            // With a time base of 1/48000, a duration of 481024 and a start time of 1024, a 48000
            // Hz song is 480000 samples long.
            if (stream->start_time != AV_NOPTS_VALUE && stream->start_time > 0)
                samples -= stream->start_time;
            lengthInSamples = av_rescale_q (samples, stream->time_base, AVRational { 1, decoder->sample_rate });
        }
        else
        {
            // No duration in the container: count the decoded samples once.
            while (decodeNextFrame())
                dropPending (pendingSize());
            // Dropping moves pendingPosition on, so at the end of the stream it holds the total.
            // The rewind makes the reader ready for its first real read.
            lengthInSamples = pendingPosition;
            if (! rewind())
                return false;
        }

        return lengthInSamples > 0;
    }

    // The caller keeps a stream it did not hand over.
    void releaseStream() { input = nullptr; }

    // Consecutive reads go on from the pending samples. With pendingPosition at 5000, a read at
    // 7000 drops 2000 samples first, while a read at 4000 decodes again from the song's start, so
    // a jump back costs all the decoding up to its target.
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // This also shortens numSamples to what lies before the end of the song, which can leave
        // nothing to decode.
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        if (startSampleInFile < pendingPosition && ! rewind())
            return false;

        int written = 0;
        while (written < numSamples)
        {
            // Samples left over from the last call are used up before another frame is decoded.
            if (pendingSize() == 0 && ! decodeNextFrame())
                break;

            const auto available = pendingSize();
            if (pendingPosition < startSampleInFile)
            {
                // Skips at most what is pending; the loop decodes and drops again until the wanted
                // start is reached.
                dropPending ((int) std::min<juce::int64> (available, startSampleInFile - pendingPosition));
                continue;
            }

            const int n = std::min (available, numSamples - written);
            for (int ch = 0; ch < numDestChannels; ++ch)
            {
                auto* dest = reinterpret_cast<float*> (destChannels[ch]);
                if (dest == nullptr)
                    continue;
                dest += startOffsetInDestBuffer + written;
                if (ch < (int) numChannels)
                    std::copy_n (pending[(size_t) ch].data() + pendingRead, n, dest);
                else
                    std::fill_n (dest, n, 0.0f);
            }
            dropPending (n);
            // Moves in step with pendingPosition, so the skipping branch stays idle for the rest
            // of this read.
            startSampleInFile += n;
            written += n;
        }

        // A stream that ends early (damaged file) reads as silence up to the stated length.
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (auto* dest = reinterpret_cast<float*> (destChannels[ch]))
                std::fill (dest + startOffsetInDestBuffer + written, dest + startOffsetInDestBuffer + numSamples, 0.0f);
        return true;
    }

private:
    static int readFromStream (void* opaque, uint8_t* buffer, int size)
    {
        const int got = static_cast<juce::InputStream*> (opaque)->read (buffer, size);
        // FFmpeg wants AVERROR_EOF rather than 0 at the end; a negative result from the stream
        // ends the file the same way.
        return got > 0 ? got : AVERROR_EOF;
    }

    static int64_t seekStream (void* opaque, int64_t offset, int whence)
    {
        auto* source = static_cast<juce::InputStream*> (opaque);
        const auto total = source->getTotalLength();
        // AVSEEK_FORCE is a hint bit on top of the mode and would spoil the comparisons below.
        whence &= ~AVSEEK_FORCE;
        // This request asks for the length and must not move the stream; -1 says that it is
        // unknown.
        if (whence == AVSEEK_SIZE)
            return total >= 0 ? total : -1;

        juce::int64 target = offset;
        if (whence == SEEK_CUR)
            target += source->getPosition();
        else if (whence == SEEK_END)
        {
            if (total < 0)
                return -1;
            target += total;
        }
        else if (whence != SEEK_SET)
            return -1;

        if (target < 0 || ! source->setPosition (target))
            return -1;
        return target;
    }

    // The channels in pending have equal length, so the first one speaks for all.
    int pendingSize() const { return pending.empty() ? 0 : (int) pending[0].size() - pendingRead; }

    // count must not exceed pendingSize(). Read index and song position move together, and the
    // vectors are emptied only when everything in them is read, so no samples are shifted.
    void dropPending (int count)
    {
        pendingRead += count;
        pendingPosition += count;
        if (pendingRead >= (int) pending[0].size())
        {
            for (auto& channel : pending)
                channel.clear();
            pendingRead = 0;
        }
    }

    // Starts over from the first sample; the demuxer applies the priming skip again.
    bool rewind()
    {
        if (av_seek_frame (container, streamIndex, 0, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        // Discards frames of the old position and lets a drained decoder take packets again.
        avcodec_flush_buffers (decoder);
        // The converter may hold samples of the old position too; appendFrame builds a new one
        // from the next frame.
        swr_free (&converter);
        for (auto& channel : pending)
            channel.clear();
        pendingRead = 0;
        pendingPosition = 0;
        drained = false;
        return true;
    }

    // Appends the next decoded frame to the pending samples; false at the end of the stream.
    bool decodeNextFrame()
    {
        // Counts failed receives, unusable frames and refused packets together. A good frame
        // leaves the function, so only errors with no good frame between them add up.
        int errorsInARow = 0;
        for (;;)
        {
            // Frames are fetched before a packet is fed, since one packet can yield several and a
            // decoder with waiting output may refuse input.
            const int received = avcodec_receive_frame (decoder, frame);
            if (received == 0)
            {
                const bool ok = appendFrame();
                av_frame_unref (frame);
                if (ok)
                    return true;
                if (++errorsInARow > kMaxDecodeErrorsInARow)
                    return false;
                continue;
            }
            if (received == AVERROR_EOF || drained)
                return false;
            // EAGAIN only asks for more input and is no error.
            if (received != AVERROR (EAGAIN) && ++errorsInARow > kMaxDecodeErrorsInARow)
                return false;

            if (av_read_frame (container, packet) < 0)
            {
                // A failed read counts as the end of the file. The null packet makes the decoder
                // hand out the frames it still holds, which the next rounds collect.
                avcodec_send_packet (decoder, nullptr);
                drained = true;
                continue;
            }
            if (packet->stream_index == streamIndex && avcodec_send_packet (decoder, packet) < 0
                && ++errorsInARow > kMaxDecodeErrorsInARow)
            {
                av_packet_unref (packet);
                return false;
            }
            av_packet_unref (packet);
        }
    }

    // Converts the current frame to planar float behind the samples already pending. False means
    // nothing was added, which decodeNextFrame counts as an error.
    bool appendFrame()
    {
        if (frame->nb_samples <= 0)
            return false;

        // The input side is taken from the frame itself; the output side keeps the rate and
        // channel count that open() announced.
        if (converter == nullptr)
        {
            AVChannelLayout outLayout {};
            av_channel_layout_default (&outLayout, (int) numChannels);
            const int made = swr_alloc_set_opts2 (&converter, &outLayout, AV_SAMPLE_FMT_FLTP, (int) sampleRate,
                                                  &frame->ch_layout, (AVSampleFormat) frame->format,
                                                  frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit (&outLayout);
            if (made < 0 || swr_init (converter) < 0)
            {
                // Back to null, so the next frame tries again instead of meeting an uninitialised
                // converter.
                swr_free (&converter);
                return false;
            }
        }

        // An upper bound that includes samples buffered in the converter; the surplus is cut off
        // once the real count is known.
        const int capacity = swr_get_out_samples (converter, frame->nb_samples);
        if (capacity <= 0)
            return false;
        const auto oldSize = pending[0].size();
        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            // Growing can move the storage, so the target pointer is taken afresh after each
            // resize.
            pending[ch].resize (oldSize + (size_t) capacity);
            outPointers[ch] = reinterpret_cast<uint8_t*> (pending[ch].data() + oldSize);
        }
        const int converted = swr_convert (converter, outPointers.data(), capacity,
                                           const_cast<const uint8_t**> (frame->extended_data), frame->nb_samples);
        // A failed conversion returns a negative number, which counts as 0 here and restores the
        // old size.
        for (auto& channel : pending)
            channel.resize (oldSize + (size_t) std::max (converted, 0));
        return converted > 0;
    }

    // Only the pointer is kept, so the name must outlive the reader.
    const char* demuxer;
    AVIOContext* io = nullptr;
    AVFormatContext* container = nullptr;
    // Belongs to container and is not freed separately.
    AVStream* stream = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* converter = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    // Set once the decoder has been sent the null packet; rewind clears it.
    bool drained = false;

    std::vector<std::vector<float>> pending; // decoded, not yet read
    std::vector<uint8_t*> outPointers;       // converter targets inside pending
    int pendingRead = 0;                     // first unread index in pending
    juce::int64 pendingPosition = 0;         // song position of that sample

    JUCE_DECLARE_NON_COPYABLE (FfmpegReader)
};
// True when the first bytes look like the demuxer's container, past any ID3v2 tags.
bool looksLike (juce::InputStream& source, const char* demuxer, int minScore)
{
    constexpr int kProbeBytes = 1 << 16;
    const auto start = source.getPosition();
    // FFmpeg's probing may read past the stated size, so the buffer ends in zeroed padding.
    juce::HeapBlock<uint8_t> bytes ((size_t) kProbeBytes + AVPROBE_PADDING_SIZE, true);
    // The limit of eight bounds the work on a file that holds tag after tag.
    for (int tags = 0; tags < 8; ++tags)
    {
        const auto at = source.getPosition();
        uint8_t head[10] {};
        if (source.read (head, 10) != 10 || head[0] != 'I' || head[1] != 'D' || head[2] != '3')
        {
            source.setPosition (at);
            break;
        }
        // ID3v2 sizes use seven bits per byte and leave out the 10-byte header. Bytes 0, 0, 2, 1
        // give 2 * 128 + 1 = 257, so the next look is 267 bytes further on; the footer flag adds
        // another 10.
        const auto size = ((head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7) | (head[9] & 0x7f);
        source.setPosition (at + 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0));
    }
    const int got = source.read (bytes.get(), kProbeBytes);
    source.setPosition (start);
    if (got <= 0)
        return false;

    AVProbeData probe {};
    probe.buf = bytes.get();
    probe.buf_size = got;
    probe.filename = "";
    int score = 0;
    // The best match among the formats FFmpeg knows has to be the wanted one, so a file that
    // resembles another container more is turned down.
    const auto* found = av_probe_input_format3 (&probe, 1, &score);
    return found != nullptr && std::strcmp (found->name, demuxer) == 0 && score >= minScore;
}
} // namespace

// The log level is global to the process and so applies to other uses of FFmpeg in it as well. The
// demuxer name is kept as a pointer and must outlive the format.
FfmpegAudioFormat::FfmpegAudioFormat (const juce::String& name, const juce::String& extension,
                                      const char* demuxerName, int minScore)
    : juce::AudioFormat (name, extension), demuxer (demuxerName), minProbeScore (minScore)
{
    // A file that is no song is reported through the null reader, not on the console.
    av_log_set_level (AV_LOG_FATAL);
}

// On success the returned reader owns sourceStream. On failure the stream is deleted only if the
// flag says so, and otherwise stays with the caller.
juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    // A minimum score of 0 skips the probe and leaves the decision to open().
    if (minProbeScore <= 0 || looksLike (*sourceStream, demuxer, minProbeScore))
    {
        auto reader = std::make_unique<FfmpegReader> (sourceStream, getFormatName(), demuxer);
        if (reader->open())
            return reader.release();
        // The reader base class deletes its input when destroyed; nulling it first keeps
        // sourceStream alive for the decision below.
        reader->releaseStream();
    }

    if (deleteStreamIfOpeningFails)
        delete sourceStream;
    return nullptr;
}
