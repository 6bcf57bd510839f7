/*
 * Exercises the editor's refresh loop by storing peaks in the engine's meters and calling tick
 * with made-up timestamps, so seconds of decay are tested without waiting. A tick takes the peaks,
 * updates the holds that decay over time, and derives fog, glow, logo frames and the idle state
 * from them. Holds and the last timestamp carry over between ticks, so the order of stores and
 * ticks matters within a test. Tests of the timer rate need the harness in its showing mode; the
 * others mostly drive a hidden editor.
 */
#include "editor/ZephelEditor.h"
#include "engine/Parameters.h"

#include "support/AudioThreadGuard.h"
#include "support/EditorHarness.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using tilvane::test::EditorHarness;

namespace
{
constexpr double tickMs = 1000.0 / 30.0;

float dbToGain(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// Ticks at 30 a second from the given start until the condition holds; the seconds from the first tick, or -1.
double secondsUntil(ZephelEditor& editor, double startMs, const std::function<void()>& beforeEachTick,
                    const std::function<bool()>& condition, double limitSeconds = 6.0)
{
    // Simulated time only: t is both the offset added to the start and the result, so the limit
    // costs no real waiting.
    for (double t = 0.0; t <= limitSeconds; t += tickMs / 1000.0)
    {
        // Must come before the tick, because the tick takes the stored peaks and resets them to
        // zero.
        beforeEachTick();
        editor.tick(startMs + t * 1000.0);
        if (condition())
            return t;
    }
    // Negative because 0.0 is a valid result, meaning that the condition held at the first tick.
    return -1.0;
}
} // namespace

TEST(EditorRefresh, RateFollowsIdlenessAndPhysicalPixelsPerUnit)
{
    struct Case
    {
        bool idle;
        double physical;
        int rate;
    };
    // Idle wins over the pixel density. Otherwise 1.5 is the last value that still gets 30, and
    // 1.5001 already drops to 15.
    const std::vector<Case> cases {
        { false, 1.0, 30 },  { false, 1.5, 30 },    { false, 1.5625, 15 }, { false, 2.0, 15 },
        { false, 0.75, 30 }, { false, 1.5001, 15 }, { true, 1.0, 4 },      { true, 3.0, 4 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZephelEditor::refreshRateFor(c.idle, c.physical), c.rate) << c.idle << " " << c.physical;
}

TEST(EditorRefresh, TimerRunsAtTheChosenRateOnlyWhileTheWindowShows)
{
    // Headless, an editor made by the host's call is never showing: no timer.
    {
        EditorHarness harness;
        EXPECT_FALSE(harness.editor->isTimerRunning());
        EXPECT_EQ(harness.editor->currentRefreshRate(), 0);
    }

    struct Case
    {
        double displayFactor;
        int width;
        int rate;
    };
    // The rows follow displayFactor * width / 960 with the same limit of 1.5: 1.25 * 1200 / 960 =
    // 1.5625 gives 15, while 2.0 * 720 / 960 = 1.5 keeps 30.
    const std::vector<Case> cases {
        { 1.0, 960, 30 },  { 1.5, 960, 30 },  { 1.25, 1200, 15 }, { 2.0, 960, 15 },
        { 1.0, 1440, 30 }, { 1.0, 1441, 15 }, { 1.0, 720, 30 },   { 2.0, 720, 30 },
    };
    EditorHarness harness(true);
    auto& editor = *harness.showingEditor();
    for (const auto& c : cases)
    {
        editor.displayFactor = c.displayFactor;
        // JUCE does not report a resize when the size is unchanged, so a row that expects a
        // different rate from the row before it also needs a different width.
        editor.setSize(c.width, c.width * 10 / 16); // resizing chooses the rate again
        EXPECT_EQ(editor.currentRefreshRate(), c.rate) << c.displayFactor << " x " << c.width;
        // Timer intervals are whole milliseconds, so the integer division is intended: 33 for 30 a
        // second and 66 for 15.
        EXPECT_EQ(editor.getTimerInterval(), 1000 / c.rate);
    }

    // Hiding and showing go through different callbacks here, and either one has to look at the
    // showing state again. The rate returns to 30 because the last row left the editor at 720 wide
    // with a factor of 2.0.
    editor.showing = false;
    editor.visibilityChanged();
    EXPECT_FALSE(editor.isTimerRunning());
    editor.showing = true;
    editor.parentHierarchyChanged();
    EXPECT_EQ(editor.currentRefreshRate(), 30);
}

TEST(EditorRefresh, QuietOutputMakesTheLoopIdleAfterTheHoldsHaveFallen)
{
    struct Case
    {
        const char* what;
        float outputPeak, wetPeak; // at the first tick only
        // The window allows for the tick grid. An output hold that crosses the threshold at 2.42 s
        // is first seen at tick 73, or 2.433 s, and a wet hold crossing at 2.82 s at tick 85, or
        // 2.833 s. With both peaks the slower wet hold decides. The quiet rows show that about one
        // second of quiet is needed even when no hold stands in the way.
        double fromSeconds, toSeconds;
    };
    // The output hold falls below 3.16e-4 after about 2.42 s, the wet hold after about 2.82 s.
    const std::vector<Case> cases {
        { "full-scale output", 1.0f, 0.0f, 2.40, 2.47 },
        { "full-scale wet", 0.0f, 1.0f, 2.80, 2.87 },
        { "both", 1.0f, 1.0f, 2.80, 2.87 },
        { "a peak at the threshold counts as quiet", 3.16e-4f, 0.0f, 0.99, 1.04 },
        { "silence", 0.0f, 0.0f, 0.99, 1.04 },
    };

    for (const auto& c : cases)
    {
        EditorHarness harness(true);
        auto& editor = *harness.showingEditor();
        auto& meters = harness.processor.engine.meters;
        ASSERT_EQ(editor.currentRefreshRate(), 30);

        // The peaks are stored once only. Later ticks then read zero, and the holds are left to
        // decay.
        bool first = true;
        const double seconds = secondsUntil(
            editor, 1000.0,
            [&] {
                if (first)
                {
                    meters.outputRight.store(c.outputPeak);
                    meters.wet.store(c.wetPeak);
                    first = false;
                }
            },
            [&] { return editor.idle; });
        // Also catches a timeout, since -1 is below every lower limit in the table.
        EXPECT_GE(seconds, c.fromSeconds) << c.what;
        EXPECT_LE(seconds, c.toSeconds) << c.what;
        EXPECT_EQ(editor.currentRefreshRate(), 4) << c.what;

        // One peak above the threshold ends the idle state at once, before the holds have decayed again.
        meters.outputLeft.store(3.2e-4f);
        // A quarter of a second later is when the next tick would come at the idle rate of 4 a
        // second.
        editor.tick(1000.0 + (seconds + 0.25) * 1000.0);
        EXPECT_FALSE(editor.idle) << c.what;
        EXPECT_EQ(editor.currentRefreshRate(), 30) << c.what;
    }
}

// Separates the peak test from the hold test. A peak of 3.16e-4 counts as quiet by itself, but
// storing it before every tick keeps the hold at that value, and the hold must be strictly below
// the threshold. At 3.15e-4 both conditions are met.
TEST(EditorRefresh, AHoldAtExactlyTheThresholdNeverAllowsIdle)
{
    struct Case
    {
        bool output; // else the wet peak
        float steadyPeak;
        bool becomesIdle;
    };
    const std::vector<Case> cases {
        { true, 3.16e-4f, false }, { true, 3.15e-4f, true }, { false, 3.16e-4f, false }, { false, 3.15e-4f, true },
    };
    for (const auto& c : cases)
    {
        EditorHarness harness(true);
        auto& editor = *harness.showingEditor();
        auto& meters = harness.processor.engine.meters;
        // Three seconds are enough, since a steady peak leaves no decay to wait for and idling
        // then takes about one second.
        const double seconds = secondsUntil(
            editor, 1000.0, [&] { (c.output ? meters.outputLeft : meters.wet).store(c.steadyPeak); },
            [&] { return editor.idle; }, 3.0);
        EXPECT_EQ(seconds >= 0.0, c.becomesIdle) << c.output << " " << c.steadyPeak;
    }
}

TEST(EditorRefresh, StepsAreClampedAndTheFirstTickUsesAThirtiethOfASecond)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    auto& meters = harness.processor.engine.meters;

    // First tick: the fog rises by dt / 0.5 of the way to its target, dt being 1/30 s.
    meters.wet.store(dbToGain(-8.0f));
    editor.tick(5000.0);
    EXPECT_NEAR(editor.fogLevel, (1.0f / 30.0f) / 0.5f, 1.0e-5f);

    // A stall of two seconds counts as 0.25 s.
    meters.outputLeft.store(1.0f);
    editor.tick(5000.0 + tickMs);
    ASSERT_FLOAT_EQ(editor.outputHold, 1.0f);
    // Read after the second tick, because that tick has already decayed the wet hold once.
    const float wetBefore = editor.wetHold;
    editor.tick(5000.0 + tickMs + 2000.0);
    // About 0.435. Without the clamp, two seconds would leave roughly 0.001. The wet hold has the
    // longer time constant, 0.35 s against 0.3 s.
    EXPECT_NEAR(editor.outputHold, std::exp(-0.25 / 0.3), 1.0e-6);
    EXPECT_NEAR(editor.wetHold, wetBefore * std::exp(-0.25 / 0.35), 1.0e-6);


    // A clock that goes backwards gives a step of 0: nothing decays.
    const float hold = editor.outputHold;
    editor.tick(1000.0);
    EXPECT_FLOAT_EQ(editor.outputHold, hold);
}

TEST(EditorRefresh, FogFallsFasterThanItRises)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    auto& meters = harness.processor.engine.meters;

    double t = 1000.0;
    // Each tick closes 1/15 of the remaining gap, so after 90 ticks about 0.2 % is left. The peak
    // is stored again every time because the tick consumes it. The loop leaves t one step past the
    // last tick, ready for the silent tick below.
    for (int i = 0; i < 90; ++i, t += tickMs)
    {
        meters.wet.store(dbToGain(-8.0f));
        editor.tick(t);
    }
    ASSERT_GT(editor.fogLevel, 0.95f);

    // Silence: the wet hold decays, the target drops below the level and the level follows at dt / 0.25.
    const float before = editor.fogLevel;
    // Predicts the hold as the coming tick will see it, since the target is computed from the hold
    // after its decay.
    const float holdAfter = editor.wetHold * static_cast<float>(std::exp(-(tickMs / 1000.0) / 0.35));
    // Maps -48 dB to 0 and -8 dB to 1. One step of decay costs about 0.83 dB, so the target here
    // is near 0.98.
    const float target = juce::jlimit(0.0f, 1.0f, (20.0f * std::log10(holdAfter) + 48.0f) / 40.0f);
    editor.tick(t);
    EXPECT_NEAR(editor.fogLevel, before + (1.0f / 30.0f / 0.25f) * (target - before), 1.0e-4f);

    // A step of 0.25 s or more while falling takes the level straight to its target.
    editor.tick(t + 2000.0);
    // Here the hold is read after the tick, so it already contains the clamped decay and needs no
    // prediction.
    const float stalledTarget = juce::jlimit(0.0f, 1.0f, (20.0f * std::log10(editor.wetHold) + 48.0f) / 40.0f);
    // Makes sure that the level was falling; the slower rising rate would not reach its target in
    // one step of 0.25 s.
    ASSERT_LT(stalledTarget, before);
    EXPECT_NEAR(editor.fogLevel, stalledTarget, 1.0e-5f);
}

TEST(EditorRefresh, OutputHoldDrivesGlowAndLogoFrames)
{
    struct Case
    {
        float outputDb; // -200: silence
        float glow;
        int glowFrame, logoFrame;
    };
    // The rows fit glow = (dB + 42) / 36, limited to 0 to 1, with 16 steps for the glow and 8 for
    // the logo. For -33 dB this gives 9 / 36 = 0.25, so frames 4 and 2.
    const std::vector<Case> cases {
        { -200.0f, 0.0f, 0, 0 }, { -50.0f, 0.0f, 0, 0 },  { -42.0f, 0.0f, 0, 0 }, { -24.0f, 0.5f, 8, 4 },
        { -6.0f, 1.0f, 16, 8 },  { 0.0f, 1.0f, 16, 8 },   { -33.0f, 0.25f, 4, 2 },
    };
    EditorHarness harness;
    auto& editor = *harness.editor;
    for (const auto& c : cases)
    {
        // Clears what the previous row left behind. Otherwise a quieter row after a louder one
        // would show the decaying hold instead of its own peak, and the shared timestamp of 1000.0
        // would give a step of 0.
        editor.outputHold = 0.0f;
        editor.lastTickMs = 0.0;
        // The marker for silence has to become an exact 0, as -200 dB converts to a small gain
        // that is not zero.
        harness.processor.engine.meters.outputLeft.store(c.outputDb < -150.0f ? 0.0f : dbToGain(c.outputDb));
        editor.tick(1000.0);
        EXPECT_NEAR(editor.glowView.level, c.glow, 1.0e-4f) << c.outputDb;
        EXPECT_EQ(editor.glowView.frame, c.glowFrame) << c.outputDb;
        EXPECT_NEAR(editor.logo.level, c.glow, 1.0e-4f) << c.outputDb;
        EXPECT_EQ(editor.logo.frame, c.logoFrame) << c.outputDb;
    }
}

TEST(EditorRefresh, EachTickTakesTheMeterPeaksOnce)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    auto& meters = harness.processor.engine.meters;
    // The left and right values differ, so a swapped channel shows up in the level checks.
    meters.inputLeft.store(0.5f);
    meters.inputRight.store(0.25f);
    meters.outputLeft.store(1.0f);
    meters.outputRight.store(0.125f);
    meters.wet.store(0.1f);

    editor.tick(1000.0);
    for (const auto* peak : { &meters.inputLeft, &meters.inputRight, &meters.outputLeft, &meters.outputRight,
                              &meters.wet })
        EXPECT_EQ(peak->load(), 0.0f);
    EXPECT_NEAR(editor.inMeter.getLevelDb(0), 20.0f * std::log10(0.5f), 1.0e-3f);
    EXPECT_NEAR(editor.inMeter.getLevelDb(1), 20.0f * std::log10(0.25f), 1.0e-3f);
    EXPECT_NEAR(editor.outMeter.getLevelDb(0), 0.0f, 1.0e-3f);
    EXPECT_NEAR(editor.outMeter.getLevelDb(1), 20.0f * std::log10(0.125f), 1.0e-3f);
    // The hold takes a higher peak in full at once; only its fall is gradual.
    EXPECT_FLOAT_EQ(editor.wetHold, 0.1f);
}

TEST(EditorRefresh, PeaksRaisedWhileHiddenArriveWithTheFirstTickAfterShowing)
{
    EditorHarness harness(true);
    auto& editor = *harness.showingEditor();
    auto& meters = harness.processor.engine.meters;

    editor.showing = false;
    editor.visibilityChanged();
    ASSERT_FALSE(editor.isTimerRunning());

    // The audio thread keeps raising the peak while the window is hidden.
    meters.outputLeft.store(0.7f);
    // Gives a timer that was still running the chance to tick, which would have reset the peak to
    // zero.
    EditorHarness::pump(120);
    EXPECT_FLOAT_EQ(meters.outputLeft.load(), 0.7f);

    editor.showing = true;
    editor.visibilityChanged();
    // The real timer drives this part, and a zero peak is the sign that its tick has taken the
    // value. More than one tick may have passed by then, hence the wide tolerance of 0.5 dB below.
    ASSERT_TRUE(EditorHarness::pumpUntil([&] { return meters.outputLeft.load() == 0.0f; }, 2000));
    EXPECT_NEAR(editor.outMeter.getLevelDb(0), 20.0f * std::log10(0.7f), 0.5f);
}

TEST(EditorRefresh, HostChangesReachTheControlsWithinOneTickWithoutGestures)
{
    struct Case
    {
        const char* what;
        std::function<void(EditorHarness&)> change;
        std::function<bool(ZephelEditor&)> shows;
    };
    // Host values are normalised to 0 to 1, so the three spaces lie at 0, 0.5 and 1, and 0.5
    // selects index 1.
    const std::vector<Case> cases {
        { "bypass on", [](EditorHarness& h) { h.parameter(ParameterIds::bypass).setValueNotifyingHost(1.0f); },
          [](ZephelEditor& e) { return !e.engageKey.lit; } },
        { "duck on", [](EditorHarness& h) { h.parameter(ParameterIds::duck).setValueNotifyingHost(1.0f); },
          [](ZephelEditor& e) { return e.duckKey.getToggleState(); } },
        { "space 2",
          [](EditorHarness& h) { h.parameter(ParameterIds::space).setValueNotifyingHost(1.0f); },
          [](ZephelEditor& e) { return e.spaceKeys->selectedIndex == 2 && e.roomArtwork.selected == 2; } },
        { "space 1",
          [](EditorHarness& h) { h.parameter(ParameterIds::space).setValueNotifyingHost(0.5f); },
          [](ZephelEditor& e) {
              // Changing the space must also move the fog to the new artwork's area, which is
              // rounded outwards to whole pixels.
              return e.spaceKeys->selectedIndex == 1 && e.roomArtwork.selected == 1
                     && e.fogView.getBounds() == e.roomArtwork.artworks[1].fog.bounds.getSmallestIntegerContainer();
          } },
        { "program", [](EditorHarness& h) { h.processor.setCurrentProgram(3); },
          [](ZephelEditor& e) {
              return e.presetField.presetText == e.processor.getProgramName(3) && e.presetField.kindText == "FACTORY";
          } },
        { "user preset", [](EditorHarness& h) { h.processor.userPresetName = "Late Night"; },
          [](ZephelEditor& e) { return e.presetField.presetText == "Late Night" && e.presetField.kindText == "USER"; } },
        { "compare slot B", [](EditorHarness& h) { h.processor.switchCompareSlot(1); },
          [](ZephelEditor& e) { return e.bKey.lit && !e.aKey.lit; } },
        { "an undo step elsewhere", [](EditorHarness& h) { h.turn(ParameterIds::tile, 0.1f); },
          [](ZephelEditor& e) { return e.undoKey.isEnabled() && !e.redoKey.isEnabled(); } },
    };

    for (const auto& c : cases)
    {
        EditorHarness harness;
        auto& editor = *harness.editor;
        // Settles the initial state first. The assertion after it proves that the row's condition
        // does not already hold, so a later success comes from the change.
        editor.tick(1000.0);
        ASSERT_FALSE(c.shows(editor)) << c.what;

        c.change(harness);
        // Attached after the change, and the undo size is read after it too, so the counts cover
        // only what the tick does.
        HostProbe probe(harness.processor);
        const auto undoSteps = harness.processor.undoHistory.undoStack.size();
        editor.tick(1000.0 + tickMs);
        EXPECT_TRUE(c.shows(editor)) << c.what;
        // A control that is updated from the host must not report back, or the host could record
        // the refresh as a user edit.
        EXPECT_EQ(probe.totalGestures(), 0) << c.what;
        EXPECT_EQ(probe.totalChanges(), 0) << c.what;
        EXPECT_EQ(harness.processor.undoHistory.undoStack.size(), undoSteps) << c.what;
    }
}

TEST(EditorRefresh, ParameterListenerOnlyRaisesTheFlag)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    editor.tick(1000.0);
    EXPECT_FALSE(editor.parametersChanged.load());

    // From another thread, as host automation may come.
    std::thread automation([&] { harness.parameter(ParameterIds::door).setValueNotifyingHost(0.3f); });
    // Joining first guarantees that the listener has run before the flag is read.
    automation.join();
    EXPECT_TRUE(editor.parametersChanged.load());
    editor.tick(1000.0 + tickMs);
    EXPECT_FALSE(editor.parametersChanged.load());
}

TEST(EditorRefresh, TheListenerNeitherAllocatesNorLocksOnTheAudioThread)
{
    // Without the hooks nothing would be counted, and the zero checks would pass without testing
    // anything.
    if (!audiothread::hooksAvailable())
        GTEST_SKIP() << "the allocation hooks are off in sanitizer builds";

    EditorHarness harness;
    auto& editor = *harness.editor;
    editor.tick(1000.0);
    ASSERT_FALSE(editor.parametersChanged.load());

    // A host that automates from its audio thread reaches the editor's listener there.
    std::thread audio([&] {
        // Runs on the new thread, so allocations made while starting that thread are discarded.
        audiothread::resetCounts();
        audiothread::Scope scope;
        // Calls the listener directly, which keeps the processor's own notification code out of
        // the counts. Indices run from 0 to 8 and values from 0 to 0.99.
        for (int i = 0; i < 1000; ++i)
            editor.parameterValueChanged(i % 9, static_cast<float>(i % 100) / 100.0f);
    });
    audio.join();
    const auto counted = audiothread::counts();
    EXPECT_EQ(counted.allocations, 0) << audiothread::firstEventTrace();
    EXPECT_EQ(counted.frees, 0) << audiothread::firstEventTrace();
    EXPECT_EQ(counted.locks, 0) << audiothread::firstEventTrace();
    EXPECT_TRUE(editor.parametersChanged.load());
}

TEST(EditorRefresh, LearnHighlightFollowsTheParameterBeingLearned)
{
    struct Case
    {
        const char* learning;
        bool room, door, tile, mix;
    };
    // "duck" has no knob among the four, so learning it must leave all of them unlit.
    const std::vector<Case> cases {
        { "", false, false, false, false },    { "room", true, false, false, false },
        { "door", false, true, false, false }, { "tile", false, false, true, false },
        { "mix", false, false, false, true },  { "duck", false, false, false, false },
    };
    EditorHarness harness;
    auto& editor = *harness.editor;
    double t = 1000.0;
    for (const auto& c : cases)
    {
        editor.learningParameterId = c.learning;
        editor.tick(t += tickMs);
        EXPECT_EQ(editor.roomKnob->learnHighlight, c.room) << c.learning;
        EXPECT_EQ(editor.doorKnob->learnHighlight, c.door) << c.learning;
        EXPECT_EQ(editor.tileKnob->learnHighlight, c.tile) << c.learning;
        EXPECT_EQ(editor.mixKnob->learnHighlight, c.mix) << c.learning;
    }

    // Escape while listening cancels the learn; the highlight goes at the next tick.
    auto& manager = harness.processor.midiLearn;
    editor.learningParameterId = "room";
    // The rows above only set the id. Escape also needs a learn in progress in the manager, so
    // that there is a state to return to idle.
    manager.startLearning();
    editor.tick(t += tickMs);
    ASSERT_TRUE(editor.roomKnob->learnHighlight);
    EXPECT_TRUE(editor.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(manager.getLearnState(), MidiLearnManager::LearnState::idle);
    EXPECT_TRUE(editor.learningParameterId.isEmpty());
    // The key handler clears the id but leaves the knob alone; the highlight is brought up to date
    // only by a tick.
    EXPECT_TRUE(editor.roomKnob->learnHighlight);
    editor.tick(t += tickMs);
    EXPECT_FALSE(editor.roomKnob->learnHighlight);
}

TEST(EditorRefresh, RedoIsDisabledAsSoonAsAParameterMovesAfterAnUndo)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    EXPECT_FALSE(editor.undoKey.isEnabled());
    EXPECT_FALSE(editor.redoKey.isEnabled());

    harness.turn(ParameterIds::room, 0.9f);
    // No tick follows before the check, so the button handler itself must refresh the state of the
    // redo key.
    editor.handleTopBarButton("Undo");
    EXPECT_TRUE(editor.redoKey.isEnabled());

    // Automation moves a parameter: no undo step yet, but the live state no longer matches.
    harness.parameter(ParameterIds::mix).setValueNotifyingHost(0.8f);
    // The automated change bypasses the button handler, so it is this tick that notices the
    // mismatch and withdraws the redo.
    editor.tick(1000.0);
    EXPECT_FALSE(editor.redoKey.isEnabled());
}
