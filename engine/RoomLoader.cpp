/*
 * Keeps one background thread alive for as long as some caller holds the shared pointer to it.
 * Each pass of the thread walks the registered convolvers under the same lock that registration
 * and offset choice take. A build is handed over through the convolver's atomic flag, not through
 * that lock.
 */
#include "engine/RoomLoader.h"

#include "engine/RoomConvolver.h"
#include "engine/RoomImpulses.h"

#if JUCE_LINUX
 #include <sys/prctl.h>
#endif

namespace klpm
{
namespace
{
struct SharedLoaderRecord
{
    juce::SpinLock lock;
    // Weak, so this record does not keep the loader alive; once the last owner lets go, lock()
    // gives null and getShared starts a new one.
    std::weak_ptr<RoomLoader> loader;
};

SharedLoaderRecord& sharedLoaderRecord()
{
    static SharedLoaderRecord record;
    return record;
}
} // namespace

RoomLoader::RoomLoader() : juce::Thread("Tilvane space loader"), impulses(retainRoomImpulses())
{
}

RoomLoader::~RoomLoader()
{
    // Waits without a time limit, because the thread still uses the members until run returns.
    stopThread(-1);
}

std::shared_ptr<RoomLoader> RoomLoader::getShared()
{
    auto& record = sharedLoaderRecord();
    const juce::SpinLock::ScopedLockType guard(record.lock);

    if (auto existing = record.loader.lock())
        return existing;

    std::shared_ptr<RoomLoader> created(new RoomLoader());
    created->startThread(juce::Thread::Priority::normal);
    record.loader = created;
    return created;
}

void RoomLoader::addConvolver(RoomConvolver* convolver)
{
    const juce::ScopedLock guard(lock);
    convolvers.addIfNotAlreadyThere(convolver);
}

void RoomLoader::removeConvolver(RoomConvolver* convolver)
{
    const juce::ScopedLock guard(lock);
    convolvers.removeFirstMatchingValue(convolver);
}

void RoomLoader::choosePartitionOffset(RoomConvolver& convolver, int step, int cycle)
{
    const juce::ScopedLock guard(lock);
    int best = 0, fewest = -1;
    for (int offset = 0; step > 0 && offset < cycle; offset += step)
    {
        int near = 0;
        for (const auto* other : convolvers)
            if (other != &convolver && other->partitionOffset >= offset && other->partitionOffset < offset + step)
                ++near;
        // Strictly fewer, so a tie keeps the smaller offset: with step 512, cycle 2048 and others
        // at 0 and 512, the counts are 1, 1, 0, 0 and 1024 wins.
        if (fewest < 0 || near < fewest)
        {
            fewest = near;
            best = offset;
        }
    }
    convolver.partitionOffset = best;
}

void RoomLoader::buildPending(RoomConvolver& convolver)
{
    if (convolver.nonRealtime.load())
        return;

    // Read once into locals, so the applied values match what was built even if the request
    // changes meanwhile; the next pass sees the difference.
    const int room = convolver.requestedRoom.load();
    const int percent = convolver.requestedSizePercent.load();

    // The audio thread has not taken the previous impulse response yet.
    if (convolver.hasPending.load(std::memory_order_acquire))
        return;

    if (room == convolver.appliedRoom.load() && percent == convolver.appliedSizePercent.load())
        return;

    convolver.pendingImpulse = RoomConvolver::makeRoomImpulse(room, percent, convolver.spec.sampleRate);
    convolver.appliedRoom.store(room);
    convolver.appliedSizePercent.store(percent);
    // Stored last with release order, so a thread that reads true with acquire also sees the
    // finished impulse.
    convolver.hasPending.store(true, std::memory_order_release);
}

void RoomLoader::run()
{
   #if JUCE_LINUX
    // The framework cannot name a thread whose name is longer than the kernel's 15 characters; the kernel cuts
    // the name itself this way, so tools still show the loader by name.
    prctl(PR_SET_NAME, getThreadName().toRawUTF8(), 0, 0, 0);
   #endif

    while (!threadShouldExit())
    {
        {
            const juce::ScopedLock guard(lock);
            for (auto* convolver : convolvers)
                buildPending(*convolver);
        }

        // Outside the lock, so registration can get in between passes.
        wait(10);
    }
}
} // namespace klpm
