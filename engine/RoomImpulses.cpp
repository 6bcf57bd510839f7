#include "engine/RoomImpulses.h"

#include "engine/RoomTable.h"
#include "resources/EmbeddedResources.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

namespace
{
struct RoomImpulseStore
{
    RoomImpulseSlot slots[numRooms];
    std::once_flag decoded[numRooms];
    std::atomic<int> loads[numRooms] {};
};

// The process owns the store until its static objects are destroyed; the room loader shares it for as long as its
// thread runs. A host can quit with a plug-in instance still alive, and the loader then keeps building while the
// process exits: the rooms it copies from must outlive it.
std::shared_ptr<RoomImpulseStore>& storeOwner()
{
    static std::shared_ptr<RoomImpulseStore> owner = std::make_shared<RoomImpulseStore>();
    return owner;
}

RoomImpulseStore& store()
{
    // A plain pointer has no destructor, so it stays readable while the process exits, after the owner is gone.
    static RoomImpulseStore* const instance = storeOwner().get();
    return *instance;
}
} // namespace

std::shared_ptr<const void> retainRoomImpulses()
{
    store();
    return storeOwner();
}

bool decodeRoomWav(const void* data, int size, RoomImpulseSlot& slot)
{
    if (data == nullptr || size <= 0)
        return false;

    juce::WavAudioFormat format;
    // The stream reads the caller's bytes in place, so they must stay valid until the reader,
    // which owns the stream, is gone.
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(
        new juce::MemoryInputStream(data, static_cast<size_t>(size), false), true));

    // The upper limit keeps the cast to int below exact; the negated comparison also turns away a
    // NaN rate.
    if (reader == nullptr || reader->lengthInSamples < 1 || reader->numChannels < 1
        || reader->lengthInSamples > std::numeric_limits<int>::max() || !(reader->sampleRate > 0.0))
        return false;

    const int length = static_cast<int>(reader->lengthInSamples);
    const int channels = static_cast<int>(reader->numChannels);

    juce::AudioBuffer<float> file(channels, length);
    reader->read(&file, 0, length, 0, true, true);

    if (slot.buffer.getNumChannels() != 2 || slot.buffer.getNumSamples() != length)
        slot.buffer.setSize(2, length);

    slot.buffer.copyFrom(0, 0, file, 0, 0, length);
    // Mono gives min(0, 1) = 0, a second copy of the first channel; six channels give min(5, 1) =
    // 1.
    slot.buffer.copyFrom(1, 0, file, juce::jmin(channels - 1, 1), 0, length);
    slot.sampleRate = reader->sampleRate;
    return true;
}

void decodeRoomWavOrSilence(const void* data, int size, RoomImpulseSlot& slot)
{
    if (decodeRoomWav(data, size, slot))
        return;

    if (slot.buffer.getNumChannels() != 2 || slot.buffer.getNumSamples() != 1)
        slot.buffer.setSize(2, 1);
    slot.buffer.clear();
    slot.sampleRate = 48000.0;
}

void loadRoomImpulse(int room)
{
    room = juce::jlimit(0, numRooms - 1, room);
    const juce::String name = juce::String(getRoomInfo(room).fileStem) + ".wav";

    int size = 0;
    const char* bytes = findEmbeddedFile(name.toRawUTF8(), size);
    decodeRoomWavOrSilence(bytes, size, store().slots[room]);
    store().loads[room].fetch_add(1);
}

int roomImpulseLoadCount(int room)
{
    return store().loads[juce::jlimit(0, numRooms - 1, room)].load();
}

const RoomImpulseSlot& getRoomImpulse(int index)
{
    // Clamped before the flag is picked, so indices 2 and 7 share one decode.
    const int room = juce::jlimit(0, numRooms - 1, index);
    std::call_once(store().decoded[room], [room] { loadRoomImpulse(room); });
    return store().slots[room];
}
