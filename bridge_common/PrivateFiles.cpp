#include "bridge_common/PrivateFiles.h"

#include "bridge_common/Secrets.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bridge
{
namespace
{
    constexpr const char* tempMarker = ".tmp-";
    constexpr int tempHexBytes = 6;
    constexpr time_t staleTempSeconds = 60;

    // "." name ".tmp-" and twelve lowercase hex digits: only a writer of ours names files so.
    bool isOurTempName(const char* name)
    {
        const auto length = std::strlen(name);
        const auto suffix = std::strlen(tempMarker) + 2 * (size_t) tempHexBytes;
        if (name[0] != '.' || length < suffix + 2)
            return false;
        const char* marker = name + length - suffix;
        if (std::strncmp(marker, tempMarker, std::strlen(tempMarker)) != 0)
            return false;
        for (const char* p = marker + std::strlen(tempMarker); *p != 0; ++p)
            if (! ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
                return false;
        return true;
    }

    // A writer killed between creating its temp file and renaming it leaves the file behind,
    // complete and private (a registration's holds a token). Ours that no writer has touched
    // for a minute are such leftovers: a write takes milliseconds.
    void removeStaleTempFiles(const juce::File& folder)
    {
        DIR* dir = ::opendir(folder.getFullPathName().toRawUTF8());
        if (dir == nullptr)
            return;

        const int dirFd = ::dirfd(dir);
        const auto now = ::time(nullptr);
        while (const auto* entry = ::readdir(dir))
        {
            if (! isOurTempName(entry->d_name))
                continue;
            struct stat st {};
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
                && st.st_uid == ::geteuid() && now - st.st_mtime > staleTempSeconds)
                ::unlinkat(dirFd, entry->d_name, 0);
        }
        ::closedir(dir);
    }
}

juce::File productFolder()
{
    const auto appData = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
   #if JUCE_MAC
    return appData.getChildFile("Application Support/Varnel Soft/Glimmerhain");
   #else
    return appData.getChildFile("Varnel Soft/Glimmerhain");
   #endif
}

juce::File registrationFolder()
{
    return productFolder().getChildFile("Bruecke");
}

juce::File executable()
{
    return productFolder().getChildFile("glimmerhain-bridge");
}

bool ensurePrivateFolder(const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (path.isEmpty())
        return false;

    struct stat st {};
    if (::lstat(path.toRawUTF8(), &st) != 0)
    {
        if (! folder.getParentDirectory().createDirectory())
            return false;

        // EEXIST is no failure here because another process may have created the folder since the
        // first lstat; the second one then judges whatever stands there now.
        if (::mkdir(path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return false;

        if (::lstat(path.toRawUTF8(), &st) != 0)
            return false;
    }

    // lstat describes a link itself, so a symlink to a folder fails S_ISDIR here.
    if (! S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;

    if ((st.st_mode & 0777) != 0700 && ::chmod(path.toRawUTF8(), 0700) != 0)
        return false;

    return true;
}

//==============================================================================
bool writeAll(int fd, const void* data, size_t numBytes)
{
    auto* p = static_cast<const char*>(data);

    while (numBytes > 0)
    {
        const auto n = ::write(fd, p, numBytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        numBytes -= (size_t) n;
    }

    return true;
}

bool writePrivateFile(const juce::File& target, const void* data, size_t numBytes)
{
    const auto folder = target.getParentDirectory();
    removeStaleTempFiles(folder);
    const auto tempPath = folder.getChildFile("." + target.getFileName() + tempMarker + randomHex(tempHexBytes))
                              .getFullPathName();

    const int fd = ::open(tempPath.toRawUTF8(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    bool ok = writeAll(fd, data, numBytes);
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tempPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
    {
        ::unlink(tempPath.toRawUTF8());
        return false;
    }

    // Make the rename itself durable; a failure here leaves a complete file either way.
    const int dirFd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0)
    {
        ::fsync(dirFd);
        ::close(dirFd);
    }

    return true;
}

bool writePrivateFile(const juce::File& target, const juce::String& utf8Text)
{
    return writePrivateFile(target, utf8Text.toRawUTF8(), utf8Text.getNumBytesAsUTF8());
}

} // namespace bridge
