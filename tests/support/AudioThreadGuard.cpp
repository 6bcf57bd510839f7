/*
 * Replaces the process's malloc family, operator new and delete, and several blocking calls with
 * versions that report to record() and then forward to the C library. Events count only on a
 * thread whose depth counter a live Scope has raised, so other threads pass straight through. The
 * totals are shared atomics, and the first counted event also leaves a stack trace. A test would
 * reset, run code under a Scope, then read the counts and the trace.
 */
#include "support/AudioThreadGuard.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define TILVANE_AUDIO_THREAD_HOOKS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define TILVANE_AUDIO_THREAD_HOOKS 0
 #endif
#endif
#ifndef TILVANE_AUDIO_THREAD_HOOKS
 #if defined(__GLIBC__) || defined(__linux__)
  #define TILVANE_AUDIO_THREAD_HOOKS 1
 #else
  #define TILVANE_AUDIO_THREAD_HOOKS 0
 #endif
#endif

#if TILVANE_AUDIO_THREAD_HOOKS
 #include <dlfcn.h>
 #include <execinfo.h>
 #include <pthread.h>
 #include <sched.h>
 #include <semaphore.h>
 #include <unistd.h>
#endif

namespace
{
// Read on each hooked call, even from inside malloc. The initial-exec model reaches it at a fixed
// offset from the thread pointer, with no run-time call that might allocate and re-enter the
// hooks.
__attribute__((tls_model("initial-exec"))) thread_local int audioThreadDepth = 0;
thread_local bool insideHook = false;

std::atomic<std::int64_t> allocationCount { 0 };
std::atomic<std::int64_t> freeCount { 0 };
std::atomic<std::int64_t> lockCount { 0 };

// Static storage lets a trace be captured without allocating a buffer; of a deeper stack only the
// innermost 48 frames are kept.
constexpr int maxFrames = 48;
[[maybe_unused]] void* firstTrace[maxFrames]; // unused when the hooks are off
std::atomic<int> firstTraceSize { 0 };
std::atomic<bool> firstTraceTaken { false };

[[maybe_unused]] void record(std::atomic<std::int64_t>& counter) noexcept
{
    // insideHook drops events raised by backtrace() itself, which may allocate on first use;
    // without it they would inflate the totals.
    if (audioThreadDepth == 0 || insideHook)
        return;
    counter.fetch_add(1, std::memory_order_relaxed);

#if TILVANE_AUDIO_THREAD_HOOKS
    bool expected = false;
    // Only the thread that flips the flag writes firstTrace, and later events just count until
    // resetCounts() clears it.
    if (firstTraceTaken.compare_exchange_strong(expected, true))
    {
        insideHook = true;
        firstTraceSize.store(backtrace(firstTrace, maxFrames));
        insideHook = false;
    }
#endif
}
} // namespace

namespace audiothread
{
bool hooksAvailable()
{
    return TILVANE_AUDIO_THREAD_HOOKS != 0;
}

Scope::Scope()
{
    // Scopes nest: two on one thread take the depth 0, 1, 2 and back to 0, and counting stops only
    // at 0. The depth is per thread, so a Scope must end on the thread that began it.
    ++audioThreadDepth;
}

Scope::~Scope()
{
    --audioThreadDepth;
}

Counts counts()
{
    // Three separate loads, not one snapshot: events on other threads may land between them.
    return { allocationCount.load(), freeCount.load(), lockCount.load() };
}

void resetCounts()
{
    allocationCount = 0;
    freeCount = 0;
    lockCount = 0;
    // The size is cleared before the flag; the other way round, a trace taken in between could
    // have its size wiped.
    firstTraceSize = 0;
    firstTraceTaken = false;
}

std::string firstEventTrace()
{
    std::string text;
#if TILVANE_AUDIO_THREAD_HOOKS
    const int size = firstTraceSize.load();
    if (size <= 0)
        return text;
    // The result is a single malloc block holding the pointers and the strings, so one free
    // releases it. If it is null, each frame becomes a "?" line.
    char** symbols = backtrace_symbols(firstTrace, size);
    for (int i = 0; i < size; ++i)
        text += std::string(symbols != nullptr ? symbols[i] : "?") + "\n";
    std::free(symbols);
#endif
    return text;
}
} // namespace audiothread

#if TILVANE_AUDIO_THREAD_HOOKS

// Allocator entry points. glibc exports its own implementations under __libc_* names.
extern "C"
{
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size)
{
    record(allocationCount);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    record(allocationCount);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
    // One allocation whatever happens to the old block; a move or a release inside realloc adds
    // nothing to freeCount.
    record(allocationCount);
    return __libc_realloc(pointer, size);
}

void free(void* pointer)
{
    if (pointer != nullptr)
        record(freeCount);
    __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size)
{
    record(allocationCount);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    record(allocationCount);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    record(allocationCount);
    // The alignment must be a power of two no smaller than a pointer: 24 & 23 is 16, so 24 is
    // refused, while 16 & 15 is 0. Errors are returned and leave *result untouched.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *result = p;
    return 0;
}

void* valloc(size_t size)
{
    record(allocationCount);
    return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}
}

// operator new and delete go through the counted malloc and free above.
void* operator new(std::size_t size)
{
    // malloc(0) may return null, which would look like exhaustion here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

namespace
{
void* alignedNew(std::size_t size, std::align_val_t alignment) noexcept
{
    // Raises small alignments to what posix_memalign accepts: with 8-byte pointers, 4 becomes 8
    // instead of failing.
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    void* p = nullptr;
    return posix_memalign(&p, align, size == 0 ? 1 : size) == 0 ? p : nullptr;
}
} // namespace

void* operator new(std::size_t size, std::align_val_t alignment)
{
    if (void* p = alignedNew(size, alignment))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return ::operator new(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return alignedNew(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return alignedNew(size, alignment);
}

// Every form of new above takes its memory from the __libc_ allocators, so all deletes can share
// free(), which counts each non-null pointer once.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

// Blocking waits, forwarded to the next definition (the C library's). Each is looked up on its first call.
namespace
{
// RTLD_NEXT skips the definitions here, which would otherwise call themselves. Threads racing on
// the first call find the same address, so storing it twice does no harm.
template <typename Function>
Function nextSymbol(std::atomic<void*>& cache, const char* name) noexcept
{
    void* symbol = cache.load(std::memory_order_acquire);
    if (symbol == nullptr)
    {
        symbol = dlsym(RTLD_NEXT, name);
        cache.store(symbol, std::memory_order_release);
    }
    return reinterpret_cast<Function>(symbol);
}

std::atomic<void*> realMutexLock { nullptr };
std::atomic<void*> realMutexTimedLock { nullptr };
std::atomic<void*> realReadLock { nullptr };
std::atomic<void*> realWriteLock { nullptr };
std::atomic<void*> realSemWait { nullptr };
std::atomic<void*> realYield { nullptr };
} // namespace

extern "C"
{
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    // Counted before the call, so an uncontended lock counts as well as one that waits.
    record(lockCount);
    return nextSymbol<int (*)(pthread_mutex_t*)>(realMutexLock, "pthread_mutex_lock")(mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t* mutex, const struct timespec* time)
{
    record(lockCount);
    return nextSymbol<int (*)(pthread_mutex_t*, const struct timespec*)>(realMutexTimedLock,
                                                                          "pthread_mutex_timedlock")(mutex, time);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    record(lockCount);
    return nextSymbol<int (*)(pthread_rwlock_t*)>(realReadLock, "pthread_rwlock_rdlock")(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    record(lockCount);
    return nextSymbol<int (*)(pthread_rwlock_t*)>(realWriteLock, "pthread_rwlock_wrlock")(lock);
}

int sem_wait(sem_t* semaphore)
{
    record(lockCount);
    return nextSymbol<int (*)(sem_t*)>(realSemWait, "sem_wait")(semaphore);
}

int sched_yield()
{
    record(lockCount);
    return nextSymbol<int (*)()>(realYield, "sched_yield")();
}
}
#endif
