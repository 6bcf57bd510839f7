/*
 * Implements a row of cells of which one is selected, operated by mouse or arrow keys, and a
 * variant that adds a right click and a tooltip for each cell. Mouse positions become cell numbers
 * through indexAt; a click or key press that changes the selection goes through select, which
 * stores it, repaints and then tells the owner. Painting hands the current state to drawSegments,
 * which works from its arguments alone.
 */
#include "SegmentedChoice.h"

namespace zephelkit
{
Segmented::Segmented(const zephel::Typefaces* faces, Style kitStyle, const juce::StringArray& cellLabels,
                     juce::Colour accentColour)
    : typefaces(faces), style(kitStyle), labels(cellLabels), accent(accentColour)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus(true);
}

// Divides the full width evenly, so the thin margin around the drawn cells counts as part of the
// outermost ones. With 4 labels in 200 pixels a cell is 50 wide, and x = 120 gives 2.4, cell 2.
// Positions outside are clamped to the nearest end. Without labels the result is -1 for x from 0
// up.
int Segmented::indexAt(int x) const
{
    const int count = labels.size();
    const double cellWidth = (double) getWidth() / (double) juce::jmax(count, 1);
    const double t = (double) x / cellWidth;
    // The negated test also catches NaN, which 0 / 0 gives when the width is zero.
    if (! (t >= 0.0)) // negative, or no width at all
        return 0;
    if (t >= (double) count)
        return count - 1;
    return (int) t;
}

// Checks neither the range nor whether the index is new; the mouse and key handlers do that before
// calling. The index is stored first, so onChange already sees the new selection.
void Segmented::select(int index)
{
    selectedIndex = index;
    repaint();
    if (onChange)
        onChange(index);
}

void Segmented::mouseMove(const juce::MouseEvent& e)
{
    const int i = indexAt(e.x);
    // Repaints only when the pointer enters another cell, not on each movement.
    if (i != hoverIndex)
    {
        hoverIndex = i;
        repaint();
    }
}

void Segmented::mouseExit(const juce::MouseEvent&)
{
    hoverIndex = -1;
    repaint();
}

void Segmented::mouseUp(const juce::MouseEvent& e)
{
    // The choice is made on release, so dragging off the control before letting go cancels it. The
    // bounds must be tested here because indexAt would clamp an outside position to an end cell.
    if (! isEnabled() || e.x < 0 || e.x >= getWidth() || e.y < 0 || e.y >= getHeight())
        return;
    const int i = indexAt(e.x);
    if (i != selectedIndex)
        select(i);
}

bool Segmented::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Returning false passes the key on, so shortcuts that combine arrows with these modifiers
    // still reach other components.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;

    int step = 0;
    if (key.getKeyCode() == juce::KeyPress::rightKey)
        step = 1;
    else if (key.getKeyCode() == juce::KeyPress::leftKey)
        step = -1;
    else
        return false;

    // Stops at the ends without wrapping: with 3 labels and the last one selected, the right arrow
    // wants 3, gets 2 and changes nothing.
    const int wanted = selectedIndex + step;
    const int index = wanted < 0 ? 0 : juce::jmin(wanted, labels.size() - 1);
    if (index != selectedIndex)
        select(index);
    // The arrow counts as used even when the selection is already at the end, so it doesn't
    // trigger something else there.
    return true;
}

void Segmented::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    // A 200 x 24 control gives a 199 x 22 track. The lower limits of 0 keep a very small component
    // from producing a negative size.
    const juce::Rectangle<float> area(b.getX() + 0.5f, b.getY() + 1.0f, juce::jmax(b.getWidth() - 1.0f, 0.0f),
                                      juce::jmax(b.getHeight() - 2.0f, 0.0f));
    // Only the disabled flag describes the whole control. Hover applies to a single cell and is
    // passed separately as an index.
    const KeyState state { false, false, ! isEnabled() };
    // Stands in when no typefaces were given, so drawSegments can take a reference.
    const zephel::Typefaces none;
    drawSegments(g, typefaces != nullptr ? *typefaces : none, style, area, labels, selectedIndex, hoverIndex, state,
                 accent);
}

void Segmented::drawSegments(juce::Graphics& g, const zephel::Typefaces& faces, int kitStyle,
                             juce::Rectangle<float> a, const juce::StringArray& cellLabels, int selected, int hover,
                             const KeyState& state, juce::Colour accentColour)
{
    const float opacity = state.disabled ? 0.45f : 1.0f;
    const float corner = cornerRadius(kitStyle, a.getHeight());
    const int count = cellLabels.size();
    // At least one cell, which avoids a division by zero; an empty list is drawn as a single blank
    // cell.
    const int cells = juce::jmax(count, 1);

    // The recessed track: darker at the top.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xffe6e8ecu).withMultipliedAlpha(opacity), a.getX(),
                                           a.getY(), juce::Colour(0xfff6f7f9u).withMultipliedAlpha(opacity),
                                           a.getX(), a.getBottom(), false));
    g.fillRoundedRectangle(a, corner);
    g.setColour(juce::Colour(0xffaeb2bbu).withMultipliedAlpha(opacity));
    // A stroke is centred on its outline, so moving it in by half its width keeps the border
    // within the track.
    g.drawRoundedRectangle({ a.getX() + 0.5f, a.getY() + 0.5f, juce::jmax(a.getWidth() - 1.0f, 0.0f),
                             juce::jmax(a.getHeight() - 1.0f, 0.0f) },
                           corner, 1.0f);

    constexpr float inset = 2.5f;
    const float cellWidth = juce::jmax(a.getWidth() - 2.0f * inset, 0.0f) / (float) cells;
    const float cellHeight = juce::jmax(a.getHeight() - 2.0f * inset, 0.0f);
    // Reducing the radius by the inset makes a cell's corners run parallel to the track's, but
    // never sharper than 2.
    const float cellCorner = juce::jmax(corner - inset, 2.0f);
    // A track 22 high would give 8.8 and is raised to 9; from 28.75 upwards the text stays at
    // 11.5.
    const float textHeight = juce::jlimit(9.0f, 11.5f, 0.4f * a.getHeight());

    for (int i = 0; i < cells; ++i)
    {
        const juce::Rectangle<float> q(a.getX() + inset + (float) i * cellWidth, a.getY() + inset, cellWidth,
                                       cellHeight);
        juce::Colour textColour(0xff3a3d45u);

        // Selection takes precedence over hover, so a selected cell under the pointer keeps its
        // accent fill and only its text colour is told about the hover.
        if (i == selected)
        {
            // The shadow is the same shape one unit lower and must be drawn first, so that only
            // its bottom edge shows below the cell.
            g.setColour(juce::Colours::black.withAlpha(0.25f * opacity));
            g.fillRoundedRectangle(q.translated(0.0f, 1.0f), cellCorner);
            g.setGradientFill(juce::ColourGradient(accentColour.brighter(0.15f).withMultipliedAlpha(opacity),
                                                   q.getX(), q.getY(),
                                                   accentColour.darker(0.1f).withMultipliedAlpha(opacity),
                                                   q.getX(), q.getBottom(), false));
            g.fillRoundedRectangle(q, cellCorner);
            textColour = keyTextColour(kitStyle, true, { i == hover, false, state.disabled }, accentColour);
        }
        else if (i == hover)
        {
            g.setColour(juce::Colours::white.withAlpha(0.06f));
            g.fillRoundedRectangle(q, cellCorner);
        }
        else if (i > 0 && i != selected + 1)
        {
            g.setColour(juce::Colours::black.withAlpha(0.12f * opacity));
            g.fillRect(juce::Rectangle<float>(q.getX() - 0.5f, q.getY() + cellHeight / 4.0f, 1.0f,
                                              cellHeight / 2.0f));
        }

        drawKeyText(g, faces, i < count ? cellLabels[i] : juce::String(), q, textColour, textHeight);
    }
}
} // namespace zephelkit

namespace klpmkit
{
ChoiceKeys::ChoiceKeys(const zephel::Typefaces* faces, zephelkit::Style kitStyle, const juce::String& name,
                       const juce::StringArray& cellLabels, juce::Colour accentColour)
    : zephelkit::Segmented(faces, kitStyle, cellLabels, accentColour)
{
    // The name doubles as the title that screen readers announce.
    setName(name);
    setTitle(name);
}

void ChoiceKeys::mouseDown(const juce::MouseEvent& e)
{
    // Remembered until release, so that mouseUp can tell a right click from a choice. It is set
    // before the callback runs.
    rightButtonDown = e.mods.isRightButtonDown();
    if (rightButtonDown && onRightClick)
        onRightClick();
}

void ChoiceKeys::mouseUp(const juce::MouseEvent& e)
{
    // A right click must not change the selection, so the base class sees only the other releases.
    // The flag is then cleared for the next press.
    if (! rightButtonDown)
        zephelkit::Segmented::mouseUp(e);
    rightButtonDown = false;
}

juce::String ChoiceKeys::getTooltip()
{
    // The position is read when the tooltip is requested, so the text follows the pointer from
    // cell to cell. Cells beyond the end of segmentTooltips fall back to the tooltip of the whole
    // control.
    const int i = indexAt(getMouseXYRelative().x);
    if (i >= 0 && i < segmentTooltips.size())
        return segmentTooltips[i];
    return juce::SettableTooltipClient::getTooltip();
}
} // namespace klpmkit
