#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

// libFuzzer's entry points.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace glimfuzz
{
    // Everything a target writes (settings, curve files, registrations) goes to a private HOME.
    inline void useFreshHome()
    {
        char folder[] = "/tmp/glimmerhain-fuzz-XXXXXX";
        if (::mkdtemp(folder) != nullptr)
            ::setenv("HOME", folder, 1);
    }

    // libFuzzer aborts on a failed check; a plain abort() gives it the input that did it.
    inline void check(bool condition)
    {
        if (! condition)
            std::abort();
    }
}
