#pragma once

#include "RecordingGraphicsContext.h"

#include <vector>

namespace tilvane::test
{
// Adds geometry to the recording context: every filled shape with its full fill (colour or gradient) and
// bounds, and every glyph with its baseline position and font. Paths are recorded by their bounds, so a
// rounded rectangle or an ellipse shows the rectangle it was made from (a stroked outline is 0.5 wider per side
// for a 1 px line).
class ShapeRecordingContext : public RecordingGraphicsContext
{
public:
    enum class Kind
    {
        path,
        rectangle
    };

    struct Shape
    {
        Kind kind;
        juce::FillType fill;
        juce::Rectangle<float> bounds;
    };

    struct PlacedGlyph
    {
        int glyphNumber;
        juce::Colour colour;
        juce::Point<float> position;
        juce::Font font;
    };

    using RecordingGraphicsContext::RecordingGraphicsContext;

    std::vector<Shape> shapes;
    std::vector<PlacedGlyph> placed;

    void setFill(const juce::FillType& f) override
    {
        current = f;
        RecordingGraphicsContext::setFill(f);
    }
    void saveState() override
    {
        stack.push_back(current);
        RecordingGraphicsContext::saveState();
    }
    void restoreState() override
    {
        if (! stack.empty())
        {
            current = stack.back();
            stack.pop_back();
        }
        RecordingGraphicsContext::restoreState();
    }
    void fillRect(const juce::Rectangle<int>& r, bool replace) override
    {
        shapes.push_back({ Kind::rectangle, current, r.toFloat() });
        RecordingGraphicsContext::fillRect(r, replace);
    }
    void fillRect(const juce::Rectangle<float>& r) override
    {
        shapes.push_back({ Kind::rectangle, current, r });
        RecordingGraphicsContext::fillRect(r);
    }
    void fillPath(const juce::Path& p, const juce::AffineTransform& t) override
    {
        shapes.push_back({ Kind::path, current, p.getBoundsTransformed(t) });
        RecordingGraphicsContext::fillPath(p, t);
    }
    void setFont(const juce::Font& f) override
    {
        currentFont = f;
        RecordingGraphicsContext::setFont(f);
    }
    void drawGlyph(int glyphNumber, const juce::AffineTransform& t) override
    {
        placed.push_back({ glyphNumber, current.colour, { t.getTranslationX(), t.getTranslationY() }, currentFont });
        RecordingGraphicsContext::drawGlyph(glyphNumber, t);
    }

private:
    juce::FillType current;
    std::vector<juce::FillType> stack;
    juce::Font currentFont;
};
} // namespace tilvane::test
