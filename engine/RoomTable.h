#pragma once

#include <juce_core/juce_core.h>

// One of the three measured rooms. A row's position in the table is the room index (0..2), which is also the
// index of the "space" choice.
struct RoomInfo
{
    const char* name;        // the "space" choice text, in capitals
    const char* displayName; // the two words on two lines
    const char* fileStem;    // stem of the impulse response and picture file names
    float rt60Seconds;       // measured decay time
    float trimDb;            // loudness trim added to the wet level
};

inline constexpr int numRooms = 3;

// The row for an index clamped to 0..2.
const RoomInfo& getRoomInfo(int index);

// The three room names in table order, the choices of the "space" parameter.
juce::StringArray getRoomChoiceNames();
