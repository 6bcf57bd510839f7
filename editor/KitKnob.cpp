/*
 * Implements a rotary slider that paints its own face and texts, and a derived knob that adds
 * placement, a small layout and undo grouping of wheel and arrow-key steps. Mouse handlers keep
 * right-button presses away from the slider, which does the actual value changes. Pointer and
 * focus looks are worked out by knobState at paint time, so such a change needs just a repaint.
 * The derived class declares its own centre, diameter, caption, size type and fonts beside the
 * base's fields of the same names, and each class's code reads its own set.
 */
#include "editor/KitKnob.h"

#include "editor/Palettes.h"
#include "engine/UndoHistory.h"

#include <cmath>

namespace zephelkit
{
int knobDragSensitivity(int sizeType)
{
    // A type other than 1 or 2 falls through to the large knob's 260.
    return sizeType == 2 ? 160 : (sizeType == 1 ? 220 : 260);
}

Knob::Knob(const zephel::Typefaces* typefaces, int style, int type, juce::String captionText, juce::Colour accent)
    : caption(captionText), fonts(typefaces), sizeType(type)
{
    knobFace.style = style;
    knobFace.sizeType = type;
    knobFace.accent = accent;
    // The sweep is 4.712389 radians, 270 degrees: from 225 to 495 degrees, so its middle lies at
    // 360, straight up.
    knobFace.startAngle = 3.926991f;
    knobFace.endAngle = 8.63938f;

    setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    setRotaryParameters(knobFace.startAngle, knobFace.endAngle, true);
    setMouseDragSensitivity(knobDragSensitivity(type));
    // The false stops modifier keys from swapping into velocity mode; with velocity mode also off
    // below, drags stay absolute.
    setVelocityModeParameters(1.0, 1, 0.0, false, juce::ModifierKeys::shiftModifier);
    setVelocityBasedMode(false);
    setPopupDisplayEnabled(false, false, nullptr, 2000);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setName(captionText);
    setTitle(captionText);
    setWantsKeyboardFocus(true);
}

void Knob::mouseEnter(const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter(e);
    repaint();
}

void Knob::mouseExit(const juce::MouseEvent& e)
{
    juce::Slider::mouseExit(e);
    repaint();
}

void Knob::mouseDown(const juce::MouseEvent& e)
{
    // Stored before the callback runs, and kept for the whole press, so the drag and release
    // handlers follow the button that began it.
    rightButtonDown = e.mods.isRightButtonDown();
    if (rightButtonDown)
    {
        if (onRightClick)
            onRightClick();
        return;
    }
    juce::Slider::mouseDown(e);
}

void Knob::mouseDrag(const juce::MouseEvent& e)
{
    if (! rightButtonDown)
        juce::Slider::mouseDrag(e);
}

void Knob::mouseUp(const juce::MouseEvent& e)
{
    // The slider saw no press for a right click, so it must not get the release either. The flag
    // is cleared after this test, not before.
    if (! rightButtonDown)
        juce::Slider::mouseUp(e);
    rightButtonDown = false;
    repaint();
}

void Knob::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        juce::Slider::mouseDoubleClick(e);
}

bool Knob::hitTest(int x, int y)
{
    // The active area is a circle reaching 4 units past the knob's radius: a diameter of 160
    // accepts points up to 84 from the centre. Captions outside it take no clicks.
    return juce::Point<float>((float) x, (float) y).getDistanceFrom(centre) <= diameter / 2.0f + 4.0f;
}

void Knob::focusGained(FocusChangeType)
{
    repaint();
}

void Knob::focusLost(FocusChangeType)
{
    repaint();
}

KnobState Knob::knobState() const
{
    const bool overOrDragging = isMouseOverOrDragging(false);
    KnobState state;
    state.hover = overOrDragging && ! rightButtonDown;
    state.pressed = isMouseButtonDown(false) && ! rightButtonDown;
    state.disabled = ! isEnabled();
    // The focus look gives way while the pointer is over the knob or dragging it.
    state.focused = hasKeyboardFocus(false) && ! overOrDragging;
    state.learning = learnHighlight;
    return state;
}

KnobTexts Knob::currentTexts() const
{
    const double value = getValue();
    return { caption, formatValue ? formatValue(value) : valueText, formatDetail ? formatDetail(value) : detailText,
             minCaption, maxCaption };
}

zephel::DrawList Knob::layoutText() const
{
    return layoutKnobTexts(fonts, knobFace.style, sizeType, centre, diameter, currentTexts(), knobState(),
                           knobFace.accent, juce::Colour(lightCapInk));
}

void Knob::paint(juce::Graphics& g)
{
    const auto state = knobState();
    knobFace.paint(g, centre, diameter, (float) valueToProportionOfLength(getValue()), state);
    zephel::drawTextItems(g, layoutText());
}
} // namespace zephelkit

namespace klpmkit
{
// Leaves room for the texts around the knob. Type 2 with centre (100, 100) and diameter 40 gives x
// 60, y 64, width 80, height 73, which holds the caption from y 65 and the read-out down to y 136.
juce::Rectangle<int> RoomKnob::boundsFor(int type, juce::Point<float> c, float d)
{
    const float r = d / 2.0f;
    juce::Rectangle<float> area;
    if (type == 0)
        area = { c.x - r - 40.0f, c.y - r - 28.0f, d + 80.0f, d + 74.0f };
    else if (type == 1)
        area = { c.x - r - 40.0f, c.y - r - 23.0f, d + 80.0f, d + 45.0f };
    else
        area = { c.x - (d + 40.0f) / 2.0f, c.y - (r + 16.0f), d + 40.0f, d + 33.0f };
    return area.getSmallestIntegerContainer();
}

RoomKnob::RoomKnob(const zephel::Typefaces* typefaces, int style, int type, juce::String captionText,
                   juce::Colour accent, juce::Point<float> centreInParent, float knobDiameter)
    : zephelkit::Knob(typefaces, style, type, captionText, accent),
      caption(captionText),
      sizeType(type),
      diameter(knobDiameter),
      fonts(typefaces)
{
    const auto bounds = boundsFor(type, centreInParent, knobDiameter);
    setBounds(bounds);

    // Taken from the rounded bounds, so a fractional centre keeps its place: 100.5 with a left
    // edge rounded down to 60 becomes 40.5.
    centre = centreInParent - bounds.getPosition().toFloat();
    if (type != 2)
    {
        // The base's paint and text layout read the base's own fields, so the larger sizes need
        // these copies. Moving or resizing such a knob later means updating both sets.
        zephelkit::Knob::centre = centre;
        zephelkit::Knob::diameter = knobDiameter;
    }
}

void RoomKnob::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    mouseWheelMoveAt(e, wheel, juce::Time::getMillisecondCounterHiRes());
}

void RoomKnob::mouseWheelMoveAt(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel, double nowMs)
{
    // Only the first step of a run records an undo step; the later ones are suppressed. The run lasts while each
    // event follows the previous one by less than the gap.
    const bool inBurst = undoHistory != nullptr && nowMs - lastWheelTime < wheelBurstGapMs;
    // Updated after the test above, which would otherwise measure a gap of zero. Steps at 0, 600
    // and 1200 ms form one run, since each gap is under 650.
    lastWheelTime = nowMs;

    if (inBurst)
    {
        // A named object, so that the suppression spans the slider call below.
        const klpm::UndoHistory::ScopedSuppress quiet(*undoHistory);
        juce::Slider::mouseWheelMove(e, wheel);
    }
    else
    {
        juce::Slider::mouseWheelMove(e, wheel);
    }
}

bool RoomKnob::hitTest(int x, int y)
{
    // Repeated here because the base's version would use the base's centre and diameter, which the
    // small size leaves at their defaults.
    return juce::Point<float>((float) x, (float) y).getDistanceFrom(centre) <= diameter / 2.0f + 4.0f;
}

// Not virtual: the base's paint calls the base's layout, so the small size needs its own paint as
// well.
zephel::DrawList RoomKnob::layoutText() const
{
    if (sizeType != 2)
        return zephelkit::Knob::layoutText();

    const zephel::Typefaces noFaces;
    const auto& faces = fonts != nullptr ? *fonts : noFaces;
    const auto& colours = zephel::palette();
    const float h = diameter / 2.0f;
    const auto noHalo = juce::Colour(0xff000000u).withAlpha(0.42f);

    // Both lines are kept even when empty: the small layout always has its two items.
    zephel::DrawList list;
    list.texts.push_back({ caption.toUpperCase(), zephel::makeFont(faces, true, 11.0f, 0.16f),
                           { centre.x - 40.0f, centre.y - h - 15.0f, 80.0f, 14.0f }, juce::Justification::centred,
                           isEnabled() ? colours.text : colours.textDim, false, noHalo });
    // Without a formatter the read-out is empty; valueText is not used at this size.
    list.texts.push_back({ formatValue ? formatValue(getValue()).toUpperCase() : juce::String(),
                           zephel::makeFont(faces, false, 10.0f, 0.1f),
                           { centre.x - 40.0f, centre.y + h + 3.0f, 80.0f, 13.0f }, juce::Justification::centred,
                           colours.textDim, false, noHalo });
    return list;
}

void RoomKnob::paint(juce::Graphics& g)
{
    if (sizeType != 2)
    {
        zephelkit::Knob::paint(g);
        return;
    }
    const auto state = knobState();
    knobFace.paint(g, centre, diameter, (float) valueToProportionOfLength(getValue()), state);
    zephel::drawTextItems(g, layoutText());
}

bool RoomKnob::keyPressed(const juce::KeyPress& key)
{
    return keyPressedAt(key, juce::Time::getMillisecondCounterHiRes());
}

bool RoomKnob::keyPressedAt(const juce::KeyPress& key, double nowMs)
{
    // The slider steps the value only for the four arrow keys without modifiers; everything else is passed on.
    const bool isStep = ! key.getModifiers().isAnyModifierKeyDown()
                        && (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey
                            || key == juce::KeyPress::leftKey || key == juce::KeyPress::rightKey);
    if (! isStep)
        return juce::Slider::keyPressed(key);

    // As with the wheel: a step that follows the previous one by less than the gap records no undo step of its
    // own. Only a press that moved the value counts as a step, so one at the end of the range starts no run.
    const bool inRun = undoHistory != nullptr && nowMs - lastKeyTime < wheelBurstGapMs;

    // Declared outside the if so that it lives until the return: the gesture reset below then ends
    // while recording is still suppressed.
    std::optional<klpm::UndoHistory::ScopedSuppress> quiet;
    if (inRun)
        quiet.emplace(*undoHistory);

    // Lets valueChanged tell a key step from a drag or wheel step, for which it must open no
    // gesture.
    steppingByKey = true;
    const bool used = juce::Slider::keyPressed(key);
    steppingByKey = false;
    // An open gesture is the sign that the value moved; without one, lastKeyTime stays as it was.
    if (keyGesture.has_value())
    {
        lastKeyTime = nowMs;
        keyGesture.reset(); // ends the gesture
    }
    return used;
}

// Opens at most one gesture per key press: a second change during the same press finds it open and
// leaves it, where another emplace would end it and start a new one.
void RoomKnob::valueChanged()
{
    // The slider tells this object before its listeners (the parameter attachment), so the gesture is open when
    // the attachment hands the new value to the parameter.
    if (steppingByKey && ! keyGesture.has_value())
        keyGesture.emplace(*this);
    repaint();
}
} // namespace klpmkit
