/*
 * Draws random bytes from the kernel, writes them as hex text and compares secrets without an
 * early exit. randomHex fills one buffer from getrandom and lets /dev/urandom supply whatever is
 * still missing, so both loops advance the same `filled` count. The string comparison passes its
 * UTF-8 bytes to the raw-byte overload, which does the work.
 */
#include "bridge_common/Secrets.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace bridge
{

juce::String randomHex(int numBytes)
{
    if (numBytes <= 0)
        return {};

    std::vector<unsigned char> bytes((size_t) numBytes);
    size_t filled = 0;

    while (filled < bytes.size())
    {
        // A short count or an interrupted call is normal: the loop resumes at `filled`, and only a
        // real error leaves the rest to the second source.
        const auto n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0)
            filled += (size_t) n;
        else if (n < 0 && errno != EINTR)
            break;
    }

    if (filled < bytes.size())
    {
        const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            while (filled < bytes.size())
            {
                const auto n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
                if (n > 0)
                    filled += (size_t) n;
                else if (n < 0 && errno == EINTR)
                    continue;
                else
                    break;
            }
            ::close(fd);
        }
    }

    // No secret at all is safer than a guessable one: an empty token never matches.
    if (filled < bytes.size())
        return {};

    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (auto b : bytes)
    {
        // High half first, so the byte 0xa7 becomes "a7".
        hex += digits[b >> 4];
        hex += digits[b & 0x0f];
    }

    return juce::String(hex.c_str());
}

juce::String makeToken()
{
    return randomHex(24);
}

bool constantTimeEquals(const juce::String& a, const juce::String& b)
{
    return constantTimeEquals(a.toRawUTF8(), a.getNumBytesAsUTF8(), b.toRawUTF8(), b.getNumBytesAsUTF8());
}

bool constantTimeEquals(const char* pa, size_t la, const char* pb, size_t lb)
{
    const size_t n = std::max(la, lb);

    // Unequal lengths count as a difference from the start; otherwise the zero padding below would
    // make "a" equal to "a" plus a NUL byte.
    unsigned diff = (la == lb) ? 0u : 1u;
    for (size_t i = 0; i < n; ++i)
    {
        const auto ca = (unsigned char) (i < la ? pa[i] : 0);
        const auto cb = (unsigned char) (i < lb ? pb[i] : 0);
        diff |= (unsigned) (ca ^ cb);
    }

    return diff == 0 && la > 0;
}

} // namespace bridge
