#pragma once

#include "editor/DrawList.h"
#include "editor/RoomArtwork.h"
#include "editor/Typefaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace motion
{
// An animated room layer (fog or glow) over the backdrop. The refresh loop sets level and frame and repaints the
// view when frame changes; a paint draws one of 17 frames, rendering it first when the pixel scale, the bounds or
// the room has changed since the frames were made.
class SpriteView : public juce::Component
{
public:
    static constexpr int numFrames = 17;

    // layer 0 is the fog layer, any other value the glow layer.
    SpriteView(RoomArtworkSet* artwork, int layer);

    void paint(juce::Graphics& g) override;

    RoomArtworkSet* artwork;
    int layer;
    float level = 0.0f;             // 0..1, kept beside frame; painting reads only frame
    int frame = 0;                  // 0..16: the layer's opacity in sixteenths
    std::array<juce::Image, numFrames> frames;
    float cachedScale = -1.0f;      // -1 forces new frames (a room change)
    juce::Rectangle<int> cachedBounds;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SpriteView)
};

// The product wordmark at the top centre, over the backdrop, with a pink glow that breathes with the output level
// in nine frames. Its images are made again when the pixel scale moves by more than 0.001, when its size changes,
// or when cachedScale is set to -1 (a room change).
class LogoView : public juce::Component
{
public:
    static constexpr int numFrames = 9;

    LogoView(RoomArtworkSet* artwork, const zephel::Typefaces* fonts, const juce::String& caption);

    void paint(juce::Graphics& g) override;

    // Renders the base, glow and top images for the pixel scale and forgets the composed frames.
    void renderFrames(float scale);

    // The caption line under the wordmark, in the view's coordinates.
    zephel::TextItem captionItem() const;

    // Opacity of the glow in a frame (clamped to 0..8): 0.4675 at frame 0 to 0.6325 at frame 8.
    static float glowOpacity(int frameIndex);

    // Darkening behind the caption for the mean luminance there: 0 at 0.34 or below, never above 0.8.
    static float haloStrength(float luminance);

    // The vignette about the wordmark fades out over this many units before each edge of the view.
    static constexpr float vignetteFadeWidth = 12.0f;
    // The vignette's share left at a distance (in units) from the nearest edge: 0 at the edge, 1 from the fade
    // width on, smooth in between.
    static float edgeFade(float distance);

    RoomArtworkSet* artwork;
    const zephel::Typefaces* fonts;
    juce::String caption;
    juce::Path lettering, ring, cross, dot, subline;
    juce::Image base;      // backdrop, vignette and caption halo
    juce::Image glowImage; // the blurred glow of the wordmark
    juce::Image top;       // the wordmark on a transparent ground
    std::array<juce::Image, numFrames> frames;
    float cachedScale = -1.0f; // -1 forces new images (a room change)
    float level = 0.0f;        // 0..1, kept beside frame; painting reads only frame
    int frame = 0;             // 0..8

private:
    // The vignette's darkness as an alpha mask of the base image's size.
    juce::Image renderVignette(float scale) const;
    void updateHalo(float scale);
    juce::Image renderGlow(float scale) const;
    void drawWordmark(juce::Graphics& g, juce::Point<float> offset) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LogoView)
};

// The wordmark's emblem (the drain in place of its A) on its own, as the desktop icon shows it: drawn through the
// transform from the wordmark's path units, in which it covers emblemBounds().
void drawEmblem(juce::Graphics& g, const juce::AffineTransform& transform);
juce::Rectangle<float> emblemBounds();
} // namespace motion
