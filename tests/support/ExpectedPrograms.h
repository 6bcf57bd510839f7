#pragma once
// The fourteen factory programs as the product defines them: name, then the settings of the row in its order
// (parameter ID and plain value); every other parameter keeps its default. Shared by the unit tests of the table
// and the host tests, which check what a host sees of the same programs.
#include <utility>
#include <vector>

struct ExpectedProgram
{
    const char* name;
    std::vector<std::pair<const char*, float>> settings;
};

inline const std::vector<ExpectedProgram> expectedPrograms {
    { "Init", {} },
    { "Room / Powder Room", { { "room", 0.0f } } },
    { "Room / Large Restroom", { { "space", 1.0f }, { "room", 1.0f } } },
    { "Tile / Towels Hung Up", { { "tile", 0.0f } } },
    { "Tile / Porcelain And Glass", { { "tile", 1.0f } } },
    { "Party / Door Ajar", { { "door", 0.5f } } },
    { "Party / Door Closed", { { "door", 1.0f }, { "output", -2.0f } } },
    { "Party / Club Restroom", { { "space", 1.0f }, { "door", 1.0f }, { "output", -1.0f } } },
    { "Mix / Room Only", { { "mix", 1.0f }, { "output", 1.5f } } },
    { "Mix / Subtle Tiles", { { "mix", 0.234f } } },
    { "Duck / Ducked Room", { { "duck", 1.0f }, { "output", 0.6f } } },
    { "Space / Hotel Bathroom", { { "space", 0.0f } } },
    { "Space / Cafe Restroom", { { "space", 1.0f } } },
    { "Space / Guest Bathtub", { { "space", 2.0f }, { "output", 0.3f } } },
};
