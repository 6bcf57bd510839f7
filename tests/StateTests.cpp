/*
 * Exercises saving a KLPMProcessor to a binary state blob and restoring it, and what a restore
 * must leave alone. A blob comes from save() on a live processor or from blobOf() on handwritten
 * XML, goes through restore(), and the parameters, program, MIDI mappings, compare slots and undo
 * histories are then checked. StateTest supplies a source processor with all of these filled, and
 * Observed captures them so that a refused blob can be shown to change nothing. The last tests
 * cover a restore on another thread and how restore time grows with the document.
 */
#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

namespace
{
// The framework's wrapper around an XML text, as a host would hand it back.
juce::MemoryBlock blobOf(const juce::String& xmlText)
{
    // The header and length are written by the framework itself, so a blob made here can only be
    // refused for what its document says, not for a malformed wrapper.
    auto xml = juce::parseXML(xmlText);
    EXPECT_NE(xml, nullptr) << xmlText;
    juce::MemoryBlock blob;
    KLPMProcessor::copyXmlToBinary(*xml, blob);
    return blob;
}

// Gives null when the blob is refused, so callers that expect a document check the pointer before
// using it.
std::unique_ptr<juce::XmlElement> xmlOf(const juce::MemoryBlock& blob)
{
    return KLPMProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
}

// Adds one mapping by going through the whole learn sequence by hand. The order matters: learning
// must be on before the controller event arrives, and the event must have been picked up before a
// parameter can be assigned to it.
void learn(KLPMProcessor& processor, int channel, int controller, const char* parameterId)
{
    auto& midiLearn = processor.midiLearn;
    midiLearn.startLearning();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(channel, controller, 64), 0);
    midiLearn.processMidi(midi);
    // Called directly because the test does not wait for a running timer.
    midiLearn.timerCallback();
    midiLearn.assignLearnedController(parameterId);
}

// Everything a restore may change, to compare an instance before and after.
struct Observed
{
    // Plain copies taken at construction, so later changes to the processor do not reach them. The
    // histories are represented by their depths, not by the steps they hold.
    std::vector<float> values;
    int program;
    juce::String presetName;
    std::vector<MidiMapping> mappings;
    int active;
    klpm::UndoSnapshot other;
    size_t undoDepth, redoDepth, inactiveUndoDepth;

    explicit Observed(KLPMProcessor& p)
        : values(liveValues(p)),
          program(p.currentProgram.load()),
          presetName(p.userPresetName),
          mappings(p.midiLearn.getMappings()),
          active(p.activeCompareSlot.load()),
          other(p.otherSlot),
          undoDepth(p.undoHistory.undoStack.size()),
          redoDepth(p.undoHistory.redoStack.size()),
          inactiveUndoDepth(p.inactiveSlotHistory.undoStack.size())
    {
    }

    bool operator==(const Observed& o) const
    {
        // Floats are compared exactly, without a tolerance: a restore that changes nothing must
        // leave the very same values, not merely close ones.
        return values == o.values && program == o.program && presetName == o.presetName && mappings == o.mappings
               && active == o.active && other == o.other && undoDepth == o.undoDepth && redoDepth == o.redoDepth
               && inactiveUndoDepth == o.inactiveUndoDepth;
    }
};

// A processor with something in every part of the state and in both undo histories.
class StateTest : public ::testing::Test
{
protected:
    // Leaves B active, with A's values and the key "program:7" in the stored slot and A's history
    // in the inactive one. Tests that expect a reset or a round trip rely on these non-default
    // starting points.
    void SetUp() override
    {
        source.setCurrentProgram(7);
        dragTo(source, ParameterIds::room, 0.9f);
        learn(source, 1, 7, ParameterIds::mix);
        // The same controller number on another channel, so the two mappings differ in channel and
        // parameter, and both must survive a round trip.
        learn(source, 2, 7, ParameterIds::door);
        source.switchCompareSlot(1);
        dragTo(source, ParameterIds::tile, 0.15f);
        setPlain(source, ParameterIds::bypass, 1.0f);
        dragTo(source, ParameterIds::input, -6.5f);
        // Moves the latest step to the redo stack while earlier ones stay on the undo stack, so
        // both are filled.
        source.undoHistory.undo();
        source.userPresetName = "Wet Tiles";
        // These guard the fixture itself: with an empty history, the later checks that a restore
        // clears it would pass without proving anything. A fatal failure here also keeps the test
        // body from running.
        ASSERT_FALSE(source.undoHistory.undoStack.empty());
        ASSERT_FALSE(source.undoHistory.redoStack.empty());
        ASSERT_FALSE(source.inactiveSlotHistory.undoStack.empty());
    }

    KLPMProcessor source;
};
} // namespace

TEST(State, DefaultInstanceDocument)
{
    KLPMProcessor processor;
    const auto blob = save(processor);
    const auto* bytes = static_cast<const uint8_t*>(blob.getData());
    // The smallest wrapper is nine bytes: four of magic, four of length and the closing zero.
    // Anything useful must be longer, and the reads below depend on that.
    ASSERT_GT(blob.getSize(), 9u);
    EXPECT_EQ(juce::String::fromUTF8(reinterpret_cast<const char*>(bytes), 4), "VC2!");
    EXPECT_EQ(bytes[blob.getSize() - 1], 0);
    // The length field counts the text alone, so the eight header bytes and the closing zero are
    // taken off: a blob of 509 bytes would state 500.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), blob.getSize() - 9);

    auto xml = xmlOf(blob);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Kelpmoor");
    EXPECT_EQ(xml->getStringAttribute("program"), "0");
    // Nine parameters and one COMPARE. With no mappings learned there is no further child for
    // them.
    ASSERT_EQ(xml->getNumChildElements(), 10);
    std::set<juce::String> ids;
    for (int i = 0; i < 9; ++i)
    {
        auto* child = xml->getChildElement(i);
        EXPECT_EQ(child->getTagName(), "PARAM");
        ids.insert(child->getStringAttribute("id"));
        EXPECT_FLOAT_EQ(static_cast<float>(child->getDoubleAttribute("value")),
                        plainValue(processor, child->getStringAttribute("id").toRawUTF8()));
    }
    // A set drops duplicates, so nine entries prove that no parameter was written twice in place
    // of another.
    EXPECT_EQ(ids.size(), 9u);
    auto* compare = xml->getChildElement(9);
    EXPECT_EQ(compare->getTagName(), "COMPARE");
    EXPECT_EQ(compare->getStringAttribute("active"), "A");
    // A new instance has nothing in its stored slot, so COMPARE only names the active one.
    EXPECT_EQ(compare->getNumChildElements(), 0);
}

TEST_F(StateTest, RoundTripReproducesEverythingButTheHistories)
{
    const auto blob = save(source);
    KLPMProcessor target;
    // The target gets its own name, edits in both slots and histories first, so anything the
    // restore fails to replace shows up as a leftover. It ends on slot A, so the restore also has
    // to change the active slot to B.
    target.userPresetName = "Kept";
    dragTo(target, ParameterIds::door, 0.3f);
    target.switchCompareSlot(1);
    dragTo(target, ParameterIds::door, 0.2f);
    target.switchCompareSlot(0);

    restore(target, blob);

    EXPECT_EQ(liveValues(target), liveValues(source));
    EXPECT_FLOAT_EQ(plainValue(target, ParameterIds::bypass), 1.0f);
    EXPECT_EQ(target.currentProgram.load(), 7);
    EXPECT_EQ(target.midiLearn.getMappings(), source.midiLearn.getMappings());
    EXPECT_EQ(target.activeCompareSlot.load(), 1);
    EXPECT_EQ(target.otherSlot, source.otherSlot) << "A's values and preset key in the stored slot";
    EXPECT_EQ(target.otherSlot.key, "program:7");
    EXPECT_EQ(target.userPresetName, "Kept") << "the user preset name is not part of the state";

    EXPECT_TRUE(target.undoHistory.undoStack.empty());
    EXPECT_TRUE(target.undoHistory.redoStack.empty());
    // An empty snapshot here means the history has no remembered starting point from before the
    // restore either, not just empty stacks.
    EXPECT_EQ(target.undoHistory.current, klpm::UndoSnapshot {});
    EXPECT_FALSE(target.undoHistory.canUndo());
    EXPECT_FALSE(target.undoHistory.canRedo());
    EXPECT_TRUE(target.inactiveSlotHistory.undoStack.empty());
    EXPECT_TRUE(target.inactiveSlotHistory.redoStack.empty());
    EXPECT_EQ(target.inactiveSlotHistory.current, klpm::UndoSnapshot {});

    // Switching to A brings back A's values and identity from the stored slot.
    target.switchCompareSlot(0);
    EXPECT_FLOAT_EQ(plainValue(target, ParameterIds::room), 0.9f);
    // 0.8 is A's own value. The drag of tile to 0.15 happened after the switch to B, so seeing
    // 0.15 here would mean that the slots had been mixed up.
    EXPECT_FLOAT_EQ(plainValue(target, ParameterIds::tile), 0.8f);
    EXPECT_EQ(target.presetKey(), "program:7");
}

TEST_F(StateTest, SavesAreByteIdentical)
{
    const auto first = save(source);
    EXPECT_EQ(save(source), first) << "saving changes nothing";

    KLPMProcessor copy;
    restore(copy, first);
    EXPECT_EQ(save(copy), first) << "a restored instance saves the same bytes";

    juce::MemoryBlock reused;
    // 45 is the length of the text without its closing zero. With a full blob added behind it, the
    // block is longer than the result, so both a missing reset and a stale tail would make the
    // comparison fail.
    reused.append("leftover bytes of an older, longer state blob", 45);
    reused.append(first.getData(), first.getSize());
    source.getStateInformation(reused);
    EXPECT_EQ(reused, first) << "the host's block is replaced, not appended to";
}

TEST_F(StateTest, RefusedBlobsChangeNothing)
{
    const auto good = save(source);
    // Spoils only the first byte of the magic; the length and document stay valid, so the magic
    // alone must cause the refusal.
    auto withMagic = [&](uint8_t firstByte) {
        auto copy = good;
        static_cast<uint8_t*>(copy.getData())[0] = firstByte;
        return copy;
    };
    // Rewrites bytes 4 to 7, lowest byte first: 0x80000010 becomes 10 00 00 80.
    auto withLength = [&](uint32_t length) {
        auto copy = good;
        auto* bytes = static_cast<uint8_t*>(copy.getData());
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = static_cast<uint8_t>(length >> (8 * i));
        return copy;
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
    };
    // Most cases break the wrapper. The Preset root is different: its wrapper and XML are sound,
    // so only the check of the root tag can refuse it.
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock(good.getData(), 8) },
        { "another magic", withMagic('X') },
        { "length zero", withLength(0) },
        { "length with the top bit set", withLength(0x80000010u) },
        { "root tag Preset", blobOf(R"(<Preset program="3"><PARAM id="mix" value="1"/></Preset>)") },
        { "text that is not XML", [] {
              juce::MemoryBlock b;
              // 17 bytes: four of magic, a length of 8 in four bytes, the eight characters of the
              // text and a closing zero. The size is passed explicitly because the literal
              // contains zero bytes.
              b.append("VC2!\x08\0\0\0not xml!\0", 17);
              return b;
          }() },
    };
    for (const auto& c : cases)
    {
        // A new target for each case keeps one case's damage from showing up in the next.
        KLPMProcessor target;
        restore(target, save(source)); // give the target a non-default state
        // The restore above empties the histories, so this drag gives the target an undo step that
        // a refused blob must not remove.
        dragTo(target, ParameterIds::door, 0.4f);
        const Observed before(target);
        const auto stateBefore = save(target);

        // Attached only after the set-up, so the probe counts nothing but what the refused restore
        // sends.
        HostProbe host(target);
        restore(target, c.blob);
        EXPECT_TRUE(Observed(target) == before) << c.what;
        EXPECT_EQ(save(target), stateBefore) << c.what;
        EXPECT_EQ(host.totalChanges(), 0) << c.what;
    }
}

TEST_F(StateTest, CutOffBlobsChangeNothingAndWrittenBlobsLoad)
{
    const auto good = save(source);

    // A blob cut off anywhere before the end of its document, with its length field as written (the data simply
    // ends early) or made to match the cut, changes nothing: not the values, the program, the mappings, the
    // compare slots or the histories.
    KLPMProcessor target;
    restore(target, good);
    dragTo(target, ParameterIds::door, 0.4f);
    const Observed before(target);
    const auto stateBefore = save(target);
    HostProbe host(target);

    juce::StringArray accepted;
    // Also the size at which the text is complete and only the zero is absent. The loop stops
    // before it, so even the longest cut lacks the last character of the document; it starts at 9,
    // the header plus one character.
    const int documentEnd = static_cast<int>(good.getSize()) - 1; // the zero byte after the text
    for (int size = 9; size < documentEnd; ++size)
    {
        for (const bool lengthMatchesCut : { false, true })
        {
            juce::MemoryBlock cut(good.getData(), static_cast<size_t>(size));
            if (lengthMatchesCut)
            {
                // States just the text that is left, the cut size less the eight header bytes: a
                // cut to 100 bytes gets a length of 92. The wrapper is then consistent, and only
                // the unfinished document can give the cut away.
                auto* bytes = static_cast<juce::uint8*>(cut.getData());
                for (int i = 0; i < 4; ++i)
                    bytes[4 + i] = static_cast<juce::uint8>(static_cast<juce::uint32>(size - 8) >> (8 * i));
            }
            restore(target, cut);
            // Sizes are collected instead of failing one by one, so a broken build gives one
            // readable list rather than thousands of messages.
            if (!(Observed(target) == before))
            {
                accepted.add(juce::String(size) + (lengthMatchesCut ? "" : " (length as written)"));
                restore(target, good);
                dragTo(target, ParameterIds::door, 0.4f);
                target.undoHistory.clear();
                target.inactiveSlotHistory.clear();
            }
        }
    }
    EXPECT_TRUE(accepted.isEmpty()) << "blobs cut to these sizes of " << good.getSize()
                                    << " bytes changed the state: " << accepted.joinIntoString(", ");
    EXPECT_EQ(save(target), stateBefore);
    EXPECT_EQ(host.totalChanges(), 0);

    // Whole documents load: the plug-in's own blobs, a root in other letter case, and a document followed by
    // white space inside the length.
    KLPMProcessor fresh;
    const auto defaults = save(fresh);
    const auto spaced = [&] {
        const auto text = juce::String::fromUTF8(static_cast<const char*>(good.getData()) + 8, documentEnd - 8) + " \r\n";
        juce::MemoryBlock b(good.getData(), 4);
        // Counts the three added characters but not the closing zero, which is appended with the
        // text. The white space therefore lies inside the stated length, and the blob grows by
        // exactly three bytes.
        const auto length = static_cast<juce::uint32>(text.getNumBytesAsUTF8());
        juce::uint8 lengthBytes[4];
        for (int i = 0; i < 4; ++i)
            lengthBytes[i] = static_cast<juce::uint8>(length >> (8 * i));
        b.append(lengthBytes, 4);
        b.append(text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
        return b;
    }();
    ASSERT_EQ(spaced.getSize(), good.getSize() + 3);

    for (const auto* blob : { &good, &defaults, &spaced })
    {
        KLPMProcessor loaded;
        // Moves the instance away from its defaults; otherwise a restore that did nothing would
        // pass for the default blob.
        dragTo(loaded, ParameterIds::mix, 0.9f);
        restore(loaded, *blob);
        // The spaced blob must save as the original bytes, so the white space is accepted but not
        // kept.
        EXPECT_EQ(save(loaded), blob == &defaults ? defaults : good);
    }
    KLPMProcessor lowerCase;
    restore(lowerCase, blobOf(R"(<kelpmoor program="2"><PARAM id="mix" value="0.5"/></kelpmoor>)"));
    EXPECT_FLOAT_EQ(plainValue(lowerCase, ParameterIds::mix), 0.5f);
    EXPECT_EQ(lowerCase.getCurrentProgram(), 2);
}

TEST(State, RootTagAndProgram)
{
    struct Case
    {
        const char* what;
        const char* root;
        const char* programAttribute; // the attribute text, or nullptr for none
        bool accepted;
        int program;
    };
    // A program that is out of range, missing or unreadable falls back to 0 while the rest of the
    // document still loads. Only a different root name refuses the whole blob.
    const Case cases[] = {
        { "exact", "Kelpmoor", "13", true, 13 },
        { "lower case", "kelpmoor", "4", true, 4 },
        { "upper case", "KELPMOOR", "2", true, 2 },
        { "program 14", "Kelpmoor", "14", true, 0 },
        { "program -1", "Kelpmoor", "-1", true, 0 },
        { "no program", "Kelpmoor", nullptr, true, 0 },
        { "not a number", "Kelpmoor", "five", true, 0 },
        { "another root", "Kelpmoorx", "3", false, 9 },
    };
    for (const auto& c : cases)
    {
        KLPMProcessor target;
        // Program 9 differs from every accepted result, so a 9 afterwards means that the blob was
        // refused. The 0.234 expected below is this program's mix value, left untouched.
        target.setCurrentProgram(9);
        juce::String text = "<" + juce::String(c.root);
        if (c.programAttribute != nullptr)
            text << " program=\"" << c.programAttribute << "\"";
        text << "><PARAM id=\"mix\" value=\"1\"/></" << c.root << ">";

        restore(target, blobOf(text));
        EXPECT_EQ(target.currentProgram.load(), c.program) << c.what;
        EXPECT_FLOAT_EQ(plainValue(target, ParameterIds::mix), c.accepted ? 1.0f : 0.234f) << c.what;
        // The live tree keeps its own spelling even after a root in other letter case, so later
        // saves write the usual tag.
        EXPECT_EQ(target.parameters.state.getType().toString(), "Kelpmoor") << c.what;
        EXPECT_EQ(xmlOf(save(target))->getTagName(), "Kelpmoor") << c.what;
    }
}

TEST(State, NotifiesTheHostOnlyOfChangedValues)
{
    KLPMProcessor target;
    HostProbe host(target);
    restore(target, blobOf(R"(<Kelpmoor><PARAM id="mix" value="1"/><PARAM id="room" value="0.4"/></Kelpmoor>)"));

    EXPECT_FLOAT_EQ(plainValue(target, ParameterIds::mix), 1.0f);
    EXPECT_GE(host.changes[indexOf(target, ParameterIds::mix)], 1);
    // The 0.4 in the blob equals the default that room already has, so no entry for it may appear.
    // Mix moves from 0.35 to 1 and must be reported.
    EXPECT_EQ(host.changes.count(indexOf(target, ParameterIds::room)), 0u) << "ROOM kept its value";
    EXPECT_EQ(host.totalGestures(), 0);
    EXPECT_TRUE(target.undoHistory.undoStack.empty());
}

TEST_F(StateTest, MissingChildrenAndTheLiveTree)
{
    // The source starts with B active, mappings, a stored slot and bypass on, so each absent part
    // has to be reset actively rather than left as it was.
    restore(source, blobOf(R"(<Kelpmoor program="3"><PARAM id="tile" value="0.5"/></Kelpmoor>)"));

    EXPECT_EQ(source.activeCompareSlot.load(), 0) << "no COMPARE: A";
    EXPECT_TRUE(source.otherSlot.values.empty());
    EXPECT_TRUE(source.midiLearn.getMappings().empty()) << "no MIDI_MAPPINGS: no mappings";
    EXPECT_FLOAT_EQ(plainValue(source, ParameterIds::tile), 0.5f);
    EXPECT_FLOAT_EQ(plainValue(source, ParameterIds::room), 0.4f) << "a missing PARAM takes its default";
    EXPECT_FLOAT_EQ(plainValue(source, ParameterIds::bypass), 0.0f);

    // Program and COMPARE belong to the saved document only. They are taken out of the live tree
    // on restore and written afresh on save, as the lines below confirm.
    EXPECT_FALSE(source.parameters.state.hasProperty("program"));
    EXPECT_FALSE(source.parameters.state.getChildWithName("COMPARE").isValid());
    auto xml = xmlOf(save(source));
    EXPECT_EQ(xml->getIntAttribute("program"), 3);
    EXPECT_NE(xml->getChildByName("COMPARE"), nullptr);
}

TEST_F(StateTest, RestoreAfterARestoreKeepsTheLiveTreeClean)
{
    // A blob with two COMPARE children: the first is read, neither stays in the live tree.
    restore(source, blobOf(R"(<Kelpmoor program="1"><PARAM id="mix" value="nan"/>)"
                           R"(<COMPARE active="B"><OTHER preset="program:2"><P id="room" v="0.2"/></OTHER></COMPARE>)"
                           R"(<COMPARE active="A"/></Kelpmoor>)"));
    EXPECT_EQ(source.activeCompareSlot.load(), 1);
    // Room is the first entry of the slot's values, so its 0.2 lands at index 0.
    EXPECT_FLOAT_EQ(source.otherSlot.values[0], 0.2f);
    EXPECT_FALSE(source.parameters.state.getChildWithName("COMPARE").isValid());
    EXPECT_FLOAT_EQ(plainValue(source, ParameterIds::mix), 0.35f) << "a NaN value takes the default";

    auto xml = xmlOf(save(source));
    int compares = 0;
    for (auto* child : xml->getChildIterator())
        compares += child->hasTagName("COMPARE") ? 1 : 0;
    // A COMPARE left behind in the live tree would be saved next to the new one, and since a
    // restore reads the first, the next load could pick up the stale one.
    EXPECT_EQ(compares, 1);
    EXPECT_EQ(xml->getChildByName("COMPARE")->getStringAttribute("active"), "B");
}

TEST_F(StateTest, RestoreOffTheMessageThreadHandsTheHistoriesOver)
{
    const auto blob = save(source);
    // Joining at once means the restore has finished before anything is checked, so the checks do
    // not race with it.
    std::thread([&] { restore(source, blob); }).join();

    // Everything but the message thread's data is restored at once.
    EXPECT_EQ(source.currentProgram.load(), 7);
    EXPECT_EQ(source.activeCompareSlot.load(), 1);
    EXPECT_EQ(source.midiLearn.getMappings().size(), 2u);

    // The histories are emptied before the message thread next uses them.
    EXPECT_FALSE(source.undoHistory.canUndo());
    EXPECT_FALSE(source.undoHistory.canRedo());
    EXPECT_TRUE(source.undoHistory.undoStack.empty());
    EXPECT_TRUE(source.inactiveSlotHistory.undoStack.empty());

    // ... or when the message thread next polls for it, whichever comes first.
    dragTo(source, ParameterIds::room, 0.2f);
    // Switching between the two drags leaves a step in each slot's history, so both have something
    // to lose again. This time the stacks are checked after runHandOver() without asking canUndo()
    // first.
    source.switchCompareSlot(0);
    dragTo(source, ParameterIds::room, 0.3f);
    std::thread([&] { restore(source, blob); }).join();
    runHandOver();
    EXPECT_TRUE(source.undoHistory.undoStack.empty());
    EXPECT_TRUE(source.inactiveSlotHistory.undoStack.empty());
}

namespace
{
// A blob with n "COMPARE" children after n children of another type, the first "COMPARE" making B active.
juce::MemoryBlock manyChildren(int n)
{
    // For n = 5000 this gives 5000 EXTRA and 5000 COMPARE children, plus one PARAM. Only the first
    // COMPARE names B, so reading any other would leave A active and be noticed.
    juce::MemoryOutputStream text;
    text << R"(<Kelpmoor program="2"><PARAM id="mix" value="0.9"/>)";
    for (int i = 0; i < n; ++i)
        text << R"(<EXTRA i="1"/>)";
    text << R"(<COMPARE active="B"/>)";
    for (int i = 1; i < n; ++i)
        text << "<COMPARE/>";
    text << "</Kelpmoor>";
    return blobOf(text.toString());
}

// The shortest of a few restores of the blob, in seconds: the one least disturbed by the rest of the machine.
double fastestRestore(const juce::MemoryBlock& blob)
{
    // Larger than any real run, so the first measurement always replaces it.
    double fastest = 1.0e9;
    for (int run = 0; run < 3; ++run)
    {
        // Built before the clock starts, and new for every run, so neither construction nor an
        // earlier restore affects the time.
        KLPMProcessor target;
        const auto start = std::chrono::steady_clock::now();
        restore(target, blob);
        fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

        // These checks lie outside the timed part. They prove that the blob was really restored,
        // since a refused one would return early and make the timing meaningless.
        EXPECT_EQ(target.activeCompareSlot.load(), 1) << "the first COMPARE is the one read";
        EXPECT_EQ(target.currentProgram.load(), 2);
        EXPECT_FLOAT_EQ(plainValue(target, ParameterIds::mix), 0.9f);
        EXPECT_FALSE(target.parameters.state.getChildWithName("COMPARE").isValid());
    }
    return fastest;
}
} // namespace

TEST(State, RestoreTimeGrowsLinearlyWithTheChildren)
{
    // Four times the children take about four times as long (sixteen times, were each child's removal to walk
    // the others). Measured as a ratio of the same work at two sizes, so a slow machine slows both alike.
    constexpr int n = 5000;
    const double small = fastestRestore(manyChildren(n));
    const double large = fastestRestore(manyChildren(4 * n));
    // The limit of 8 lies between the 4 of linear growth and the 16 of quadratic growth, leaving a
    // factor of two on either side for noise.
    EXPECT_LT(large / small, 8.0) << "restore of " << 2 * n << " children took " << small << " s, of " << 8 * n
                                  << " children " << large << " s";
}
