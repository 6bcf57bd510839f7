#include "AllocationHook.h"

// A sanitizer's run-time owns malloc and its relatives itself (it keeps its own heap and frees only what it
// allocated), so in a sanitizer build the hook stays out and no audit can count anything.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define TILVANE_ALLOCATION_HOOK 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define TILVANE_ALLOCATION_HOOK 0
 #endif
#endif
#ifndef TILVANE_ALLOCATION_HOOK
 #define TILVANE_ALLOCATION_HOOK 1
#endif

#include <execinfo.h>
#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// glibc's own allocator entry points, which the replacements below forward to.
extern "C"
{
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace
{
constexpr int maxFrames = 40;
constexpr int maxStacks = 8;

// Plain data, zero-initialised: reading it needs no allocation and no thread-local constructor.
struct ThreadAudit
{
    bool active;
    bool inside; // set while the hook itself runs, so that what backtrace allocates is not counted
    long allocations;
    long frees;
    int numStacks;
    std::size_t sizes[maxStacks];
    int numFrames[maxStacks];
    void* frames[maxStacks][maxFrames];
};

thread_local ThreadAudit audit;

[[maybe_unused]] void noteEvent(std::size_t size, bool isFree) noexcept // used by the hook only
{
    if (!audit.active || audit.inside)
        return;

    audit.inside = true;
    if (audit.numStacks < maxStacks)
    {
        // Keep the stacks of the first few places that allocate (one per place).
        const int n = audit.numStacks;
        audit.numFrames[n] = backtrace(audit.frames[n], maxFrames);
        bool seen = false;
        for (int i = 0; i < n && !seen; ++i)
            seen = audit.numFrames[i] == audit.numFrames[n]
                   && std::memcmp(audit.frames[i], audit.frames[n], sizeof(void*) * static_cast<size_t>(audit.numFrames[n])) == 0;
        if (!seen)
        {
            audit.sizes[n] = size;
            ++audit.numStacks;
        }
    }
    if (isFree)
        ++audit.frees;
    else
        ++audit.allocations;
    audit.inside = false;
}
} // namespace

#if TILVANE_ALLOCATION_HOOK
extern "C"
{
void* malloc(std::size_t size)
{
    noteEvent(size, false);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    noteEvent(count * size, false);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size)
{
    noteEvent(size, false);
    return __libc_realloc(pointer, size);
}

void free(void* pointer)
{
    if (pointer != nullptr)
        noteEvent(0, true);
    __libc_free(pointer);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    noteEvent(size, false);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteEvent(size, false);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    noteEvent(size, false);
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr && size != 0)
        return ENOMEM;
    *result = pointer;
    return 0;
}

void* valloc(std::size_t size)
{
    noteEvent(size, false);
    return __libc_memalign(4096, size);
}

void* pvalloc(std::size_t size)
{
    noteEvent(size, false);
    return __libc_memalign(4096, (size + 4095) & ~static_cast<std::size_t>(4095));
}
}
#endif

namespace allocation_hook
{
AllocationAudit::AllocationAudit()
{
    // backtrace loads its unwinder on first use, which allocates: do that before the audit starts.
    void* warmUp[2];
    backtrace(warmUp, 2);

    audit.allocations = 0;
    audit.frees = 0;
    audit.numStacks = 0;
    audit.active = true;
}

AllocationAudit::~AllocationAudit()
{
    if (active)
        take();
}

Report AllocationAudit::take()
{
    audit.active = false;
    active = false;

    Report report;
    report.allocations = audit.allocations;
    report.frees = audit.frees;
    for (int n = 0; n < audit.numStacks; ++n)
    {
        std::string stack;
        if (char** symbols = backtrace_symbols(audit.frames[n], audit.numFrames[n]))
        {
            for (int i = 0; i < audit.numFrames[n]; ++i)
                stack.append("    ").append(symbols[i]).append("\n");
            std::free(symbols);
        }
        report.places.push_back({ audit.sizes[n], stack });
    }
    return report;
}

bool isAvailable()
{
    return TILVANE_ALLOCATION_HOOK != 0;
}

bool isInstalled()
{
    if (!isAvailable())
        return false;

    // operator new lives in the C++ runtime library: it reaches this program's malloc only when the shared
    // libraries bind to it, as the hosted plug-ins must.
    void* (*volatile allocate)(std::size_t) = &::operator new;
    void (*volatile release)(void*) = &::operator delete;
    AllocationAudit probe;
    void* pointer = allocate(24);
    const auto report = probe.take();
    release(pointer);
    return report.allocations == 1;
}
} // namespace allocation_hook
