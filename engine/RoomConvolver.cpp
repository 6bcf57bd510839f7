#include "engine/RoomConvolver.h"

#include "engine/Parameters.h"
#include "engine/RoomImpulses.h"
#include "engine/RoomLoader.h"
#include "engine/RoomTable.h"

int roomSizePercent(float roomValue)
{
    if (!(roomValue > 0.0f)) // also NaN
        roomValue = 0.0f;
    return juce::roundToInt(juce::jmin(roomValue, 1.0f) * 100.0f);
}

float roomStretchForPercent(int sizePercent)
{
    return roomStretch(static_cast<float>(juce::jlimit(0, 100, sizePercent)) / 100.0f);
}

namespace
{
// The framework convolution's head: the first 1024 samples of the room are convolved in blocks of the prepared
// size, the rest in 1024-sample partitions, each computed inside the block that completes it.
constexpr int headSize = 1024;
} // namespace

RoomConvolver::RoomConvolver()
    : loader(klpm::RoomLoader::getShared()),
      convolution(juce::dsp::Convolution::NonUniform { headSize })
{
}

RoomConvolver::~RoomConvolver()
{
    // The loader must not visit this convolver while its members are destroyed.
    loader->removeConvolver(this);
}

juce::AudioBuffer<float> RoomConvolver::makeStretchedImpulse(int room, int sizePercent, double& sampleRate)
{
    const auto& slot = getRoomImpulse(room);
    sampleRate = slot.sampleRate / static_cast<double>(roomStretchForPercent(sizePercent));
    return juce::AudioBuffer<float>(slot.buffer);
}

void RoomConvolver::loadIntoConvolution(juce::AudioBuffer<float>&& impulse, double impulseRate)
{
    convolution.loadImpulseResponse(std::move(impulse), impulseRate, juce::dsp::Convolution::Stereo::yes,
                                    juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);
}

void RoomConvolver::prepare(double sampleRate, int blockSize, int room, float roomValue)
{
    loader->removeConvolver(this);

    hasPending.store(false, std::memory_order_release);
    if (pendingImpulse.getNumSamples() > 0 || pendingImpulse.getNumChannels() > 0)
        pendingImpulse.setSize(0, 0);

    room = juce::jlimit(0, numRooms - 1, room);
    const int percent = roomSizePercent(roomValue);

    double impulseRate = 48000.0;
    auto impulse = makeStretchedImpulse(room, percent, impulseRate);
    loadIntoConvolution(std::move(impulse), impulseRate);

    spec = { sampleRate, static_cast<juce::uint32>(juce::jmax(blockSize, 1)), 2 };
    // The impulse response is already queued, so the convolution builds its engine for it right here.
    convolution.prepare(spec);
    convolution.reset();

    // Every instance of a host computes the 1024-sample tail partition of its room in the block that completes
    // it; instances prepared together would all do so in the same callback. Each instance therefore starts its
    // partitions at its own offset: a multiple of the head's block (the prepared size rounded up to a power of
    // two), so the head runs exactly as after a reset and only the tail's partitions move, without latency. The
    // loader gives each convolver the offset that the fewest registered convolvers use; the first one alone gets
    // 0. Offline rendering keeps 0, so a render does not depend on the other instances.
    if (silence.getNumSamples() != static_cast<int>(spec.maximumBlockSize))
        silence.setSize(2, static_cast<int>(spec.maximumBlockSize));
    const int headBlock = juce::nextPowerOfTwo(static_cast<int>(spec.maximumBlockSize));
    loader->choosePartitionOffset(*this, nonRealtime.load() ? headSize : headBlock, headSize);
    alignPartitions();

    requestedRoom.store(room);
    appliedRoom.store(room);
    requestedSizePercent.store(percent);
    appliedSizePercent.store(percent);

    prepared = true;
    loader->addConvolver(this);
}

void RoomConvolver::setRoom(int room, float roomValue) noexcept
{
    requestedRoom.store(juce::jlimit(0, numRooms - 1, room), std::memory_order_relaxed);
    requestedSizePercent.store(roomSizePercent(roomValue), std::memory_order_relaxed);
}

void RoomConvolver::process(const juce::dsp::AudioBlock<float>& block)
{
    if (nonRealtime.load(std::memory_order_relaxed))
    {
        // Offline the audio thread builds every room itself. A response that the loader left pending (built before
        // the host went offline, or by a pass that was under way when it did) is older than what is asked for now:
        // it is dropped, never handed over, and the requested room is built here even when the loader's build named
        // the same room, so that nothing older can follow it into the convolution.
        bool dropped = false;
        if (hasPending.load(std::memory_order_acquire))
        {
            pendingImpulse.setSize(0, 0);
            hasPending.store(false, std::memory_order_release);
            dropped = true;
        }

        const int room = requestedRoom.load();
        const int percent = requestedSizePercent.load();
        if (dropped || room != appliedRoom.load() || percent != appliedSizePercent.load())
        {
            // Build here and let the convolution make its engine at once, so the change is heard in this chunk (no
            // crossfade, and the previous room's tail is dropped).
            double impulseRate = 48000.0;
            auto impulse = makeStretchedImpulse(room, percent, impulseRate);
            loadIntoConvolution(std::move(impulse), impulseRate);
            convolution.prepare(spec);
            appliedRoom.store(room);
            appliedSizePercent.store(percent);
        }
    }
    else if (hasPending.load(std::memory_order_acquire))
    {
        // Moves the buffer into the convolution's queue; its own thread builds the engine and a later block
        // crossfades to it.
        loadIntoConvolution(std::move(pendingImpulse), pendingSampleRate);
        hasPending.store(false, std::memory_order_release);
    }

    auto wet = block;
    juce::dsp::ProcessContextReplacing<float> context(wet);
    convolution.process(context);
}

void RoomConvolver::reset()
{
    if (prepared)
    {
        convolution.reset();
        alignPartitions();
    }
}

void RoomConvolver::alignPartitions()
{
    for (int left = partitionOffset; left > 0;)
    {
        const int n = juce::jmin(left, silence.getNumSamples());
        silence.clear();
        auto block = juce::dsp::AudioBlock<float>(silence).getSubBlock(0, static_cast<size_t>(n));
        juce::dsp::ProcessContextReplacing<float> context(block);
        convolution.process(context);
        left -= n;
    }
}
