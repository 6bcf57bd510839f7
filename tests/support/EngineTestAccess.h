#pragma once

#include "engine/ReverbEngine.h"
#include "engine/RoomConvolver.h"
#include "engine/RoomLoader.h"

// Read access to the inner state of the room convolver and the reverb engine, for the tests.
struct RoomConvolverTestAccess
{
    static int requestedRoom(const RoomConvolver& c) { return c.requestedRoom.load(); }
    static int requestedSizePercent(const RoomConvolver& c) { return c.requestedSizePercent.load(); }
    static int appliedRoom(const RoomConvolver& c) { return c.appliedRoom.load(); }
    static int appliedSizePercent(const RoomConvolver& c) { return c.appliedSizePercent.load(); }
    // The acquire load pairs with a release store of the flag, if it reads that store's value:
    // writes made before it are then visible to the caller.
    static bool hasPending(const RoomConvolver& c) { return c.hasPending.load(std::memory_order_acquire); }
    static bool prepared(const RoomConvolver& c) { return c.prepared; }
    static juce::uint32 preparedBlockSize(const RoomConvolver& c) { return c.spec.maximumBlockSize; }
    static int currentImpulseLength(const RoomConvolver& c) { return c.convolution.getCurrentIRSize(); }
    // Returns a shared owner, so the loader stays alive while the test holds it, even after the
    // convolver is gone.
    static std::shared_ptr<klpm::RoomLoader> loader(const RoomConvolver& c) { return c.loader; }

    // Puts a known impulse response in place of the room. The convolver first leaves the shared loader, so nothing
    // replaces the response afterwards whatever room and size the chain asks for; the response is declared at the
    // prepared rate (no resampling) and the convolution is prepared again so that it plays from the next block.
    static void standInRoom(RoomConvolver& c, juce::AudioBuffer<float> impulse)
    {
        c.loader->removeConvolver(&c);
        c.loadIntoConvolution({ std::move(impulse), c.spec.sampleRate, true });
        c.convolution.prepare(c.spec);
        c.convolution.reset();
    }
    static int partitionOffset(const RoomConvolver& c) { return c.partitionOffset; }
};

struct ReverbEngineTestAccess
{
    struct Smoothers
    {
        float doorCutoff, doorGain, doorAmount, wetGain, tileDb, highPassCutoff, engagedMix;
        // Also covers the input and output gains, which have no value field above.
        bool anyRamping;
    };

    static Smoothers smoothers(const ReverbEngine& e)
    {
        // Filled by position, so the order must match the fields of Smoothers.
        return { e.doorCutoff.getCurrentValue(),
                 e.doorGain.getCurrentValue(),
                 e.doorAmount.getCurrentValue(),
                 e.wetGain.getCurrentValue(),
                 e.tileDb.getCurrentValue(),
                 e.highPassCutoff.getCurrentValue(),
                 e.engagedMix.getCurrentValue(),
                 e.doorCutoff.isSmoothing() || e.doorGain.isSmoothing() || e.doorAmount.isSmoothing()
                     || e.wetGain.isSmoothing() || e.tileDb.isSmoothing() || e.highPassCutoff.isSmoothing()
                     || e.engagedMix.isSmoothing() || e.inputGain.isSmoothing() || e.outputGain.isSmoothing() };
    }

    static int blockSize(const ReverbEngine& e) { return e.blockSize; }
    static int numChannels(const ReverbEngine& e) { return e.numChannels; }
};
