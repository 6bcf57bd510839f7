#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class RoomConvolver;

namespace klpm
{
// The one background thread of the process that builds stretched impulse responses for every registered room
// convolver of every plug-in instance. The first convolver that asks creates it; it stops when the last one lets
// go of it. Every 10 ms it visits the registered convolvers and builds the room and size each one asks for,
// leaving the result in that convolver's pending slot for its audio thread.
class RoomLoader : public juce::Thread
{
public:
    ~RoomLoader() override;

    // The loader of the process, created and started when there is none.
    static std::shared_ptr<RoomLoader> getShared();

    // Registers a prepared convolver (no duplicates); waits for a running pass to end.
    void addConvolver(RoomConvolver* convolver);

    // Unregisters a convolver; nothing happens when it is not registered. Waits for a running pass to end.
    void removeConvolver(RoomConvolver* convolver);

    // Gives an unregistered convolver the tail-partition offset (a multiple of step below cycle) that the fewest
    // registered convolvers are near (within step samples above it); the smallest such offset. A step of cycle
    // or more gives 0.
    void choosePartitionOffset(RoomConvolver& convolver, int step, int cycle);

    void run() override;

private:
    RoomLoader();

    void buildPending(RoomConvolver& convolver);

    // The rooms this thread copies from; they outlive it even when the process exits while it runs.
    std::shared_ptr<const void> impulses;
    juce::CriticalSection lock;
    juce::Array<RoomConvolver*> convolvers;

    JUCE_DECLARE_NON_COPYABLE(RoomLoader)
};
} // namespace klpm
