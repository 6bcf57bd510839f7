/*
 * A button that shows a preset's name on the left and a dimmer kind caption on the right.
 * drawField works out the text items from the current size and strings, and paintButton draws the
 * box and then those items, so layout and painting share one source. Nothing is cached between
 * paints.
 */
#include "PresetField.h"

#include "Palettes.h"

#include <cmath>

namespace zephel
{
PresetField::PresetField(const Typefaces* faces, const juce::String& name) : juce::Button(name), typefaces(faces)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setTitle(name);
    // Takes no focus, and a click on it leaves the focus where it was (the framework would otherwise hand it to
    // the first control of the window that wants it).
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

DrawList PresetField::drawField() const
{
    // Stands in when no typefaces were given, so makeFont always has an object to refer to.
    static const Typefaces none;
    const auto& faces = typefaces != nullptr ? *typefaces : none;
    const auto& p = palette();
    const auto b = getLocalBounds();
    const float x = (float) b.getX(), y = (float) b.getY(), w = (float) b.getWidth(), h = (float) b.getHeight();
    const float inner = juce::jmax(w - 12.0f, 0.0f);

    const auto kindFont = makeFont(faces, true, 9.0f, 0.18f);
    const float k = kindFont.getStringWidthFloat(kindText.toUpperCase()) + 4.0f;

    DrawList list;
    // The name gets what the caption leaves. With a width of 300 and k = 50, it runs from 12 to
    // 224 and the caption from 238 to 288, a gap of 14. In a narrow field the width stops at 0
    // rather than going negative.
    addTextItem(list, presetText, makeFont(faces, true, 13.0f, 0.06f),
                { x + 12.0f, y, juce::jmax(inner - (k + 26.0f), 0.0f), h }, p.text, juce::Justification::centredLeft,
                false);
    const float kindX = x + w - 12.0f - k;
    addTextItem(list, kindText, kindFont, { kindX, y, juce::jmax(x + inner - kindX, 0.0f), h }, p.textDim,
                juce::Justification::centredRight, false);
    return list;
}

void PresetField::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto& p = palette();
    const auto b = getLocalBounds().toFloat();
    // The half-unit inset centres the 1-unit outline inside the bounds, so its outer half is not
    // clipped away.
    const juce::Rectangle<float> box(b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax(b.getWidth() - 1.0f, 0.0f),
                                     juce::jmax(b.getHeight() - 1.0f, 0.0f));

    // Pressed takes precedence over hovered.
    g.setColour(shouldDrawButtonAsDown ? p.field.darker(0.15f) : (shouldDrawButtonAsHighlighted ? p.surface : p.field));
    g.fillRoundedRectangle(box, 6.0f);
    g.setColour(p.control);
    g.drawRoundedRectangle(box, 6.0f, 1.0f);

    // Halves round to even (the default rounding mode).
    const auto whole = [](float v) { return (int) std::nearbyint(v); };
    for (const auto& item : drawField().texts)
    {
        g.setColour(item.colour);
        g.setFont(item.font);
        // One line only: long text is squeezed to no less than 80% of its width and then shortened
        // with an ellipsis.
        g.drawFittedText(item.text,
                         { whole(item.area.getX()), whole(item.area.getY()), whole(item.area.getWidth()),
                           whole(item.area.getHeight()) },
                         item.justification, 1, 0.8f);
    }
}
} // namespace zephel
