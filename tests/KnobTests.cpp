/*
 * Checks how Knob and RoomKnob place themselves, take hold of the mouse, turn input into values
 * and lay out their texts. Input is simulated: mouseAt builds events that go straight to the
 * knob's handlers, and the wheel and key handlers also receive a time in milliseconds, so no test
 * has to wait. Layout and plain drag tests use bare knobs without typefaces. Gesture and undo
 * tests use BoundKnobTest, where a change travels from the knob through a slider attachment to a
 * processor parameter, GestureCounter counts the gestures and the processor's undoHistory collects
 * the steps. Table cases sharing that processor first reset what they measure.
 */
#include "editor/KitKnob.h"
#include "editor/Palettes.h"
#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using zephelkit::Knob;
using klpmkit::RoomKnob;

const juce::ModifierKeys leftButton(juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys rightButton(juce::ModifierKeys::rightButtonModifier);

// A mouse event as the framework hands it to the knob: positions in the knob's own coordinates.
juce::MouseEvent mouseAt(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods,
                         juce::Point<float> downPosition, juce::int64 timeMs = 1000000, int clicks = 1)
{
    // The target is both the event component and the originator, so the position needs no
    // conversion. Press time and event time are the same, and the last flag, whether the mouse has
    // moved since the press, follows from the two positions: equal ones make a plain click.
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             mods,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &target,
             &target,
             juce::Time(timeMs),
             downPosition,
             juce::Time(timeMs),
             clicks,
             position != downPosition };
}

// Counts the begun and ended gestures of one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Registers itself with the parameter and unregisters in the destructor, so the parameter has
    // to outlive the counter.
    explicit GestureCounter(juce::AudioProcessorParameter& p) : parameter(p) { parameter.addListener(this); }
    ~GestureCounter() override { parameter.removeListener(this); }

    void parameterValueChanged(int, float) override {}
    // The conditional selects one of the two members, so a single increment serves both
    // directions. Equal counts mean that each begun gesture has also been closed.
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begun : ended); }

    juce::AudioProcessorParameter& parameter;
    int begun = 0;
    int ended = 0;
};

// The ROOM knob as the editor makes it: bound to the processor's "room" parameter, with the live undo history.
class BoundKnobTest : public ::testing::Test
{
protected:
    // The body runs after the members are built. The attachment sets a double-click value of its
    // own while it is constructed, so the call here has to come later to have the last word, and
    // it also makes Alt the modifier that resets with a single click.
    BoundKnobTest()
    {
        knob.undoHistory = &processor.undoHistory;
        knob.setDoubleClickReturnValue(true, 0.4, juce::ModifierKeys::altModifier);
    }

    float room() { return plainValue(processor, ParameterIds::room); }
    size_t undoSteps() const { return processor.undoHistory.undoStack.size(); }

    // Declaration order matters: members are destroyed in reverse, so the counter and the
    // attachment let go of the parameter and the knob while both still exist, and the processor
    // goes last.
    KLPMProcessor processor;
    zephel::Typefaces fonts;
    RoomKnob knob { &fonts, 4, 0, "Room", zephel::palette().accent, { 168.0f, 318.0f }, 150.0f };
    juce::SliderParameterAttachment attachment { parameterOf(processor, ParameterIds::room), knob, nullptr };
    GestureCounter gestures { parameterOf(processor, ParameterIds::room) };
};
} // namespace

TEST(KnobSetUp, IsARotaryDragKnobWithoutTextBoxThatStopsAtTheEnds)
{
    struct Case
    {
        int sizeType;
        int sensitivity;
    };
    for (const Case& c : { Case { 0, 260 }, Case { 1, 220 }, Case { 2, 160 } })
    {
        Knob knob(nullptr, 4, c.sizeType, "Tile", zephel::palette().accent);
        EXPECT_EQ(knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ(knob.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_FALSE(knob.getVelocityBasedMode());
        EXPECT_FALSE(knob.getVelocityModeIsSwappable());
        const auto rotary = knob.getRotaryParameters();
        // The angles are 1.25 pi and 2.75 pi, which gives a sweep of 1.5 pi or 270 degrees.
        EXPECT_FLOAT_EQ(rotary.startAngleRadians, 3.926991f);
        EXPECT_FLOAT_EQ(rotary.endAngleRadians, 8.63938f);
        EXPECT_TRUE(rotary.stopAtEnd);
        EXPECT_EQ(zephelkit::knobDragSensitivity(c.sizeType), c.sensitivity);
        EXPECT_EQ(knob.getName(), "Tile");
        EXPECT_EQ(knob.getTitle(), "Tile");
        EXPECT_TRUE(knob.getWantsKeyboardFocus());
        // Diameter 160 and a centre at the origin are what a bare Knob holds until someone assigns
        // them; the placement test relies on the same defaults.
        EXPECT_FLOAT_EQ(knob.diameter, 160.0f);
        EXPECT_EQ(knob.centre, juce::Point<float>());
        EXPECT_EQ(knob.knobFace.accent, juce::Colour(0xffff5fa8u));
        EXPECT_EQ(knob.knobFace.sizeType, c.sizeType);
    }
}

TEST(RoomKnobPlacement, BoundsAndLocalCentreFollowFromCentreAndDiameter)
{
    struct Case
    {
        const char* what;
        int sizeType;
        juce::Point<float> centre;
        float diameter;
        juce::Rectangle<int> bounds;
        juce::Point<float> localCentre;
    };
    // ROOM, traced: the left edge is 168 - 75 - 40 = 53 and the width 150 + 2 * 40 = 230, so the
    // local centre is 168 - 53 = 115. In the fractional case the vertical extent of 11.75 to 87.75
    // grows to 11 to 88, a height of 77. The local centre is measured from the rounded corner,
    // 50.25 - 11 = 39.25, so the disc stays where it was asked to be.
    const Case cases[] = {
        { "ROOM", 0, { 168, 318 }, 150, { 53, 215, 230, 224 }, { 115, 103 } },
        { "DOOR", 0, { 792, 318 }, 150, { 677, 215, 230, 224 }, { 115, 103 } },
        { "TILE", 1, { 792, 484 }, 56, { 724, 433, 136, 101 }, { 68, 51 } },
        { "MIX", 2, { 178, 572 }, 22, { 147, 545, 62, 55 }, { 31, 27 } },
        { "fractional edges are rounded outwards", 1, { 100.5f, 50.25f }, 31, { 45, 11, 111, 77 },
          { 55.5f, 39.25f } },
    };
    for (const auto& c : cases)
    {
        RoomKnob knob(nullptr, 4, c.sizeType, "Knob", zephel::palette().accent, c.centre, c.diameter);
        EXPECT_EQ(knob.getBounds(), c.bounds) << c.what;
        EXPECT_EQ(knob.centre, c.localCentre) << c.what;
        EXPECT_FLOAT_EQ(knob.diameter, c.diameter) << c.what;
        // RoomKnob has its own centre and diameter, which hide those of the base; the qualified
        // names below reach the base's pair. For the larger sizes both pairs must agree.
        if (c.sizeType == 2)
        {
            // The small knob is hit-tested and drawn from its own members; the base keeps its defaults.
            EXPECT_EQ(knob.Knob::centre, juce::Point<float>()) << c.what;
            EXPECT_FLOAT_EQ(knob.Knob::diameter, 160.0f) << c.what;
        }
        else
        {
            EXPECT_EQ(knob.Knob::centre, c.localCentre) << c.what;
            EXPECT_FLOAT_EQ(knob.Knob::diameter, c.diameter) << c.what;
        }
    }
}

TEST(KnobHitTest, OnlyTheDiscAndFourPixelsAroundItGrabTheKnob)
{
    Knob knob(nullptr, 4, 0, "Room", zephel::palette().accent);
    knob.centre = { 100.0f, 100.0f };
    knob.diameter = 150.0f; // reach 79
    // A centre on a half pixel gives distances such as 78.5 and 79.5, which fall on either side of
    // the reach of 79 and show that the distance is not rounded to whole pixels.
    Knob offset(nullptr, 4, 0, "Room", zephel::palette().accent);
    offset.centre = { 100.5f, 100.0f };
    offset.diameter = 150.0f;

    RoomKnob mix(nullptr, 4, 2, "Mix", zephel::palette().accent, { 178, 572 }, 22); // centre (31, 27), reach 15

    struct Case
    {
        const char* what;
        // Held as a Component, so hitTest is dispatched to the actual type and both classes fit in
        // one table.
        juce::Component* knob;
        int x, y;
        bool hits;
    };
    // The limit itself still hits: 179 - 100 = 79. The diagonal miss at (157, 157) is only 56.5
    // and 57 away along the axes, so a square test would accept it where the circle does not. For
    // the small knob, (0, 0) and the caption point lie within 84 of the base's default centre, so
    // a test against the base's members would wrongly hit them.
    const Case cases[] = {
        { "centre", &knob, 100, 100, true },
        { "exactly diameter / 2 + 4 away", &knob, 179, 100, true },
        { "diameter / 2 + 5 away", &knob, 20, 100, false },
        { "diameter / 2 + 4.5 away", &offset, 180, 100, false },
        { "diameter / 2 + 3.5 away", &offset, 179, 100, true },
        { "inside, on the diagonal", &offset, 155, 155, true },   // about 77.4
        { "outside, on the diagonal", &offset, 157, 157, false }, // about 80.3
        { "small knob: 15 to the right", &mix, 46, 27, true },
        { "small knob: 16 to the right", &mix, 47, 27, false },
        { "small knob: the base's default centre is not the disc", &mix, 0, 0, false },
        { "small knob: caption above the disc", &mix, 31, 5, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.knob->hitTest(c.x, c.y), c.hits) << c.what;
}

TEST(KnobDrag, MovesThePositionByRightPlusUpOverTheSensitivity)
{
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    struct Case
    {
        const char* what;
        int sizeType;
        double start;
        float right, up;
        int modifiers;
        double expected;
    };
    // Expected position = start + (right + up) / sensitivity, clamped to 0..1. Large: 130 / 260 =
    // 0.5. Medium: 110 / 220 = 0.5. Small: 80 / 160 = 0.5. In the modifier cases 26 / 260 and 16 /
    // 160 both add 0.1, a result that would depend on the speed of the mouse if velocity dragging
    // took over.
    const Case cases[] = {
        { "large: 130 up and 130 right from the minimum reach the maximum", 0, 0.0, 130, 130, 0, 1.0 },
        { "large: 130 right is half the sweep", 0, 0.0, 130, 0, 0, 0.5 },
        { "large: 65 down from the middle", 0, 0.5, 0, -65, 0, 0.25 },
        { "large: left and up cancel", 0, 0.3, -40, 40, 0, 0.3 },
        { "medium: 110 up is half the sweep", 1, 0.0, 0, 110, 0, 0.5 },
        { "small: 160 in all reach the maximum", 2, 0.0, 100, 60, 0, 1.0 },
        { "small: 80 is half the sweep", 2, 0.0, 80, 0, 0, 0.5 },
        { "past the maximum stops there", 0, 0.9, 200, 200, 0, 1.0 },
        { "past the minimum stops there", 1, 0.1, -300, 0, 0, 0.0 },
        { "Ctrl does not switch to velocity dragging", 0, 0.2, 26, 0, ctrl, 0.3 },
        { "Shift does not switch to velocity dragging", 0, 0.2, 26, 0, shift, 0.3 },
        { "Ctrl and Shift together change nothing either", 2, 0.2, 16, 0, ctrl | shift, 0.3 },
    };
    for (const auto& c : cases)
    {
        Knob knob(nullptr, 4, c.sizeType, "Knob", zephel::palette().accent);
        // With a range of 0 to 1 the value is the same number as the position along the sweep.
        knob.setRange(0.0, 1.0);
        knob.setBounds(0, 0, 230, 224);
        knob.setValue(c.start, juce::dontSendNotification);

        const juce::Point<float> down(100.0f, 100.0f);
        // Adds the keys under test to the left button, which stays held.
        const auto mods = leftButton.withFlags(c.modifiers);
        knob.mouseDown(mouseAt(knob, down, mods, down));
        // A drag in two moves ends where one straight move would.
        knob.mouseDrag(mouseAt(knob, down + juce::Point<float>(c.right / 2, -c.up / 2), mods, down));
        // Screen y grows downwards, so an upward move is subtracted. The offset is counted from
        // the press, not from the previous move, and therefore already includes the first half.
        knob.mouseDrag(mouseAt(knob, down + juce::Point<float>(c.right, -c.up), mods, down));
        knob.mouseUp(mouseAt(knob, down + juce::Point<float>(c.right, -c.up), mods, down));

        EXPECT_NEAR(knob.getValue(), c.expected, 1e-9) << c.what;
    }
}

TEST_F(BoundKnobTest, ADragIsOneGestureAndOneUndoStepHoldingTheStateBefore)
{
    // Has to be captured before the press, as this is the state the undo step is compared with.
    const auto before = processor.undoHistory.capture();
    const juce::Point<float> down(115.0f, 103.0f);

    knob.mouseDown(mouseAt(knob, down, leftButton, down));
    EXPECT_EQ(gestures.begun, 1);
    EXPECT_EQ(gestures.ended, 0);

    // The moves are 10, 20, 30, 40 and 50; the limit of 52 leaves room for float rounding and
    // still keeps 60 out.
    for (float dx = 10.0f; dx <= 52.0f; dx += 10.0f)
        knob.mouseDrag(mouseAt(knob, down + juce::Point<float>(dx, 0.0f), leftButton, down));
    EXPECT_EQ(gestures.ended, 0) << "the gesture lasts as long as the drag";
    // 50 pixels at sensitivity 260 add about 0.192 to the starting 0.4, giving about 0.592.
    EXPECT_NEAR(room(), 0.4 + 50.0 / 260.0, 1e-6);

    knob.mouseUp(mouseAt(knob, down + juce::Point<float>(50.0f, 0.0f), leftButton, down));
    EXPECT_EQ(gestures.begun, 1);
    EXPECT_EQ(gestures.ended, 1);
    // Stops the test here if the count is wrong, because back() on an empty stack is undefined.
    ASSERT_EQ(undoSteps(), 1u);
    EXPECT_EQ(processor.undoHistory.undoStack.back(), before);
}

TEST_F(BoundKnobTest, RightButtonGoesToTheCallbackAndMovesNothing)
{
    int calls = 0;
    knob.onRightClick = [&] { ++calls; };
    const float start = room();
    const juce::Point<float> down(115.0f, 103.0f);

    knob.mouseDown(mouseAt(knob, down, rightButton, down));
    // The callback runs on the press, before the button is released.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(knob.rightButtonDown);
    // As a left drag this would add 160 / 260, about 0.62, and push the value to its maximum, so
    // ignoring it is clearly visible.
    knob.mouseDrag(mouseAt(knob, down + juce::Point<float>(80.0f, -80.0f), rightButton, down));
    knob.mouseUp(mouseAt(knob, down + juce::Point<float>(80.0f, -80.0f), rightButton, down));
    EXPECT_FALSE(knob.rightButtonDown);
    EXPECT_FLOAT_EQ(room(), start);
    EXPECT_EQ(gestures.begun, 0);
    EXPECT_EQ(undoSteps(), 0u);

    // A second right click soon after is a double-click to the framework: it must not reset the value either.
    knob.setValue(0.9, juce::sendNotificationSync);
    // Counting starts afresh once 0.9 is in place, so that only the second right click can add to
    // it.
    gestures.begun = gestures.ended = 0;
    knob.mouseDown(mouseAt(knob, down, rightButton, down, 1000000, 2));
    knob.mouseUp(mouseAt(knob, down, rightButton, down, 1000000, 2));
    knob.mouseDoubleClick(mouseAt(knob, down, rightButton, down, 1000000, 2));

    // One call for each press: the double-click event that follows the second release adds none.
    EXPECT_EQ(calls, 2);
    // 0.9 is well away from the default of 0.4, so a reset would show.
    EXPECT_FLOAT_EQ(room(), 0.9f);
    EXPECT_EQ(gestures.begun, 0);
}

TEST_F(BoundKnobTest, RightClickWithoutCallbackDoesNothing)
{
    const float start = room();
    const juce::Point<float> down(115.0f, 103.0f);
    // onRightClick stays unset here. The right button must still be swallowed instead of starting
    // a drag, which at 100 pixels up would add about 0.38.
    knob.mouseDown(mouseAt(knob, down, rightButton, down));
    knob.mouseDrag(mouseAt(knob, down + juce::Point<float>(0.0f, -100.0f), rightButton, down));
    knob.mouseUp(mouseAt(knob, down + juce::Point<float>(0.0f, -100.0f), rightButton, down));
    EXPECT_FLOAT_EQ(room(), start);
    EXPECT_EQ(gestures.begun, 0);
    EXPECT_EQ(undoSteps(), 0u);
}

TEST_F(BoundKnobTest, DoubleClickAndAltClickReturnToTheDefaultInOneGesture)
{
    const juce::Point<float> at(115.0f, 103.0f);
    struct Case
    {
        const char* what;
        bool doubleClick;
    };
    for (const Case& c : { Case { "double-click", true }, Case { "Alt-click", false } })
    {
        // Moves the value away from the default so that the return can be seen. The counters are
        // zeroed afterwards, because setting the parameter must not count towards the gestures of
        // the click.
        setPlain(processor, ParameterIds::room, 0.85f);
        gestures.begun = gestures.ended = 0;
        if (c.doubleClick)
        {
            // Same order as in the framework: press and release carry a click count of 2, and the
            // double-click event follows the release.
            knob.mouseDown(mouseAt(knob, at, leftButton, at, 1000000, 2));
            knob.mouseUp(mouseAt(knob, at, leftButton, at, 1000000, 2));
            knob.mouseDoubleClick(mouseAt(knob, at, leftButton, at, 1000000, 2));
        }
        else
        {
            // Works through the single-click modifier that the fixture's constructor set; no
            // double-click event is needed.
            const auto altLeft = leftButton.withFlags(juce::ModifierKeys::altModifier);
            knob.mouseDown(mouseAt(knob, at, altLeft, at));
            knob.mouseUp(mouseAt(knob, at, altLeft, at));
        }
        EXPECT_FLOAT_EQ(room(), 0.4f) << c.what;
        // Equal counts alone would also hold at 0 and 0, so the next line asks for at least one
        // gesture.
        EXPECT_EQ(gestures.begun, gestures.ended) << c.what;
        EXPECT_GE(gestures.begun, 1) << c.what;
    }
}

TEST_F(BoundKnobTest, WheelRunsMakeOneUndoStepEach)
{
    struct Case
    {
        const char* what;
        std::vector<double> times; // milliseconds of each wheel event
        bool withHistory;
        size_t steps;
    };
    // Twenty events span 19 * 300 = 5700 ms, far more than the limit of a gap, to show that the
    // length of a run is not bounded by it.
    std::vector<double> twentyAt300;
    for (int i = 0; i < 20; ++i)
        twentyAt300.push_back(5000.0 + 300.0 * i);

    // An event joins the run if it comes less than 650 ms after the previous one; at exactly 650 a
    // new run starts. The series 5000 to 6800 has gaps of 600 and stays one run although it lasts
    // 1800 ms. An event at time 0 must make a step too, so the initial lastWheelTime may not look
    // like a recent event.
    const std::vector<Case> cases = {
        { "649 ms apart: one run", { 5000, 5649 }, true, 1 },
        { "650 ms apart: two runs", { 5000, 5650 }, true, 2 },
        { "twenty events 300 ms apart over 5.7 s: one run", twentyAt300, true, 1 },
        { "the gap counts from the previous event, not from the first", { 5000, 5600, 6200, 6800 }, true, 1 },
        { "a pause ends the run and the next event starts a new one", { 5000, 5100, 6000, 6100 }, true, 2 },
        { "the first event after creation is never inside a run", { 0 }, true, 1 },
        { "without an undo history every step is its own undo step", { 5000, 5100, 5200 }, false, 3 },
    };
    for (const auto& c : cases)
    {
        // A new knob for each case, so no lastWheelTime carries over. It is bound to door, which
        // keeps the fixture's own knob on room out of the way.
        RoomKnob wheelKnob(&fonts, 4, 0, "Room", zephel::palette().accent, { 168.0f, 318.0f }, 150.0f);
        juce::SliderParameterAttachment wheelAttachment(parameterOf(processor, ParameterIds::door), wheelKnob,
                                                        nullptr);
        // Null only takes the history away from the knob. The processor still records, which is
        // why three events without joining leave three steps.
        wheelKnob.undoHistory = c.withHistory ? &processor.undoHistory : nullptr;
        setPlain(processor, ParameterIds::door, 0.3f);
        // Cleared after the value is set, so that the stack holds nothing but the steps of the
        // wheel events.
        processor.undoHistory.clear();

        const juce::MouseWheelDetails up { 0.0f, 0.05f, false, false, false };
        const juce::Point<float> at(115.0f, 103.0f);
        for (size_t i = 0; i < c.times.size(); ++i)
        {
            // The event times differ by 1 ms because JUCE's Slider skips a wheel event with the
            // same time as the one before. Runs are judged by the separate time argument, not by
            // these stamps.
            const auto event = mouseAt(wheelKnob, at, juce::ModifierKeys(), at,
                                       2000000 + static_cast<juce::int64>(i));
            wheelKnob.mouseWheelMoveAt(event, up, c.times[i]);
        }

        // The bound grows with the number of events, 0.315 for three and 0.4 for twenty, so a
        // joined run still has to move the value and not merely save undo steps.
        EXPECT_GT(plainValue(processor, ParameterIds::door), 0.3f + 0.005f * (float) c.times.size()) << c.what;
        EXPECT_EQ(processor.undoHistory.undoStack.size(), c.steps) << c.what;
        // The count has to be balanced again by the time the last call returns, whether or not a
        // history was attached.
        EXPECT_EQ(processor.undoHistory.suppressCount.load(), 0) << c.what;
        // The next gap is measured from this time, so it must follow the latest event also inside
        // a run.
        EXPECT_DOUBLE_EQ(wheelKnob.lastWheelTime, c.times.back()) << c.what;
    }
}

TEST_F(BoundKnobTest, UndoAfterAWheelRunReturnsToTheStateBeforeIt)
{
    const juce::MouseWheelDetails down { 0.0f, -0.1f, false, false, false };
    const juce::Point<float> at(115.0f, 103.0f);
    const float before = room();
    // Events 100 ms apart make a single run, so one undo has to take back all five.
    for (int i = 0; i < 5; ++i)
        knob.mouseWheelMoveAt(mouseAt(knob, at, juce::ModifierKeys(), at, 3000000 + i), down, 9000.0 + 100.0 * i);
    // Without a real move the comparison after the undo would hold trivially, so the test ends
    // here in that case.
    ASSERT_LT(room(), before - 0.05f);

    processor.undoHistory.undo();
    EXPECT_FLOAT_EQ(room(), before);
    // Nothing left to undo shows that the run put just one step on the stack.
    EXPECT_FALSE(processor.undoHistory.canUndo());
}

TEST_F(BoundKnobTest, ArrowKeyStepsAreGesturesAndAQuickRunIsOneUndoStep)
{
    using Key = juce::KeyPress;
    struct Press
    {
        Key key;
        double ms; // time of the press
    };
    struct Case
    {
        const char* what;
        float start;
        std::vector<Press> presses;
        int gestures;  // begun and ended
        size_t steps;  // undo steps
        float expected; // plain value afterwards, 0..1
    };
    const Key up(Key::upKey), down(Key::downKey), left(Key::leftKey), right(Key::rightKey);
    const Key ctrlUp(Key::upKey, juce::ModifierKeys::ctrlModifier, 0);
    // A press moves the value by 0.01. In the second case two steps up and three down end at 0.49.
    // Gestures are counted per press that moves the value, undo steps per run, with the same 650
    // ms limit as the wheel. In the case starting with an idle press at 1.0, the press at 5100
    // comes only 100 ms later but must still record its own step; had the idle one opened a run,
    // there would be none.
    const std::vector<Case> cases = {
        { "one press: one gesture, one undo step", 0.5f, { { up, 5000 } }, 1, 1, 0.51f },
        { "up, right, down and left each step once", 0.5f,
          { { up, 5000 }, { right, 5100 }, { down, 5200 }, { down, 5300 }, { left, 5400 } }, 5, 1, 0.49f },
        { "649 ms apart: one run", 0.5f, { { up, 5000 }, { up, 5649 } }, 2, 1, 0.52f },
        { "650 ms apart: two runs", 0.5f, { { up, 5000 }, { up, 5650 } }, 2, 2, 0.52f },
        { "the gap counts from the previous press", 0.5f,
          { { up, 5000 }, { up, 5600 }, { up, 6200 }, { up, 6800 } }, 4, 1, 0.54f },
        { "at the end of the range a press moves nothing and begins nothing", 1.0f, { { up, 5000 } }, 0, 0, 1.0f },
        { "a press that moves nothing starts no run", 1.0f, { { up, 5000 }, { down, 5100 } }, 1, 1, 0.99f },
        { "with a modifier the key is not the knob's", 0.5f, { { ctrlUp, 5000 } }, 0, 0, 0.5f },
    };
    for (const auto& c : cases)
    {
        // Built anew for each case, so the time of the last press in one case cannot join the
        // first press of the next.
        RoomKnob keyKnob(&fonts, 4, 0, "Door", zephel::palette().accent, { 792.0f, 318.0f }, 150.0f);
        juce::SliderParameterAttachment keyAttachment(parameterOf(processor, ParameterIds::door), keyKnob, nullptr);
        keyKnob.undoHistory = &processor.undoHistory;
        setPlain(processor, ParameterIds::door, c.start);
        processor.undoHistory.clear();
        // Attached after the start value is set, so it sees only the gestures of the key presses.
        GestureCounter doorGestures(parameterOf(processor, ParameterIds::door));
        HostProbe host(processor);
        // Taken after the start value is in place and before the first press: the state that the
        // oldest undo step has to hold.
        const auto before = processor.undoHistory.capture();

        // The return value tells whether the key was used. A press at the end of the range still
        // returns true although nothing moves; only a key with a modifier is passed on.
        for (const auto& press : c.presses)
            EXPECT_EQ(keyKnob.keyPressedAt(press.key, press.ms), !press.key.getModifiers().isAnyModifierKeyDown())
                << c.what;

        EXPECT_NEAR(plainValue(processor, ParameterIds::door), c.expected, 1.0e-5f) << c.what;
        EXPECT_EQ(doorGestures.begun, c.gestures) << c.what;
        EXPECT_EQ(doorGestures.ended, c.gestures) << c.what;
        EXPECT_EQ(host.totalGestures(), c.gestures) << c.what;
        EXPECT_EQ(processor.undoHistory.undoStack.size(), c.steps) << c.what;
        EXPECT_EQ(processor.undoHistory.suppressCount.load(), 0) << c.what;
        // front() needs a non-empty stack. It is the oldest step, so it holds the state before the
        // first press even when two runs left two steps.
        if (c.steps > 0)
        {
            EXPECT_EQ(processor.undoHistory.undoStack.front(), before) << c.what;
        }
    }
}

TEST(KnobReadOuts, FormattersWinOverStoredTexts)
{
    struct Case
    {
        const char* what;
        bool withFormatters;
        juce::String valueText, detailText;
        juce::String value, detail;
    };
    const Case cases[] = {
        { "formatters set", true, "stored", "stored detail", "0.25 SEC", "x0.25" },
        { "no formatters: the stored texts", false, "12 %", "soft", "12 %", "soft" },
        { "no formatters and nothing stored", false, "", "", "", "" },
    };
    for (const auto& c : cases)
    {
        Knob knob(nullptr, 4, 0, "Room", zephel::palette().accent);
        knob.setRange(0.0, 1.0);
        knob.setValue(0.25, juce::dontSendNotification);
        // Stored texts are set in the formatter case too, so that case shows which of the two
        // sources is preferred.
        knob.valueText = c.valueText;
        knob.detailText = c.detailText;
        knob.minCaption = "small";
        knob.maxCaption = "LARGE";
        if (c.withFormatters)
        {
            knob.formatValue = [](double v) { return juce::String(v, 2) + " SEC"; };
            knob.formatDetail = [](double v) { return "x" + juce::String(v, 2); };
        }
        // Texts come back here in the case they were given; upper case appears only in the layout
        // below.
        const auto texts = knob.currentTexts();
        EXPECT_EQ(texts.caption, "Room") << c.what;
        EXPECT_EQ(texts.value, c.value) << c.what;
        EXPECT_EQ(texts.detail, c.detail) << c.what;
        EXPECT_EQ(texts.minCaption, "small") << c.what;
        EXPECT_EQ(texts.maxCaption, "LARGE") << c.what;

        // What is drawn: upper case, empty texts left out.
        juce::StringArray drawn;
        for (const auto& item : knob.layoutText().texts)
            drawn.add(item.text);
        // The comparison depends on order: caption, value, detail, then the two end captions. "12
        // %" with "soft" gives ROOM, 12, %, SOFT, SMALL, LARGE, and with nothing stored only ROOM,
        // SMALL and LARGE remain.
        juce::StringArray expected { "ROOM" };
        if (c.value.isNotEmpty())
        {
            // A value is drawn in two pieces split at its first space, so "0.25 SEC" becomes
            // "0.25" and "SEC". Without a space this yields the whole text, and no second piece is
            // added.
            expected.add(c.value.upToFirstOccurrenceOf(" ", false, false).toUpperCase());
            if (c.value.containsChar(' '))
                expected.add(c.value.fromFirstOccurrenceOf(" ", false, false).toUpperCase());
        }
        if (c.detail.isNotEmpty())
            expected.add(c.detail.toUpperCase());
        expected.addArray({ "SMALL", "LARGE" });
        EXPECT_EQ(drawn, expected) << c.what;
    }
}

TEST(KnobReadOuts, SmallKnobAlwaysHasCaptionAndValueLines)
{
    const auto& colours = zephel::palette();
    struct Case
    {
        const char* what;
        bool withFormatter;
        bool enabled;
        juce::String value;
        juce::Colour captionColour;
    };
    const Case cases[] = {
        { "formatted", true, true, "25 %", colours.text },
        { "no formatter: an empty value line, even with a stored text", false, true, "", colours.text },
        { "disabled caption is dimmed", true, false, "25 %", colours.textDim },
    };
    for (const auto& c : cases)
    {
        RoomKnob mix(nullptr, 4, 2, "Mix", colours.accent, { 178, 572 }, 22); // local centre (31, 27)
        mix.setRange(0.0, 1.0);
        mix.setValue(0.25, juce::dontSendNotification);
        // Set in all cases to show that the small layout does not fall back on the stored text,
        // unlike currentTexts on the large knob.
        mix.valueText = "stored";
        mix.setEnabled(c.enabled);
        if (c.withFormatter)
            mix.formatValue = [](double v) { return juce::String(juce::roundToInt(v * 100)) + " %"; };

        const auto list = mix.layoutText();
        // The value line is present even when its text is empty, so the caption and value keep
        // fixed places in the list. A different size ends the test before the indexing below.
        ASSERT_EQ(list.texts.size(), 2u) << c.what;
        const auto& caption = list.texts[0];
        const auto& value = list.texts[1];
        EXPECT_EQ(caption.text, "MIX") << c.what;
        // 80 wide around the local centre: 31 - 40 = -9, which reaches 9 pixels beyond either side
        // of the 62 pixel wide component. The area ends at y = 15, one pixel above the disc, whose
        // top is at 27 - 11 = 16.
        EXPECT_EQ(caption.area, juce::Rectangle<float>(-9.0f, 1.0f, 80.0f, 14.0f)) << c.what;
        EXPECT_FLOAT_EQ(caption.font.getHeight(), 11.0f) << c.what;
        EXPECT_FLOAT_EQ(caption.font.getExtraKerningFactor(), 0.16f) << c.what;
        EXPECT_EQ(caption.colour, c.captionColour) << c.what;
        EXPECT_FALSE(caption.halo) << c.what;
        EXPECT_EQ(value.text, c.value) << c.what;
        // Starts 3 pixels below the disc, whose bottom is at 27 + 11 = 38.
        EXPECT_EQ(value.area, juce::Rectangle<float>(-9.0f, 41.0f, 80.0f, 13.0f)) << c.what;
        EXPECT_FLOAT_EQ(value.font.getHeight(), 10.0f) << c.what;
        EXPECT_FLOAT_EQ(value.font.getExtraKerningFactor(), 0.1f) << c.what;
        // The value line uses the dim colour in enabled and disabled knobs alike; only the caption
        // changes.
        EXPECT_EQ(value.colour, colours.textDim) << c.what;
        EXPECT_FALSE(value.halo) << c.what;
    }
}

TEST(KnobState, DisabledAndLearningComeFromTheComponent)
{
    RoomKnob knob(nullptr, 4, 1, "Tile", zephel::palette().accent, { 792, 484 }, 56);
    auto state = knob.knobState();
    EXPECT_FALSE(state.disabled);
    EXPECT_FALSE(state.learning);
    EXPECT_FALSE(state.hover);
    EXPECT_FALSE(state.pressed);

    knob.setEnabled(false);
    knob.learnHighlight = true;
    // The state is held by value, so it has to be fetched again to reflect the two changes.
    state = knob.knobState();
    EXPECT_TRUE(state.disabled);
    EXPECT_TRUE(state.learning);
}
