/*
 * Tests the two compare slots of the processor, A and B, of which one is live while the other is
 * held in otherSlot with its undo history in inactiveSlotHistory. The tests edit through dragTo
 * and setCurrentProgram, switch or copy, and then compare snapshots and undo stacks. A HostProbe
 * counts the parameter changes and gestures a host would see. The last two tests cover the COMPARE
 * tree, first as saved in the plug-in state and then as restored from hand-written XML.
 */
#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

namespace
{
constexpr int slotA = 0;
constexpr int slotB = 1;

class CompareTest : public ::testing::Test
{
protected:
    KLPMProcessor processor;
    klpm::UndoHistory& history = processor.undoHistory;

    // Goes through the real save path: state to binary, binary to XML, XML to tree. The result is
    // an invalid tree when the state has no COMPARE child.
    juce::ValueTree savedCompare()
    {
        juce::MemoryBlock blob;
        processor.getStateInformation(blob);
        auto xml = KLPMProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
        return juce::ValueTree::fromXml(*xml).getChildWithName("COMPARE");
    }
};
} // namespace

TEST_F(CompareTest, FirstSwitchToBStartsAsACopyOfA)
{
    dragTo(processor, ParameterIds::room, 0.9f);
    processor.setCurrentProgram(5);
    const auto a = history.capture();

    // Created after the edits, so its counts cover the switch alone. None are expected, because B
    // starts with the values already live.
    HostProbe host(processor);
    processor.switchCompareSlot(slotB);
    EXPECT_EQ(host.totalChanges(), 0);
    EXPECT_EQ(processor.activeCompareSlot.load(), slotB);
    EXPECT_EQ(processor.otherSlot, a);
    EXPECT_EQ(history.capture(), a);
    EXPECT_FALSE(history.canUndo()) << "B has an empty history";
    EXPECT_EQ(processor.inactiveSlotHistory.undoStack.size(), 2u) << "A's history is stored";
}

TEST_F(CompareTest, SwitchingBackRestoresAWithItsHistory)
{
    processor.userPresetName = "Wet Tiles";
    dragTo(processor, ParameterIds::tile, 0.3f);
    const auto a = history.capture();
    const auto aHistory = history.undoStack;
    processor.switchCompareSlot(slotB);

    dragTo(processor, ParameterIds::door, 0.6f);
    dragTo(processor, ParameterIds::mix, 0.7f);
    processor.setCurrentProgram(9); // mix 0.234 and the rest back to defaults, as one step on B
    const auto b = history.capture();
    const auto bUndoDepth = history.undoStack.size();

    HostProbe host(processor);
    // A has tile at 0.3 and the rest at their defaults; B has mix at 0.234 and the rest at theirs.
    // Door was moved on B too, but the program change reset it, so two parameters differ.
    processor.switchCompareSlot(slotA);
    EXPECT_EQ(history.capture(), a);
    EXPECT_EQ(processor.userPresetName, "Wet Tiles") << "the preset identity follows the slot";
    EXPECT_EQ(host.totalGestures(), 2) << "tile and mix differ between the slots";
    EXPECT_EQ(host.totalGestures(), host.totalChanges());
    EXPECT_EQ(history.undoStack, aHistory) << "no step recorded, A's history back";
    EXPECT_EQ(processor.otherSlot, b);
    EXPECT_EQ(processor.inactiveSlotHistory.undoStack.size(), bUndoDepth);

    host.reset();
    // A second switch to A must not store A over B, which the otherSlot check below would show.
    processor.switchCompareSlot(slotA);
    EXPECT_EQ(host.totalChanges(), 0) << "the active slot's key does nothing";
    EXPECT_EQ(processor.otherSlot, b);
}

TEST_F(CompareTest, InvalidSlotIsIgnored)
{
    // The neighbours of the valid range 0 to 1, and one value further out. Empty values mean that
    // no slot was stored.
    for (int slot : { -1, 2, 7 })
    {
        processor.switchCompareSlot(slot);
        EXPECT_EQ(processor.activeCompareSlot.load(), slotA) << slot;
        EXPECT_TRUE(processor.otherSlot.values.empty()) << slot;
    }
}

TEST_F(CompareTest, CopyWhileAIsActive)
{
    struct Case
    {
        const char* what;
        bool editBFirst;
    };
    for (const Case& c : { Case { "B never stored", false }, Case { "B edited before", true } })
    {
        KLPMProcessor p;
        auto& h = p.undoHistory;
        klpm::UndoSnapshot editedB;
        if (c.editBFirst)
        {
            p.switchCompareSlot(slotB);
            dragTo(p, ParameterIds::door, 0.8f);
            editedB = h.capture();
            p.switchCompareSlot(slotA);
        }
        dragTo(p, ParameterIds::room, 0.1f);
        const auto a = h.capture();
        const auto aStack = h.undoStack;

        HostProbe host(p);
        // With A live, the copy writes to the stored slot, so neither the host nor A's history
        // notices.
        p.copyAToB();
        EXPECT_EQ(host.totalChanges(), 0) << c.what;
        EXPECT_EQ(p.otherSlot, a) << c.what;
        EXPECT_EQ(h.undoStack, aStack) << "nothing recorded in A; " << c.what;

        p.switchCompareSlot(slotB);
        EXPECT_EQ(host.totalChanges(), 0) << "B shows A's values without a change; " << c.what;
        EXPECT_EQ(h.capture(), a) << c.what;

        // The copy over an edited B is recorded in B's stored history, so its undo works after the
        // switch. A B that was never stored has no earlier state to return to.
        if (c.editBFirst)
        {
            ASSERT_TRUE(h.canUndo()) << c.what;
            h.undo();
            EXPECT_EQ(h.capture(), editedB) << "one undo brings B's edited state back; " << c.what;
        }
        else
        {
            EXPECT_FALSE(h.canUndo()) << "nothing recorded in B; " << c.what;
        }
    }
}

TEST_F(CompareTest, CopyWhileBIsActive)
{
    dragTo(processor, ParameterIds::mix, 0.6f);
    const auto a = history.capture();
    processor.switchCompareSlot(slotB);

    // B equal to A: nothing happens.
    processor.copyAToB();
    EXPECT_TRUE(history.undoStack.empty());

    // B now gets mix at 0.1 against A's 0.6, and door at 0.9 against its default: two gestures in
    // the copy, yet one undo step brings both back.
    dragTo(processor, ParameterIds::mix, 0.1f);
    dragTo(processor, ParameterIds::door, 0.9f);
    const auto b = history.capture();
    const auto depth = history.undoStack.size();

    HostProbe host(processor);
    processor.copyAToB();
    EXPECT_EQ(history.capture(), a);
    EXPECT_EQ(host.totalGestures(), 2);
    EXPECT_EQ(history.undoStack.size(), depth + 1) << "one step";
    EXPECT_EQ(processor.activeCompareSlot.load(), slotB);

    history.undo();
    EXPECT_EQ(history.capture(), b);
}

TEST_F(CompareTest, SavedCompareTree)
{
    auto compare = savedCompare();
    ASSERT_TRUE(compare.isValid());
    EXPECT_EQ(compare.getProperty("active").toString(), "A");
    EXPECT_FALSE(compare.getChildWithName("OTHER").isValid()) << "B never stored";

    processor.setCurrentProgram(3);
    processor.copyAToB();
    compare = savedCompare();
    EXPECT_EQ(compare.getProperty("active").toString(), "A");
    const auto other = compare.getChildWithName("OTHER");
    ASSERT_TRUE(other.isValid());
    EXPECT_EQ(other.getProperty("preset").toString(), "program:3");
    ASSERT_EQ(other.getNumChildren(), 9);
    const auto live = liveValues(processor);
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ(other.getChild(i).getType().toString(), "P");
        EXPECT_EQ(other.getChild(i).getProperty("id").toString(), ParameterIds::all[static_cast<size_t>(i)]);
        EXPECT_FLOAT_EQ(static_cast<float>(other.getChild(i).getProperty("v")), live[static_cast<size_t>(i)]);
    }

    processor.switchCompareSlot(slotB);
    EXPECT_EQ(savedCompare().getProperty("active").toString(), "B");
}

TEST_F(CompareTest, RestoreCompareTree)
{
    const auto mixDefault = parameterOf(processor, ParameterIds::mix).getDefaultValue();
    struct Case
    {
        const char* what;
        const char* xml; // empty: no tree at all
        int active;
        bool stored;
        float mix; // the stored slot's MIX, normalised
        float room;
        const char* key;
    };
    // In the clamped case the Q child is the first with the id mix, so its 3 counts, limited to 1,
    // and the later 0.5 is ignored; room goes from -1 to 0. The 0.4 in the last case is room's
    // default.
    const Case cases[] = {
        { "missing tree", "", slotA, false, 0, 0, "" },
        { "no OTHER", R"(<COMPARE active="B"/>)", slotB, false, 0, 0, "" },
        { "lower-case b selects A", R"(<COMPARE active="b"/>)", slotA, false, 0, 0, "" },
        { "B without the mix child",
          R"(<COMPARE active="B"><OTHER preset="program:0"><P id="room" v="0.25"/></OTHER></COMPARE>)", slotB, true,
          mixDefault, 0.25f, "program:0" },
        { "clamped, any child type, first match",
          R"(<COMPARE active="A"><OTHER><Q id="mix" v="3"/><P id="mix" v="0.5"/><P id="room" v="-1"/></OTHER></COMPARE>)",
          slotA, true, 1.0f, 0.0f, "" },
        { "missing or NaN v keeps the default",
          R"(<COMPARE active="A"><OTHER preset="user:X"><P id="mix"/><P id="room" v="nan"/></OTHER></COMPARE>)", slotA,
          true, mixDefault, 0.4f, "user:X" },
    };
    for (const auto& c : cases)
    {
        KLPMProcessor p;
        // Gives each restore something to replace: B is live, A is stored and the live tile is 0.
        // Cases without an OTHER child must empty the stored slot, and a tile left out of the tree
        // must come back as the default, not as the live 0.
        p.switchCompareSlot(slotB);
        dragTo(p, ParameterIds::tile, 0.0f);

        juce::ValueTree tree;
        if (juce::String(c.xml).isNotEmpty())
            tree = juce::ValueTree::fromXml(c.xml);
        p.restoreCompareTree(tree);

        EXPECT_EQ(p.activeCompareSlot.load(), c.active) << c.what;
        EXPECT_EQ(p.otherSlot.values.empty(), !c.stored) << c.what;
        EXPECT_EQ(p.otherSlot.key, c.key) << c.what;
        if (c.stored)
        {
            ASSERT_EQ(p.otherSlot.values.size(), 9u) << c.what;
            // Values are found by position: 0 is room, 1 is tile and 3 is mix.
            EXPECT_FLOAT_EQ(p.otherSlot.values[3], c.mix) << c.what;
            EXPECT_FLOAT_EQ(p.otherSlot.values[0], c.room) << c.what;
            EXPECT_FLOAT_EQ(p.otherSlot.values[1], parameterOf(p, ParameterIds::tile).getDefaultValue()) << c.what;
        }
        // The tile drag above left a step, and restoring the tree must not remove it.
        EXPECT_FALSE(p.undoHistory.undoStack.empty()) << "the histories are the state restore's business";
    }
}
