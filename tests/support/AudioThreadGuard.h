#pragma once

#include <cstdint>
#include <string>

// Counts heap operations and blocking lock calls made by threads that have marked themselves as audio threads.
// The counting hooks replace the allocator entry points and the blocking pthread calls of the test binary; they are
// off in sanitizer builds, whose run-times own those entry points.
namespace audiothread
{
struct Counts
{
    std::int64_t allocations = 0; // malloc, calloc, realloc, aligned allocations, operator new
    std::int64_t frees = 0;       // free and operator delete of a non-null pointer
    std::int64_t locks = 0;       // pthread_mutex_lock/timedlock, rwlock rd/wr lock, sem_wait, sched_yield
};

// True when the hooks are built into this binary.
bool hooksAvailable();

// While alive, the calling thread counts as an audio thread.
class Scope
{
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

Counts counts();
void resetCounts();

// Call stack of the first counted event since the last reset (empty when none), for the failure message.
std::string firstEventTrace();
} // namespace audiothread
