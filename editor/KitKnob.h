#pragma once

#include "editor/DrawList.h"
#include "editor/KnobRendering.h"
#include "editor/Typefaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace klpm
{
class UndoHistory;
}

namespace zephelkit
{
// The kit's rotary knob: a slider without a text box that draws its caption and read-outs around itself and
// hands the right mouse button to onRightClick instead of handling it.
//
// Size types: 0 large (260 px of drag for the full sweep), 1 medium (220 px), 2 small (160 px).
// Every drag is absolute: the position moves by (right + up) / sensitivity from where the press began, whatever
// modifier keys are held. The owner sets the double-click (and Alt-click) return value.
class Knob : public juce::Slider
{
public:
    Knob(const zephel::Typefaces* fonts, int style, int sizeType, juce::String caption, juce::Colour accent);
    ~Knob() override = default;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    // A second quick right click is a right double-click to the framework; it must not reset the value.
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    KnobState knobState() const;
    zephel::DrawList layoutText() const;

    // The five texts drawn at this moment: caption, main and second read-out, range captions.
    KnobTexts currentTexts() const;

    KnobFace knobFace;
    juce::String caption;
    juce::String valueText;  // shown when formatValue is empty
    juce::String detailText; // shown when formatDetail is empty
    juce::String minCaption;
    juce::String maxCaption;
    std::function<juce::String(double)> formatValue;
    std::function<juce::String(double)> formatDetail;
    std::function<void()> onRightClick;
    const zephel::Typefaces* fonts = nullptr; // not owned
    int sizeType = 0;
    float diameter = 160.0f;
    juce::Point<float> centre;
    bool rightButtonDown = false;
    bool learnHighlight = false; // the owner repaints after changing it

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Knob)
};

// Pixels of drag for the full sweep of a knob of this size type.
int knobDragSensitivity(int sizeType);
} // namespace zephelkit

namespace klpmkit
{
// The plug-in's knob: places itself from a centre and a diameter given in the parent's coordinates, lays out and
// draws the small size (type 2) itself, and turns a quick run of wheel steps, or of arrow-key steps, into a single
// undo step. Each wheel or key step that moves the value is one change gesture.
class RoomKnob : public zephelkit::Knob
{
public:
    // Wheel events (or arrow-key presses) closer together than this, from the previous one, belong to one run.
    static constexpr double wheelBurstGapMs = 650.0;

    RoomKnob(const zephel::Typefaces* fonts, int style, int sizeType, juce::String caption, juce::Colour accent,
             juce::Point<float> centre, float diameter);
    ~RoomKnob() override = default;

    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void valueChanged() override;
    bool keyPressed(const juce::KeyPress& key) override;

    // The wheel handling with the time of the event given (milliseconds of the high-resolution counter).
    void mouseWheelMoveAt(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel, double nowMs);
    // The key handling with the time of the press given: the slider's own arrow-key steps, each wrapped in one
    // change gesture, so that the host and the undo history see them as they see a wheel step.
    bool keyPressedAt(const juce::KeyPress& key, double nowMs);

    // The small knob's texts for size type 2; the base's layout for the other sizes.
    zephel::DrawList layoutText() const;

    // The component bounds for a knob of this size type, centre and diameter (parent coordinates).
    static juce::Rectangle<int> boundsFor(int sizeType, juce::Point<float> centre, float diameter);

    juce::String caption;
    int sizeType = 0;
    float diameter = 0.0f;
    klpm::UndoHistory* undoHistory = nullptr; // the live history, not owned
    juce::Point<float> centre;
    const zephel::Typefaces* fonts = nullptr;
    double lastWheelTime = -1.0e9;
    double lastKeyTime = -1.0e9; // the last arrow-key press that moved the value

private:
    // Set while the slider handles an arrow key; the gesture begins with the first value change it makes, so a
    // key that moves nothing (at the end of the range) begins none.
    bool steppingByKey = false;
    std::optional<juce::Slider::ScopedDragNotification> keyGesture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RoomKnob)
};
} // namespace klpmkit
