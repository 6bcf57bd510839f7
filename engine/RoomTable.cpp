/*
 * Holds the fixed table of rooms and serves its rows by clamped index and its names in table
 * order.
 */
#include "engine/RoomTable.h"

namespace
{
constexpr RoomInfo rooms[numRooms] = {
    { "HOTEL BATHROOM", "HOTEL\nBATHROOM", "hotel-bathroom", 0.50f, 5.41f },
    { "CAFE RESTROOM", "CAFE\nRESTROOM", "cafe-restroom", 0.58f, -2.44f },
    { "GUEST BATHTUB", "GUEST\nBATHTUB", "guest-bathtub", 0.32f, -1.15f },
};
} // namespace

const RoomInfo& getRoomInfo(int index)
{
    // Index -1 reads row 0, and 7 reads row 2.
    return rooms[juce::jlimit(0, numRooms - 1, index)];
}

juce::StringArray getRoomChoiceNames()
{
    juce::StringArray names;
    for (const auto& room : rooms)
        names.add(room.name);
    return names;
}
