#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// The decoded impulse response of one room: two channels at the file's own rate.
struct RoomImpulseSlot
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 48000.0;
};

// The slot of a room (index clamped to 0..2), decoded from the embedded WAV on first use. Each room is decoded
// once per process by whichever thread asks first; concurrent callers wait for that decode. A room that cannot be
// decoded becomes a silent two-channel impulse of one sample at 48000 Hz.
const RoomImpulseSlot& getRoomImpulse(int index);

// Keeps the decoded rooms alive for as long as the handle is held, even while the process exits and destroys its
// static objects. A thread that calls getRoomImpulse on its own schedule holds one.
std::shared_ptr<const void> retainRoomImpulses();

// Fills the slot of a room; called only through getRoomImpulse.
void loadRoomImpulse(int room);

// Decodes the bytes into the slot, or makes the slot a silent two-channel impulse of one sample at 48000 Hz
// when they are missing or undecodable. Nothing is reported.
void decodeRoomWavOrSilence(const void* data, int size, RoomImpulseSlot& slot);

// How many times a room has been decoded in this process (0 or 1).
int roomImpulseLoadCount(int room);

// Decodes WAV bytes (read in place, not copied) into a slot: channel 0 is the file's first channel, channel 1 its
// second (or its first again for a mono file). False when the bytes hold no readable, non-empty WAV.
bool decodeRoomWav(const void* data, int size, RoomImpulseSlot& slot);
