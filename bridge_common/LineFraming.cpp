/*
 * Sends and receives single lines of text over a socket, with waits bounded by a deadline. The
 * socket calls themselves do not block; the waiting happens in poll, in short slices between which
 * the stop predicate is asked. Sending turns the text into exactly one line; receiving collects
 * chunks until a line feed and passes the bytes through the lossy UTF-8 decoder. No state survives
 * a call, so bytes received behind a line feed are lost to the next read.
 */
#include "bridge_common/LineFraming.h"

#include "bridge_common/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/socket.h>

namespace bridge
{

using detail::replacementChar;

namespace
{
    double nowMs()
    {
        return juce::Time::getMillisecondCounterHiRes();
    }

    // Rounds the remaining time up so that a rest below a millisecond does not make poll spin: 0.3
    // ms gives 1, 120 ms gives the cap of 50. Callers take 0 as the deadline having passed.
    int sliceUntil(double deadline)
    {
        const auto remaining = deadline - nowMs();
        if (remaining <= 0.0)
            return 0;
        return (int) std::min(remaining + 0.999, (double) waitSliceMs);
    }
}

bool writeLine(juce::StreamingSocket& connection, const juce::String& text, int timeoutMs,
               const StopPredicate& shouldStop)
{
    return writeLine(connection.getRawSocketHandle(), text, timeoutMs, shouldStop);
}

bool writeLine(int fd, const juce::String& text, int timeoutMs, const StopPredicate& shouldStop)
{
    if (fd < 0)
        return false;

    // A line feed inside the text would end the line early for the reader, so it becomes a blank.
    // `p` points into this string, which therefore must outlive the loop.
    const auto line = text.replaceCharacter('\n', ' ') + "\n";
    const char* p = line.toRawUTF8();
    size_t left = line.getNumBytesAsUTF8();
    const double deadline = nowMs() + timeoutMs;

    while (left > 0)
    {
        if (shouldStop && shouldStop())
            return false;

        const auto n = ::send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            p += n;
            left -= (size_t) n;
            continue;
        }

        // Only a full buffer or an interrupting signal is worth another try; other errors end the
        // write, possibly with part of the line already sent.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;

        const int slice = sliceUntil(deadline);
        if (slice <= 0)
            return false;

        pollfd pfd { fd, POLLOUT, 0 };
        if (::poll(&pfd, 1, slice) < 0 && errno != EINTR)
            return false;
    }

    return true;
}

bool readLine(juce::StreamingSocket& connection, juce::String& line, int timeoutMs,
              const StopPredicate& shouldStop)
{
    const int fd = connection.getRawSocketHandle();
    if (fd < 0)
        return false;

    std::string received;
    const double deadline = nowMs() + timeoutMs;
    char chunk[receiveChunkBytes];

    for (;;)
    {
        if (shouldStop && shouldStop())
            return false;

        const int slice = sliceUntil(deadline);
        if (slice <= 0)
            return false;

        pollfd pfd { fd, POLLIN, 0 };
        const int ready = ::poll(&pfd, 1, slice);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;

        const auto n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            return false;

        const auto* end = static_cast<const char*>(std::memchr(chunk, '\n', (size_t) n));
        received.append(chunk, end != nullptr ? (size_t) (end - chunk) : (size_t) n);

        if (received.size() > maxLineBytes)
            return false;

        if (end != nullptr)
        {
            line = decodeUtf8Lossy(received.data(), received.size()).trim();
            return true;
        }
    }
}

juce::String decodeUtf8Lossy(const char* data, size_t numBytes)
{
    std::string clean;
    clean.reserve(numBytes);
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;

    while (i < numBytes)
    {
        const unsigned char c = s[i];

        if (c >= 0x01 && c < 0x80)
        {
            clean += (char) c;
            ++i;
            continue;
        }

        int length = 0;
        uint32_t min = 0, code = 0;

        if (c >= 0xc2 && c <= 0xdf)      { length = 2; code = c & 0x1fu; min = 0x80; }
        else if (c >= 0xe0 && c <= 0xef) { length = 3; code = c & 0x0fu; min = 0x800; }
        else if (c >= 0xf0 && c <= 0xf4) { length = 4; code = c & 0x07u; min = 0x10000; }

        // Checked before the follow bytes are read, so a sequence cut off by the end of the data
        // is invalid rather than read past it.
        bool valid = length > 0 && i + (size_t) length <= numBytes;

        for (int k = 1; valid && k < length; ++k)
        {
            const unsigned char follow = s[i + (size_t) k];
            if ((follow & 0xc0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (follow & 0x3fu);
        }

        // Rejects overlong forms, surrogates and codes beyond Unicode: E0 9F BF yields 0x7ff,
        // below its minimum of 0x800, while C3 A4 yields 0xe4 and passes.
        valid = valid && code >= min && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);

        if (valid)
        {
            clean.append(data + i, (size_t) length);
            i += (size_t) length;
        }
        else
        {
            clean += replacementChar; // also stands in for a NUL, which would cut the text
            // Moves on by one byte only, so that C3 41 gives a replacement character and then A
            // rather than swallowing the A.
            ++i;
        }
    }

    return juce::String::fromUTF8(clean.data(), (int) clean.size());
}

void ignoreSigpipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace bridge
