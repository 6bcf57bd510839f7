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

RoomConvolver::RoomConvolver()
    : loader(klpm::RoomLoader::getShared()),
      convolution(juce::dsp::Convolution::NonUniform { 1024 })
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
        const int room = requestedRoom.load();
        const int percent = requestedSizePercent.load();
        if (room != appliedRoom.load() || percent != appliedSizePercent.load())
        {
            // Offline: build here and let the convolution make its engine at once, so the change is heard in this
            // chunk (no crossfade, and the previous room's tail is dropped).
            double impulseRate = 48000.0;
            auto impulse = makeStretchedImpulse(room, percent, impulseRate);
            loadIntoConvolution(std::move(impulse), impulseRate);
            convolution.prepare(spec);
            appliedRoom.store(room);
            appliedSizePercent.store(percent);
        }
    }

    if (hasPending.load(std::memory_order_acquire))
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
        convolution.reset();
}
