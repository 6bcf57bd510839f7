#include "editor/ZephelEditor.h"
#include "engine/Parameters.h"

#include "support/DesktopWindow.h"
#include "support/ProcessorProbe.h"
#include "support/ScopedConfigHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// The editor in a real window on the desktop (an X display with a window manager): focus, keys, minimising and
// restoring, as a user meets them. tools/with-desktop.sh provides the desktop; without one these tests skip.

using tilvane::test::DesktopWindow;

namespace
{
class EditorDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TILVANE_NEEDS_DESKTOP();
        editor.reset(dynamic_cast<ZephelEditor*>(processor.createEditor()));
        ASSERT_NE(editor, nullptr);
        window = std::make_unique<DesktopWindow>(*editor);
        ASSERT_TRUE(window->waitUntilShownWithFocus()) << "the window manager never showed the window";
    }

    void TearDown() override
    {
        window.reset();
        editor.reset();
    }

    float plain(const char* id) { return processor.parameters.getRawParameterValue(id)->load(); }

    // Puts the keyboard focus on a component the way a Tab key would, and waits until it keeps it (the window
    // manager's focus events may still be on their way, and the window takes the focus back when one arrives).
    bool focusOn(juce::Component& component)
    {
        int steady = 0;
        return DesktopWindow::pumpUntil(
            [&] {
                if (!component.hasKeyboardFocus(false))
                {
                    steady = 0;
                    component.grabKeyboardFocus();
                }
                return component.hasKeyboardFocus(false) && ++steady > 10;
            },
            5000);
    }

    // A peak that the refresh loop takes on its next tick.
    std::atomic<float>& outputPeak() { return processor.engine.meters.outputLeft; }

    tilvane::test::ScopedConfigHome sandbox;
    KLPMProcessor processor;
    std::unique_ptr<ZephelEditor> editor;
    std::unique_ptr<DesktopWindow> window;
};
} // namespace

TEST_F(EditorDesktop, ClickingWhatTakesNoFocusLeavesTheFocusWhereItWas)
{
    struct Target
    {
        const char* what;
        std::function<juce::Component&(ZephelEditor&)> control;
        juce::Point<float> logical; // where the click lands, in canvas units
    };
    const std::vector<Target> targets {
        { "Menu", [](ZephelEditor& e) -> juce::Component& { return e.menuKey; }, { 254, 20 } },
        { "Preset", [](ZephelEditor& e) -> juce::Component& { return e.presetField; }, { 412, 20 } },
        { "A", [](ZephelEditor& e) -> juce::Component& { return e.aKey; }, { 698, 20 } },
        { "Undo", [](ZephelEditor& e) -> juce::Component& { return e.undoKey; }, { 818, 20 } },
        { "Help", [](ZephelEditor& e) -> juce::Component& { return e.helpKey; }, { 922, 20 } },
        { "Engage", [](ZephelEditor& e) -> juce::Component& { return e.engageKey; }, { 916, 572 } },
        { "the bare photo", [](ZephelEditor& e) -> juce::Component& { return e.content; }, { 480, 300 } },
        { "a meter", [](ZephelEditor& e) -> juce::Component& { return e.content; }, { 80, 572 } },
    };

    // Only where the focus goes is looked at here: the keys do nothing when clicked.
    for (auto* key : { &editor->menuKey, &editor->saveKey, &editor->previousKey, &editor->nextKey, &editor->aKey,
                       &editor->bKey, &editor->copyKey, &editor->undoKey, &editor->redoKey, &editor->settingsKey,
                       &editor->helpKey })
        key->onClick = nullptr;
    editor->presetField.onClick = nullptr;
    editor->engageKey.onClick = nullptr;

    struct Start
    {
        const char* what;
        std::function<juce::Component&(ZephelEditor&)> focused;
    };
    const std::vector<Start> starts {
        { "the editor", [](ZephelEditor& e) -> juce::Component& { return e; } },
        { "the DOOR knob", [](ZephelEditor& e) -> juce::Component& { return *e.doorKnob; } },
    };

    for (const auto& start : starts)
        for (const auto& target : targets)
        {
            auto& focused = start.focused(*editor);
            ASSERT_TRUE(focusOn(focused)) << start.what;
            auto& control = target.control(*editor);
            ASSERT_EQ(editor->getComponentAt(editor->getLocalPoint(&editor->content, target.logical).roundToInt()),
                      &control)
                << target.what;

            window->click(editor->content, target.logical);
            DesktopWindow::pump(50);
            EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), &focused)
                << "a click on " << target.what << " moved the focus away from " << start.what;
            EXPECT_FALSE(editor->roomKnob->hasKeyboardFocus(false)) << target.what << " from " << start.what;

            // So an arrow key afterwards never turns ROOM.
            const float room = plain(ParameterIds::room);
            window->press(juce::KeyPress(juce::KeyPress::upKey));
            EXPECT_FLOAT_EQ(plain(ParameterIds::room), room) << target.what << " from " << start.what;
        }
}

TEST_F(EditorDesktop, ArrowKeysOnAKnobAreGesturesAndOneUndoStepPerRun)
{
    HostProbe host(processor);
    ASSERT_TRUE(focusOn(*editor->doorKnob));
    const float before = plain(ParameterIds::door);
    const int door = indexOf(processor, ParameterIds::door);

    // A quick run of presses: each one a gesture the host sees, all of them one undo step.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(window->press(juce::KeyPress(juce::KeyPress::upKey))) << i;
    EXPECT_GT(plain(ParameterIds::door), before + 0.03f);
    EXPECT_EQ(host.gestures[door], 4);
    EXPECT_EQ(host.totalGestures(), 4);
    EXPECT_EQ(processor.undoHistory.undoStack.size(), 1u);
    EXPECT_EQ(processor.undoHistory.suppressCount.load(), 0);

    // The Undo key shows it at the next tick, and Ctrl+Z (which the knob passes on) takes the run back.
    ASSERT_TRUE(DesktopWindow::pumpUntil([&] { return editor->undoKey.isEnabled(); }, 2000));
    EXPECT_TRUE(window->press(juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FLOAT_EQ(plain(ParameterIds::door), before);
}

TEST_F(EditorDesktop, RefreshLoopStopsWhileMinimisedAndRunsAgainAfterRestoring)
{
    ASSERT_TRUE(DesktopWindow::pumpUntil([&] { return editor->isTimerRunning(); }, 2000));
    outputPeak().store(0.5f);
    ASSERT_TRUE(DesktopWindow::pumpUntil([&] { return outputPeak().load() == 0.0f; }, 2000)) << "no tick ran";

    // Quiet from now on, so a running loop would turn idle within about a second.
    window->setMinimised(true);
    ASSERT_TRUE(DesktopWindow::pumpUntil([&] { return window->isMinimised() && !editor->isShowing(); }, 5000))
        << "the window manager did not minimise the window";
    DesktopWindow::pump(200);
    EXPECT_FALSE(editor->isTimerRunning()) << "the loop goes on while the window is minimised";

    const double lastTick = editor->lastTickMs;
    DesktopWindow::pump(1500);
    EXPECT_EQ(editor->lastTickMs, lastTick) << "a tick ran while the window was minimised";
    outputPeak().store(0.25f);
    DesktopWindow::pump(300);
    EXPECT_EQ(outputPeak().load(), 0.25f) << "peaks wait for the window to show again";

    window->setMinimised(false);
    ASSERT_TRUE(DesktopWindow::pumpUntil([&] { return !window->isMinimised() && editor->isShowing(); }, 5000));
    EXPECT_TRUE(DesktopWindow::pumpUntil([&] { return outputPeak().load() == 0.0f; }, 2000))
        << "the loop did not start again after the restore";
    EXPECT_EQ(editor->currentRefreshRate(), 30);
    EXPECT_GT(editor->lastTickMs, lastTick);
}

TEST_F(EditorDesktop, AHostScaleChoosesTheTickRateAtOnce)
{
    ASSERT_TRUE(DesktopWindow::pumpUntil([&] { return editor->isTimerRunning(); }, 2000));
    ASSERT_EQ(editor->getWidth(), 960);
    outputPeak().store(0.5f); // not idle
    DesktopWindow::pump(100);
    ASSERT_EQ(editor->currentRefreshRate(), 30);

    struct Step
    {
        float hostScale;
        int rate;
    };
    for (const Step step : { Step { 2.0f, 15 }, Step { 1.5f, 30 }, Step { 1.75f, 15 }, Step { 1.0f, 30 } })
    {
        editor->setScaleFactor(step.hostScale);
        EXPECT_EQ(editor->currentRefreshRate(), step.rate) << step.hostScale; // no resize, no tick in between
    }
}
