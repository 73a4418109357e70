#pragma once

// The product's folders and the files only its user may read: created 0700/0600, replaced whole.

#include <juce_core/juce_core.h>

namespace bridge
{

/** The product's data folder: on Linux userApplicationDataDirectory/"Varnel Soft/Glimmerhain",
    on macOS below "Application Support". Everything the product stores derives from it. */
juce::File productFolder();

/** productFolder()/"Bruecke": the registration files of running instances. */
juce::File registrationFolder();

/** productFolder()/"glimmerhain-bridge": where the bridge program is installed, and the path
    the editor hands to AI clients. */
juce::File executable();

/** Creates `folder` (and missing parents) with mode 0700 for the last level; when the folder
    already exists, is ours and is not a symlink, its mode is set to 0700. False when the folder
    is missing afterwards, is a symlink, or belongs to someone else. */
bool ensurePrivateFolder(const juce::File& folder);

/** Writes all numBytes to fd, resuming after interrupted or partial writes. False on an error. */
bool writeAll(int fd, const void* data, size_t numBytes);

/** Replaces `target` as a whole: a temp file in the same folder, created with
    O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600 under a name not ending in ".json", written,
    flushed to disk, then renamed over the target. On failure the old file stays. Temp files of
    this naming left in the folder by a writer that died, untouched for a minute, go first. */
bool writePrivateFile(const juce::File& target, const void* data, size_t numBytes);
bool writePrivateFile(const juce::File& target, const juce::String& utf8Text);

} // namespace bridge
