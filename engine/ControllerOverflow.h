#pragma once

#include <array>
#include <atomic>
#include <cstddef>

// Beside a single-producer, single-consumer queue of controller values: the newest value of each MIDI controller
// (16 channels x 128 numbers) that found the queue full. So a burst that overflows the queue still leaves every
// controller at its last value, whatever was dropped before it.
//
// The producer calls beforeQueueing for a controller before it publishes a newer value of it in the queue, and
// keep when the queue had no room. A kept value is newer than everything the queue held when it was kept, so the
// consumer calls take only when it has found the queue empty after taking what it held; and a value queued after
// it clears it before the queue publishes that value. So the last value applied for each controller is its newest.
// Neither side allocates or locks.
class ControllerOverflow
{
public:
    static constexpr int numChannels = 16;
    static constexpr int numControllers = 128;
    static constexpr int numSlots = numChannels * numControllers;

    ControllerOverflow() noexcept
    {
        for (auto& v : values)
            v.store(none, std::memory_order_relaxed);
    }

    // The slot of a controller: channel 1..16, number 0..127.
    static constexpr int slotOf(int channel, int number) noexcept { return (channel - 1) * numControllers + number; }
    static constexpr int channelOf(int slot) noexcept { return slot / numControllers + 1; }
    static constexpr int numberOf(int slot) noexcept { return slot % numControllers; }

    // Producer: a newer value of the controller is about to be published in the queue.
    void beforeQueueing(int slot) noexcept
    {
        auto& v = values[static_cast<std::size_t>(slot)];
        if (v.load(std::memory_order_relaxed) != none)
            v.store(none, std::memory_order_relaxed); // published by the queue's own release
    }

    // Producer: the queue was full; value (0..127) is now the controller's newest.
    void keep(int slot, int value) noexcept
    {
        values[static_cast<std::size_t>(slot)].store(value, std::memory_order_relaxed);
        pending.store(true, std::memory_order_release);
    }

    // Consumer, when it found the queue empty: hands each kept value to fn(slot, value) and forgets it.
    template <typename Fn>
    void take(Fn&& fn) noexcept
    {
        if (!pending.exchange(false, std::memory_order_acq_rel))
            return;
        for (int slot = 0; slot < numSlots; ++slot)
        {
            const int value = values[static_cast<std::size_t>(slot)].exchange(none, std::memory_order_acq_rel);
            if (value != none)
                fn(slot, value);
        }
    }

private:
    static constexpr int none = -1;

    std::array<std::atomic<int>, numSlots> values;
    std::atomic<bool> pending { false };
};
