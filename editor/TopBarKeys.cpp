/*
 * Draws the keys of the top bar and handles their mouse input. Icons are vector paths laid out on
 * a grid of 18 units and scaled to the box they are given, so both key types share drawKeyIcon.
 * Each key's layoutText describes its text as a DrawList that depends only on its size, label and
 * typefaces, and paintButton turns this into pixels over a background chosen from the key's state.
 * EngageKey also separates right presses from ordinary clicks and narrows its clickable area to
 * the lamp.
 */
#include "TopBarKeys.h"

#include "Palettes.h"

namespace zephel
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

juce::Rectangle<float> insetBox(juce::Rectangle<float> b)
{
    // The half-pixel inset puts a one-pixel outline exactly on whole pixels: a 30-wide box becomes
    // 29 wide from 0.5, and its left stroke covers 0 to 1. The sizes stop at zero for tiny boxes.
    return { b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax(b.getWidth() - 1.0f, 0.0f),
             juce::jmax(b.getHeight() - 1.0f, 0.0f) };
}

// Starts a new subpath at the first point, so one path can collect several separate strokes and be
// stroked once.
void addPolyline(juce::Path& path, std::initializer_list<juce::Point<float>> points, bool closed)
{
    bool first = true;
    for (const auto& p : points)
    {
        if (first)
            path.startNewSubPath(p);
        else
            path.lineTo(p);
        first = false;
    }
    if (closed)
        path.closeSubPath();
}

const Typefaces& facesOrNone(const Typefaces* faces)
{
    // A shared empty set, made on first use, lets text be laid out when no typefaces were given.
    static const Typefaces none;
    return faces != nullptr ? *faces : none;
}
} // namespace

void drawKeyIcon(juce::Graphics& g, int icon, juce::Rectangle<float> box, juce::Colour colour)
{
    // Other numbers draw nothing; DarkKey uses 0 for a key without an icon.
    if (icon < 1 || icon > 9)
        return;

    // One unit is an eighteenth of the shorter side, and at() takes offsets from the centre in
    // units. In a 36-pixel box u is 2, so at(7, 0) lies 14 pixels right of the centre.
    const float u = juce::jmin(box.getWidth(), box.getHeight()) / 18.0f;
    const float cx = box.getCentreX(), cy = box.getCentreY();
    const auto at = [&](float dx, float dy) { return juce::Point<float>(cx + dx * u, cy + dy * u); };
    const juce::PathStrokeType stroke(icon == 9 ? 1.9f * u : 1.6f * u, juce::PathStrokeType::curved,
                                      juce::PathStrokeType::rounded);

    juce::Path path;
    g.setColour(colour);

    switch (icon)
    {
        case 1:
            for (const float dy : { -5.0f, 0.0f, 5.0f })
                addPolyline(path, { at(-7, dy), at(7, dy) }, false);
            break;
        case 2:
            addPolyline(path, { at(-7, -7), at(4, -7), at(7, -4), at(7, 7), at(-7, 7) }, true);
            addPolyline(path, { at(-4, -7), at(-4, -3), at(3, -3), at(3, -7) }, false);
            addPolyline(path, { at(-4, 7), at(-4, 2), at(4, 2), at(4, 7) }, false);
            break;
        case 3:
            addPolyline(path, { at(2.5f, -6), at(-3, 0), at(2.5f, 6) }, false);
            break;
        case 4:
            addPolyline(path, { at(-2.5f, -6), at(3, 0), at(-2.5f, 6) }, false);
            break;
        case 5:
        case 6:
        {
            // The two icons are mirror images: side flips the horizontal offsets and the sign of
            // the arc's angles, so one arc runs clockwise and the other anticlockwise. Angles are
            // measured clockwise from the top.
            const float side = icon == 5 ? 1.0f : -1.0f;
            path.addCentredArc(cx, cy + 0.5f * u, 6.5f * u, 6.5f * u, 0.0f, side * -0.62f * pi, side * 0.85f * pi,
                               true);
            addPolyline(path, { at(side * -6, -7.6f), at(side * -6, -3.6f), at(side * -2, -3) }, false);
            break;
        }
        case 7:
        {
            juce::Path teeth;
            for (int k = 0; k < 8; ++k)
            {
                // Each tooth is built above the origin, turned by a multiple of 45 degrees and
                // only then moved to the centre; moving first would swing it around the wrong
                // point.
                juce::Path tooth;
                tooth.addRoundedRectangle(-1.6f * u, -8.2f * u, 3.2f * u, 3.4f * u, 0.8f * u);
                teeth.addPath(tooth, juce::AffineTransform::rotation((float) k * 2.0f * pi / 8.0f)
                                         .translated(cx, cy));
            }
            g.fillPath(teeth);
            // The larger ring has a radius of 5.5 units and a stroke 1.6 wide, so it covers 4.7 to
            // 6.3 and hides the inner ends of the teeth, which start at 4.8.
            for (const float diameter : { 11.0f, 4.4f })
                path.addEllipse(cx - diameter * u / 2.0f, cy - diameter * u / 2.0f, diameter * u, diameter * u);
            break;
        }
        case 8:
        {
            path.addEllipse(cx - 8.0f * u, cy - 8.0f * u, 16.0f * u, 16.0f * u);
            path.addCentredArc(cx, cy - 2.0f * u, 2.8f * u, 2.8f * u, 0.0f, -0.5f * pi, 0.75f * pi, true);
            // Continues from the end of the arc, which joins the stem to the hook. The dot is
            // filled separately because the path is only stroked.
            path.lineTo(at(0, 2));
            const float dot = 2.2f * u;
            g.fillEllipse(cx - dot / 2.0f, cy + 5.0f * u - dot / 2.0f, dot, dot);
            break;
        }
        case 9:
            // The arc leaves 0.44 pi open at the top, about 79 degrees, and the upright line
            // passes through that gap.
            path.addCentredArc(cx, cy + 0.8f * u, 6.5f * u, 6.5f * u, 0.0f, 0.22f * pi, 1.78f * pi, true);
            addPolyline(path, { at(0, -7.5f), at(0, -0.5f) }, false);
            break;
        default:
            break;
    }

    g.strokePath(path, stroke);
}

//==============================================================================
DarkKey::DarkKey(const Typefaces* faces, const juce::String& name, int iconNumber, const juce::String& labelText)
    : juce::Button(name), typefaces(faces), icon(iconNumber), label(labelText)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    // The title is what screen readers announce; a key with only an icon has no other text.
    setTitle(name);
    // Takes no focus, and a click on it leaves the focus where it was (the framework would otherwise hand it to
    // the first control of the window that wants it).
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

DrawList DarkKey::layoutText() const
{
    DrawList list;
    if (label.isNotEmpty())
        list.texts.push_back({ label, makeFont(facesOrNone(typefaces), true, 12.0f, 0.06f),
                               getLocalBounds().toFloat(), juce::Justification::centred, palette().text, false,
                               juce::Colour(0xff000000u).withAlpha(0.42f) });
    return list;
}

void DarkKey::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto& p = palette();
    const auto box = insetBox(getLocalBounds().toFloat());

    // Later tests override earlier ones: lit wins over the highlight, a press darkens either, and
    // a disabled key replaces the fill altogether.
    auto fill = lit ? p.text : (shouldDrawButtonAsHighlighted ? p.surface : p.field);
    if (shouldDrawButtonAsDown)
        fill = fill.darker(0.15f);
    if (! isEnabled())
        fill = p.field.withAlpha(0.6f);
    g.setColour(fill);
    g.fillRoundedRectangle(box, 6.0f);

    juce::Colour content;
    if (lit)
    {
        content = p.ink;
    }
    else
    {
        g.setColour(p.control);
        g.drawRoundedRectangle(box, 6.0f, 1.0f);
        content = p.text.withAlpha(isEnabled() ? 1.0f : 0.35f);
    }

    if (icon != 0)
        drawKeyIcon(g, icon,
                    { box.getX() + (box.getWidth() - 18.0f) / 2.0f, box.getY() + (box.getHeight() - 18.0f) / 2.0f,
                      18.0f, 18.0f },
                    content);

    // Only the font, area and justification come from the layout. The colour is replaced by the
    // one the icon uses, so text and icon dim or invert together.
    for (const auto& item : layoutText().texts)
    {
        g.setColour(content);
        g.setFont(item.font);
        g.drawText(item.text, item.area, item.justification, false);
    }
}

//==============================================================================
EngageKey::EngageKey(const Typefaces* faces, const juce::String& name) : juce::Button(name), typefaces(faces)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setTitle(name);
    // Takes no focus, and a click on it leaves the focus where it was (the framework would otherwise hand it to
    // the first control of the window that wants it).
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

DrawList EngageKey::layoutText() const
{
    DrawList list;
    // The text is right-aligned and ends 50 pixels from the right edge, 14 pixels before the lamp,
    // which starts at 36.
    addTextItem(list, "ENGAGE", makeFont(facesOrNone(typefaces), true, 11.0f, 0.16f),
                { 0.0f, 0.0f, (float) getWidth() - 50.0f, (float) getHeight() }, palette().text,
                juce::Justification::centredRight, false);
    return list;
}

void EngageKey::mouseDown(const juce::MouseEvent& e)
{
    // Remembered for the whole press, because the drag and the release must be treated according
    // to how it began. Skipping the base class here keeps the button from going down.
    rightPress = e.mods.isRightButtonDown();
    if (rightPress)
    {
        if (onRightClick)
            onRightClick();
        return;
    }
    juce::Button::mouseDown(e);
}

// The button would go down on a drag over it and click on the release, so a right press keeps both from it.
void EngageKey::mouseDrag(const juce::MouseEvent& e)
{
    if (! rightPress)
        juce::Button::mouseDrag(e);
}

void EngageKey::mouseUp(const juce::MouseEvent& e)
{
    if (! rightPress)
        juce::Button::mouseUp(e);
    // Cleared after the test above; clearing it first would pass a right release on to the button.
    rightPress = false;
}

bool EngageKey::hitTest(int x, int y)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float px = (float) x, py = (float) y;
    // A 42-pixel square, 4 pixels larger than the lamp on every side. In a key 100 wide and 42
    // high, x counts from 60 on, and clicks on the word miss the key.
    return w - 40.0f <= px && px < w + 2.0f && h / 2.0f - 21.0f <= py && py < h / 2.0f + 21.0f;
}

void EngageKey::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto& p = palette();
    const float w = (float) getWidth(), h = (float) getHeight();
    const juce::Rectangle<float> lamp(w - 36.0f, h / 2.0f - 17.0f, 34.0f, 34.0f);

    juce::Colour symbol;
    // A lit lamp reacts only to being pressed, an unlit one only to the pointer being over it.
    if (lit)
    {
        g.setColour(shouldDrawButtonAsDown ? p.text.darker(0.15f) : p.text);
        g.fillEllipse(lamp);
        symbol = p.ink;
    }
    else
    {
        g.setColour(shouldDrawButtonAsHighlighted ? p.surface : p.field);
        g.fillEllipse(lamp);
        g.setColour(p.control.brighter(0.3f));
        // The offset of 0.5 and the size of 33 keep the one-pixel outline inside the 34-pixel
        // lamp.
        g.drawEllipse(lamp.getX() + 0.5f, lamp.getY() + 0.5f, 33.0f, 33.0f, 1.0f);
        symbol = p.textDim;
    }

    // The 18-pixel icon is centred in the lamp, (34 - 18) / 2 = 8 from each edge.
    drawKeyIcon(g, 9, { lamp.getX() + 8.0f, lamp.getY() + 8.0f, 18.0f, 18.0f }, symbol);
    drawTextItems(g, layoutText());
}
} // namespace zephel
