/*
 * Stands in for a real drawing target and turns paint calls into two lists, glyphs and fills, in
 * call order. setFill sets the current fill, and each later drawing call copies its colour, so
 * changing the fill afterwards leaves earlier entries alone. Saving and restoring state keeps a
 * stack of fills. Clip calls change nothing and clip queries report a huge open area, so painting
 * code that asks first is not led to skip anything.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tilvane::test
{
// A graphics context that draws nothing and records what a paint routine asked for: each glyph with the colour
// it was drawn in, and each filled shape's colour. Lets a test count drawing passes without pixels.
class RecordingGraphicsContext : public juce::LowLevelGraphicsContext
{
public:
    struct Glyph
    {
        int glyphNumber;
        juce::Colour colour;
        // As passed to drawGlyph; earlier setOrigin and addTransform calls are not folded in.
        juce::AffineTransform transform;
    };

    explicit RecordingGraphicsContext(float physicalScale = 1.0f) : scale(physicalScale) {}

    std::vector<Glyph> glyphs;
    std::vector<juce::Colour> fills;

    bool isVectorDevice() const override { return false; }
    void setOrigin(juce::Point<int> o) override { origin += o; }
    void addTransform(const juce::AffineTransform&) override {}
    float getPhysicalPixelScaleFactor() override { return scale; }
    bool clipToRectangle(const juce::Rectangle<int>&) override { return true; }
    bool clipToRectangleList(const juce::RectangleList<int>&) override { return true; }
    void excludeClipRectangle(const juce::Rectangle<int>&) override {}
    void clipToPath(const juce::Path&, const juce::AffineTransform&) override {}
    void clipToImageAlpha(const juce::Image&, const juce::AffineTransform&) override {}
    bool clipRegionIntersects(const juce::Rectangle<int>&) override { return true; }
    // Spans -100000 to 100000 on both axes, in keeping with the two other clip queries, which
    // report an intersection and a clip that is not empty.
    juce::Rectangle<int> getClipBounds() const override { return { -100000, -100000, 200000, 200000 }; }
    bool isClipEmpty() const override { return false; }
    // Only the fill is saved; a font set after this stays set after restoreState.
    void saveState() override { saved.push_back(fill); }
    void restoreState() override
    {
        // A restore without a matching save leaves the fill as it is.
        if (! saved.empty())
        {
            fill = saved.back();
            saved.pop_back();
        }
    }
    void beginTransparencyLayer(float) override {}
    void endTransparencyLayer() override {}
    void setFill(const juce::FillType& f) override { fill = f; }
    void setOpacity(float) override {}
    void setInterpolationQuality(juce::Graphics::ResamplingQuality) override {}
    void fillRect(const juce::Rectangle<int>&, bool) override { fills.push_back(fill.colour); }
    void fillRect(const juce::Rectangle<float>&) override { fills.push_back(fill.colour); }
    // One entry for the whole list, however many rectangles it holds.
    void fillRectList(const juce::RectangleList<float>&) override { fills.push_back(fill.colour); }
    void fillPath(const juce::Path&, const juce::AffineTransform&) override { fills.push_back(fill.colour); }
    void drawImage(const juce::Image&, const juce::AffineTransform&) override {}
    void drawLine(const juce::Line<float>&) override { fills.push_back(fill.colour); }
    void setFont(const juce::Font& f) override { font = f; }
    const juce::Font& getFont() override { return font; }
    void drawGlyph(int glyphNumber, const juce::AffineTransform& t) override
    {
        glyphs.push_back({ glyphNumber, fill.colour, t });
    }

private:
    float scale;
    juce::Point<int> origin;
    // Private, so ShapeRecordingContext keeps its own fill and stack and calls these overrides to
    // hold both in step.
    juce::FillType fill;
    std::vector<juce::FillType> saved;
    juce::Font font;
};
} // namespace tilvane::test
