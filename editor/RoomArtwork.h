#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// One picture of the room artwork at two pixel densities, placed in the editor's logical 960 x 600 coordinates,
// with a cached high-quality rescale for pixel scales other than 1 and 2.
struct ArtworkLayer
{
    juce::Image at1x;                 // null when absent
    juce::Image at2x;                 // twice the pixels each way; null when absent
    juce::Rectangle<float> bounds;    // where the layer lies, logical coordinates
    juce::Image cache;                // the last rescaled copy; null when none
    float cacheScale = -1.0f;         // pixel scale the cache was made for; -1 when none

    // Draws the layer into g, whose coordinates are logical coordinates shifted by origin (the drawing
    // component's position in the canvas). Straight from @1x or @2x at pixel scale 1 or 2, otherwise from the
    // cache, which is rebuilt only when the pixel scale moves by more than 0.001 or the bounds change size.
    void draw(juce::Graphics& g, juce::Point<float> origin, float opacity);
};

// The pictures of one room: the photo, the fog layer and the glow layer.
struct RoomArtwork
{
    ArtworkLayer photo;
    ArtworkLayer fog;
    ArtworkLayer glow;
    bool hasPhoto = false; // the room has a photo of its own
};

// The artwork of the three rooms in room-table order, the dark spots behind the large knobs, and the room shown.
struct RoomArtworkSet
{
    struct Spot
    {
        float x, y, radius;
    };

    // Loads the three rooms of the room table.
    RoomArtworkSet();

    // Loads the rooms with the given file stems, in order. A room without a photo of its own takes room 0's layers
    // when room 0 has a photo.
    explicit RoomArtworkSet(const juce::StringArray& fileStems);

    // Shows a room: below 0 gives room 0, past the end the last room.
    void select(int room);

    // The artwork of the room shown, or null when the set is empty.
    RoomArtwork* selectedArtwork();

    // The selected room's photo (or a dark radial gradient when it has none), then the spots, shifted by origin.
    void drawBackdrop(juce::Graphics& g, juce::Point<float> origin);

    std::vector<Spot> spots;
    std::vector<RoomArtwork> artworks;
    int selected = 0;
};

// The photo rectangle of every room, logical coordinates.
juce::Rectangle<float> roomPhotoBounds();

// An embedded picture by exact file name, decoded once per process through the image cache; null when the file
// is not embedded or has no data.
juce::Image loadEmbeddedImage(const juce::String& fileName);

// The photo, fog and glow pictures of the room with this file stem, with their places.
RoomArtwork loadRoomArtwork(const juce::String& fileStem);

// Mean Rec. 709 luma (0..1) of a region of the image; 0 for an empty region. Only the part of the region that
// lies inside the image is read.
float averageLuminance(const juce::Image& image, juce::Rectangle<int> region);
