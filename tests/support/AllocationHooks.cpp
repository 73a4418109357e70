// Replacements of the C allocation functions and of the global operator new that count on
// the thread that asked for it, only while it asks, and follow the bytes it holds. Everything
// in the process, a plug-in's shared object included, reaches these through symbol lookup.
// Address and thread sanitizer own malloc and cannot start a program that replaces it: there
// the sanitizer's allocator reports every allocation, operator new included, to a hook instead.
#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>
#include <new>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define GLIM_SANITIZER_ALLOCATOR 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define GLIM_SANITIZER_ALLOCATOR 1
#endif

#ifdef GLIM_SANITIZER_ALLOCATOR
 #include <sanitizer/allocator_interface.h>
#else
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);
#endif

namespace
{
    thread_local bool counting = false;
    thread_local long allocations = 0;
    thread_local bool countingBytes = false;
    thread_local long long heldBytes = 0;
    thread_local long long peakBytes = 0;

    inline void noteAllocation() noexcept
    {
        if (counting)
            ++allocations;
    }

    inline void noteBytes(long long change) noexcept
    {
        heldBytes += change;
        if (heldBytes > peakBytes)
            peakBytes = heldBytes;
    }
}

void glimtest::startCountingAllocations() noexcept
{
    allocations = 0;
    counting = true;
}

long glimtest::stopCountingAllocations() noexcept
{
    counting = false;
    return allocations;
}

void glimtest::startCountingBytes() noexcept
{
    heldBytes = peakBytes = 0;
    countingBytes = true;
}

long long glimtest::stopCountingBytes() noexcept
{
    countingBytes = false;
    return peakBytes;
}

#ifdef GLIM_SANITIZER_ALLOCATOR

namespace
{
    void onMalloc(const volatile void*, size_t size)
    {
        noteAllocation();
        if (countingBytes)
            noteBytes((long long) size);
    }
    void onFree(const volatile void* p)
    {
        if (countingBytes && p != nullptr)
            noteBytes(-(long long) __sanitizer_get_allocated_size(p));
    }

    [[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}

#else

namespace
{
    inline void* allocated(void* p) noexcept
    {
        if (countingBytes && p != nullptr)
            noteBytes((long long) malloc_usable_size(p));
        return p;
    }

    inline void released(void* p) noexcept
    {
        if (countingBytes && p != nullptr)
            noteBytes(-(long long) malloc_usable_size(p));
    }
}

extern "C" void* malloc(size_t size) noexcept
{
    noteAllocation();
    return allocated(__libc_malloc(size));
}

extern "C" void* calloc(size_t count, size_t size) noexcept
{
    noteAllocation();
    return allocated(__libc_calloc(count, size));
}

extern "C" void* realloc(void* pointer, size_t size) noexcept
{
    noteAllocation();
    released(pointer);
    return allocated(__libc_realloc(pointer, size));
}

extern "C" void free(void* pointer) noexcept
{
    released(pointer);
    __libc_free(pointer);
}

extern "C" void* memalign(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return allocated(__libc_memalign(alignment, size));
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return allocated(__libc_memalign(alignment, size));
}

extern "C" int posix_memalign(void** result, size_t alignment, size_t size) noexcept
{
    noteAllocation();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = allocated(__libc_memalign(alignment, size));
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

// operator new goes through malloc and memalign above, so each allocation is counted once.
void* operator new(size_t size)
{
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new(size_t size, std::align_val_t align)
{
    if (void* p = memalign((size_t) align, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

#endif
