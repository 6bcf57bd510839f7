/*
 * Drives a real processor through parameter gestures and checks what its undo history stores,
 * drops and puts back. Beginning a gesture pushes a snapshot of the parameter values and the
 * preset key. Undo and redo then apply snapshots through the parameters, so the host sees them as
 * gestures too, and each step moves the state it leaves onto the opposite stack. Recording depends
 * on the calling thread, so the tests make their edits on the thread that runs them, except where
 * another thread is the point. Expected numbers such as 0.35 for MIX or 0.4 for ROOM are the
 * values of a newly built processor.
 */
#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace
{
using klpm::UndoHistory;
using klpm::UndoSnapshot;

class UndoHistoryTest : public ::testing::Test
{
protected:
    KLPMProcessor processor;
    // Bound to a member of processor, so processor has to stay declared above it. GoogleTest
    // builds a new fixture for each test, so every test starts with empty stacks.
    UndoHistory& history = processor.undoHistory;
};
} // namespace

TEST(UndoSnapshot, Equality)
{
    // Snapshots compare with plain float equality, so a NaN in the values makes a snapshot unequal
    // even to an exact copy of itself.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        UndoSnapshot a, b;
        bool equal;
    };
    const Case cases[] = {
        { "same values and key", { { 0.1f, 0.2f }, "program:0" }, { { 0.1f, 0.2f }, "program:0" }, true },
        { "both empty", {}, {}, true },
        { "one value differs", { { 0.1f, 0.2f }, "program:0" }, { { 0.1f, 0.25f }, "program:0" }, false },
        { "different length", { { 0.1f }, "program:0" }, { { 0.1f, 0.2f }, "program:0" }, false },
        { "key differs in case", { { 0.1f }, "user:Wet" }, { { 0.1f }, "user:wet" }, false },
        { "NaN equals nothing, itself included", { { nan }, "k" }, { { nan }, "k" }, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
        // The inequality is checked beside the equality so that the two operators cannot drift
        // apart, NaN included.
        EXPECT_EQ(c.a != c.b, !c.equal) << c.what;
    }
    const UndoSnapshot withNan { { nan }, "k" };
    // Comparing an object with itself rules out a shortcut that treats the same address as equal.
    EXPECT_FALSE(withNan == withNan);
}

TEST_F(UndoHistoryTest, ListensToEveryParameterInListOrder)
{
    ASSERT_EQ(history.parameters.size(), ParameterIds::all.size());
    // Snapshots carry no parameter ids: a value belongs to a parameter only by its position. The
    // order must therefore match the id list, and pointer identity proves that it does.
    for (size_t i = 0; i < ParameterIds::all.size(); ++i)
        EXPECT_EQ(history.parameters[i], processor.parameters.getParameter(ParameterIds::all[i])) << i;

    const auto snapshot = history.capture();
    EXPECT_EQ(snapshot.values, liveValues(processor));
    EXPECT_EQ(snapshot.key, "program:0");
}

TEST_F(UndoHistoryTest, GestureRecordsTheStateBeforeTheChange)
{
    const auto before = history.capture();
    auto& room = parameterOf(processor, ParameterIds::room);

    room.beginChangeGesture();
    // Checked before any value is sent: the step has to be recorded when the gesture begins, while
    // the old values can still be read. The two value changes that follow belong to this one step.
    ASSERT_EQ(history.undoStack.size(), 1u);
    room.setValueNotifyingHost(0.9f);
    room.setValueNotifyingHost(0.95f);
    room.endChangeGesture();

    ASSERT_EQ(history.undoStack.size(), 1u) << "the end of a gesture records nothing";
    EXPECT_EQ(history.undoStack.back(), before);
    // current keeps the snapshot last recorded, not the live state, which has moved on to 0.95 by
    // now.
    EXPECT_EQ(history.current, before);
}

TEST_F(UndoHistoryTest, GesturesOnAnUnchangedStateAddOneEntry)
{
    auto& mix = parameterOf(processor, ParameterIds::mix);
    mix.beginChangeGesture();
    mix.endChangeGesture();
    mix.beginChangeGesture();
    mix.endChangeGesture();
    // The first gesture records the live state even though no value follows. The second begins
    // from a state equal to the one just recorded, so it adds no duplicate.
    EXPECT_EQ(history.undoStack.size(), 1u);
}

TEST_F(UndoHistoryTest, KeepsTheNewest128Steps)
{
    std::vector<UndoSnapshot> recorded;
    for (int step = 0; step < 129; ++step)
    {
        // Taken before the drag, so recorded[n] is what gesture n should push. Each drag goes to a
        // new value, so no gesture is skipped as a repeat.
        recorded.push_back(history.capture());
        dragTo(processor, ParameterIds::room, static_cast<float>(step + 1) / 200.0f);
    }
    // 129 gestures push recorded[0] to recorded[128]. The cap of 128 drops recorded[0] from the
    // front, which leaves recorded[1] as the oldest step.
    ASSERT_EQ(history.undoStack.size(), 128u);
    EXPECT_EQ(history.undoStack.front(), recorded[1]) << "the oldest step is gone";
    EXPECT_EQ(history.undoStack.back(), recorded[128]);
}

TEST_F(UndoHistoryTest, UndoSkipsEntriesEqualToTheLiveState)
{
    const auto s1 = history.capture();
    dragTo(processor, ParameterIds::tile, 0.2f);
    auto& mix = parameterOf(processor, ParameterIds::mix);
    mix.beginChangeGesture(); // a gesture that changes nothing records S2, equal to the live state
    mix.endChangeGesture();
    ASSERT_EQ(history.undoStack.size(), 2u);
    const auto beforeUndo = history.capture();
    ASSERT_EQ(history.undoStack.back(), beforeUndo);

    // Created after the edits, so it counts just the gestures that the undo sends.
    HostProbe host(processor);
    history.undo();

    // The stack held S1 and S2. S2 equals the live state and applying it would look like a dead
    // click, so one undo discards it and goes on to S1. Redo gets a single entry, the state before
    // the undo.
    EXPECT_EQ(history.capture(), s1);
    EXPECT_TRUE(history.undoStack.empty());
    EXPECT_FALSE(history.canUndo());
    ASSERT_EQ(history.redoStack.size(), 1u);
    EXPECT_EQ(history.redoStack.back(), beforeUndo);
    EXPECT_EQ(host.totalGestures(), 1) << "only TILE changed";
    EXPECT_EQ(host.gestures[indexOf(processor, ParameterIds::tile)], 1);
}

TEST_F(UndoHistoryTest, UndoThenRedoRestoresValuesAndPresetIdentity)
{
    // The name is set before the first drag, so the oldest step carries the key "user:Wet Tiles",
    // while the two later steps carry "program:4".
    processor.userPresetName = "Wet Tiles";
    dragTo(processor, ParameterIds::room, 0.9f);
    processor.userPresetName.clear();
    processor.currentProgram = 4;
    dragTo(processor, ParameterIds::door, 0.7f);
    dragTo(processor, ParameterIds::duck, 1.0f);
    const auto beforeUndo = history.capture();

    HostProbe host(processor);
    history.undo();
    EXPECT_FLOAT_EQ(plainValue(processor, ParameterIds::duck), 0.0f);
    EXPECT_EQ(host.totalGestures(), 1);
    EXPECT_TRUE(history.canRedo());

    host.reset();
    history.redo();
    EXPECT_EQ(history.capture(), beforeUndo);
    EXPECT_EQ(host.totalGestures(), 1);
    EXPECT_EQ(host.gestures[indexOf(processor, ParameterIds::duck)], 1);

    // The redo put the DUCK step back, so three steps are stacked again. The undos take back DUCK,
    // DOOR and ROOM in that order, and the last one also brings back the user preset's name.
    history.undo();
    history.undo();
    history.undo();
    EXPECT_EQ(processor.userPresetName, "Wet Tiles");
    EXPECT_FLOAT_EQ(plainValue(processor, ParameterIds::room), 0.4f);
    EXPECT_FLOAT_EQ(plainValue(processor, ParameterIds::door), 0.0f);
    EXPECT_EQ(history.redoStack.size(), 3u);
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ(history.undoStack.size(), 0u);
}

TEST_F(UndoHistoryTest, RedoSurvivesUntilTheStateMovesAway)
{
    dragTo(processor, ParameterIds::mix, 0.8f);
    history.undo();
    // Redo needs both an entry on the stack and a live state equal to the one the undo applied,
    // here MIX at 0.35.
    ASSERT_TRUE(history.canRedo());

    // Host automation moves the state away: Redo is disabled but the stack stays until the next gesture.
    setPlain(processor, ParameterIds::mix, 0.5f);
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(history.redoStack.size(), 1u);

    // Returning exactly to the undone state enables it again.
    setPlain(processor, ParameterIds::mix, 0.35f);
    EXPECT_TRUE(history.canRedo());

    setPlain(processor, ParameterIds::mix, 0.5f);
    dragTo(processor, ParameterIds::tile, 0.1f);
    EXPECT_TRUE(history.redoStack.empty()) << "a gesture on a moved state drops the redo stack";
    // With the stack dropped this redo must do nothing; applying the old entry would overwrite the
    // new TILE value.
    history.redo();
    EXPECT_FLOAT_EQ(plainValue(processor, ParameterIds::tile), 0.1f);
}

TEST_F(UndoHistoryTest, AGestureFromAnUndoneStateRecordsItsOwnStep)
{
    // The undo leaves the stack empty and the live state equal to the one it applied: the next gesture still
    // has to record that state, or the edit it begins could not be undone.
    dragTo(processor, ParameterIds::mix, 0.8f);
    history.undo();
    ASSERT_TRUE(history.undoStack.empty());
    dragTo(processor, ParameterIds::tile, 0.1f);

    ASSERT_TRUE(history.canUndo());
    // The step holds TILE 0.8 with MIX 0.35, the state after the first undo, so only the TILE edit
    // is taken back.
    history.undo();
    EXPECT_FLOAT_EQ(plainValue(processor, ParameterIds::tile), 0.8f) << "one undo brings TILE back";
    EXPECT_FLOAT_EQ(plainValue(processor, ParameterIds::mix), 0.35f) << "MIX stays undone";
    EXPECT_FALSE(history.canUndo());
}

TEST_F(UndoHistoryTest, UndoAndRedoWithNothingToDoChangeNothing)
{
    HostProbe host(processor);
    history.undo();
    history.redo();
    EXPECT_EQ(host.totalChanges(), 0);
    EXPECT_TRUE(history.undoStack.empty());
    EXPECT_TRUE(history.redoStack.empty());
}

TEST_F(UndoHistoryTest, RestoresThePresetKey)
{
    struct Case
    {
        const char* key;
        const char* expectedName;
        int expectedProgram;
    };
    // A user key sets the name and leaves the program at 7. A program key clears the name, and a
    // missing or out-of-range number selects program 0. With any other prefix both stay as they
    // were.
    const Case cases[] = {
        { "user:Wet Tiles", "Wet Tiles", 7 }, // the program stays
        { "program:3", "", 3 },
        { "program:13", "", 13 },
        { "program:20", "", 0 },
        { "program:-1", "", 0 },
        { "program:", "", 0 },
        { "User:Wet Tiles", "Before", 7 }, // case-sensitive prefix: not a key
        { "", "Before", 7 },
        { "preset:2", "Before", 7 },
    };
    for (const auto& c : cases)
    {
        processor.userPresetName = "Before";
        processor.currentProgram = 7;
        processor.restorePresetKey(c.key);
        EXPECT_EQ(processor.userPresetName, c.expectedName) << c.key;
        EXPECT_EQ(processor.currentProgram.load(), c.expectedProgram) << c.key;
    }

    processor.userPresetName = "Night";
    EXPECT_EQ(processor.presetKey(), "user:Night");
    processor.userPresetName.clear();
    processor.currentProgram = 12;
    EXPECT_EQ(processor.presetKey(), "program:12");
}

TEST_F(UndoHistoryTest, GesturesThatRecordNothing)
{
    auto& room = parameterOf(processor, ParameterIds::room);
    struct Case
    {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        { "a gesture begun on another thread",
          [&] { std::thread([&] { room.beginChangeGesture(); room.setValueNotifyingHost(0.9f); room.endChangeGesture(); }).join(); } },
        { "a gesture begun while a guard is alive",
          [&] {
              UndoHistory::ScopedSuppress outer(history);
              {
                  // The inner guard ends before the drag. Suppression is a count, 1 then 2 then 1
                  // again, so ending the inner guard must not switch recording back on.
                  UndoHistory::ScopedSuppress inner(history);
              }
              dragTo(processor, ParameterIds::room, 0.1f); // the outer guard still holds
          } },
        { "the gestures of a restore", [&] { history.restore({ std::vector<float>(9, 0.3f), "program:2" }); } },
        { "host automation and MIDI controllers (no gestures)",
          [&] { setPlain(processor, ParameterIds::mix, 0.9f); } },
    };
    for (const auto& c : cases)
    {
        const auto stackBefore = history.undoStack.size();
        c.act();
        EXPECT_EQ(history.undoStack.size(), stackBefore) << c.what;
        // A count or flag left behind by one case would silence recording in the cases after it,
        // which share this processor.
        EXPECT_EQ(history.suppressCount.load(), 0) << c.what;
        EXPECT_FALSE(history.restoring.load()) << c.what;
    }

    dragTo(processor, ParameterIds::room, 0.6f);
    EXPECT_EQ(history.undoStack.size(), 1u) << "the guards are released";
}

TEST_F(UndoHistoryTest, RestoreTouchesOnlyChangedParametersAndAppliesTheCommonPrefix)
{
    auto target = history.capture();
    target.values[0] = 0.9f; // room
    // Only the first three values can be applied. Two of them equal the live ones and send no
    // gesture, which leaves ROOM as the single change; the key is applied all the same.
    target.values.resize(3); // a short snapshot
    target.key = "program:6";

    HostProbe host(processor);
    history.restore(target);
    EXPECT_EQ(host.totalGestures(), 1);
    EXPECT_EQ(host.gestures[indexOf(processor, ParameterIds::room)], 1);
    EXPECT_FLOAT_EQ(parameterOf(processor, ParameterIds::room).getValue(), 0.9f);
    EXPECT_EQ(processor.currentProgram.load(), 6);
}

TEST_F(UndoHistoryTest, SwapExchangesStacksAndCurrent)
{
    dragTo(processor, ParameterIds::room, 0.9f);
    const auto recorded = history.undoStack;
    klpm::CompareSlotRecord record;
    record.redoStack.push_back({ { 0.5f }, "program:1" });

    history.swapWith(record);
    EXPECT_TRUE(history.undoStack.empty());
    EXPECT_EQ(history.redoStack.size(), 1u);
    EXPECT_EQ(record.undoStack, recorded);
    EXPECT_TRUE(record.redoStack.empty());
    // The swap hands over current along with the stacks. It is the snapshot the ROOM drag
    // recorded, hence equal to the last undo entry.
    EXPECT_EQ(record.current, recorded.back());
}
