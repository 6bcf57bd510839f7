/*
 * Checks how a KLPMProcessor takes on a program: from the factory table, from preset XML, by a
 * reset to init and through a host's program choice. The tests set up parameters with setPlain or
 * dragTo, run one action, then compare live values, the program number, the user preset name and
 * the undo stack; a HostProbe counts the changes and gestures that the action causes. ProgramTest
 * covers a processor that applies a selection at once, though from another thread the clearing of
 * the user name waits for runHandOver. HostProgramTest covers the VST3 case, where the whole
 * selection waits for that hand-over unless a state restore comes first.
 */
#include "engine/FactoryPresets.h"
#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "support/ExpectedPrograms.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <thread>

namespace
{
// GoogleTest builds a new fixture for each test, so the processor starts from its defaults each
// time. Tests that loop over cases make their own processor inside the loop where one case must
// not affect the next.
class ProgramTest : public ::testing::Test
{
protected:
    KLPMProcessor processor;

    // Compares normalised values exactly, without a tolerance, so a parameter that is one float
    // step away from its default is listed. "bypass" is not left out, so a test that expects an
    // empty set needs it at its default too.
    std::set<juce::String> changedFromDefaults()
    {
        std::set<juce::String> changed;
        for (auto* base : processor.getParameters())
        {
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(base);
            if (parameter->getValue() != parameter->getDefaultValue())
                changed.insert(parameter->getParameterID());
        }
        return changed;
    }

    std::unique_ptr<juce::XmlElement> presetXml(const char* text)
    {
        // The ASSERT macros return without a value and so can't be used in a function that returns
        // one. A parse failure is therefore recorded with the offending text, and the null pointer
        // still goes to the caller.
        auto xml = juce::parseXML(juce::String(text));
        EXPECT_NE(xml, nullptr) << text;
        return xml;
    }
};
} // namespace

TEST(FactoryPresetTable, RowsHoldTheirNamesAndSettings)
{
    // Applying a row gives exactly its plain values and every other parameter but "bypass" its default.
    const auto& rows = expectedPrograms;

    const auto& table = getFactoryPresets();
    // These size checks are ASSERTs because the loops below index the table and the expected rows
    // with the same counter; going on after a mismatch could read past the end of the shorter one.
    ASSERT_EQ(table.size(), rows.size());
    ASSERT_EQ(numFactoryPresets, static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(table[i].name, rows[i].name);
        ASSERT_EQ(table[i].settings.size(), rows[i].settings.size());
        for (size_t k = 0; k < rows[i].settings.size(); ++k)
        {
            // The ids are compared as text, since comparing two C strings with EXPECT_EQ would
            // compare their addresses.
            EXPECT_STREQ(table[i].settings[k].parameterId, rows[i].settings[k].first);
            EXPECT_EQ(table[i].settings[k].value, rows[i].settings[k].second) << rows[i].settings[k].first;
        }

        // A new processor for each row keeps the settings of the previous row from hiding a
        // parameter that this row fails to reset.
        KLPMProcessor fresh;
        setPlain(fresh, ParameterIds::input, 7.0f); // no row sets the input: it goes back to 0 dB
        setPlain(fresh, ParameterIds::bypass, 1.0f); // and none touches the bypass
        fresh.setCurrentProgram(static_cast<int>(i));
        EXPECT_EQ(fresh.getProgramName(static_cast<int>(i)), rows[i].name);
        for (auto* base : fresh.getParameters())
        {
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(base);
            const auto id = parameter->getParameterID();
            // getDefaultValue is normalised to 0..1 while the rows hold plain values, so the
            // default is converted before the two can share one expectation. The row's own
            // setting, if it has one, then replaces it.
            float expected = parameter->convertFrom0to1(parameter->getDefaultValue());
            if (id == ParameterIds::bypass)
                expected = 1.0f;
            for (const auto& [settingId, value] : rows[i].settings)
                if (id == settingId)
                    expected = value;
            EXPECT_NEAR(plainValue(fresh, id.toRawUTF8()), expected, 1.0e-5f) << id; // float steps of a dB range
        }
    }
}

TEST(FactoryPresetTable, CategoriesAndMenuOrder)
{
    struct Case
    {
        int row;
        const char* category;
    };
    // Row 0 has no category, and the indices just outside the table, -1 and 14, give the same
    // empty text instead of failing. The other indices sample each category that has a name.
    for (const Case& c : { Case { 0, "" }, Case { 1, "Room" }, Case { 3, "Tile" }, Case { 7, "Party" },
                           Case { 9, "Mix" }, Case { 10, "Duck" }, Case { 13, "Space" }, Case { -1, "" },
                           Case { 14, "" } })
        EXPECT_EQ(getFactoryPresetCategory(c.row), c.category) << c.row;

    // The menu shows the fourteen rows in table order. A new row needs an entry here, and it also
    // moves the first invalid index, 14, which several tests use.
    const std::vector<int> expected { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 };
    EXPECT_EQ(getFactoryPresetMenuOrder(), expected);
}

TEST_F(ProgramTest, OutOfRangeSelectionChangesNothing)
{
    dragTo(processor, ParameterIds::mix, 0.9f);
    processor.userPresetName = "Mine";
    // The program number is set directly, so no row is applied and no step is recorded. A value
    // other than 0 makes a fallback to the init program show up as a change.
    processor.currentProgram = 5;
    const auto values = liveValues(processor);
    // This is a copy, so the later comparison notices an altered step as well as a different
    // number of steps.
    const auto stack = processor.undoHistory.undoStack;

    // Both edges next to the valid range 0..13 are tried, then the extremes of int, where
    // arithmetic on the index before the range check could overflow.
    for (int index : { -1, 14, 1000, INT_MIN, INT_MAX })
    {
        HostProbe host(processor);
        processor.setCurrentProgram(index);
        EXPECT_EQ(liveValues(processor), values) << index;
        EXPECT_EQ(host.totalChanges(), 0) << index;
        EXPECT_EQ(processor.currentProgram.load(), 5) << index;
        EXPECT_EQ(processor.userPresetName, "Mine") << index;
        EXPECT_EQ(processor.undoHistory.undoStack, stack) << index;
    }
}

TEST_F(ProgramTest, EveryRowFromInitChangesOnlyItsSettingsWithOneGestureEach)
{
    struct Case
    {
        int program;
        std::set<juce::String> changed;
    };
    // Each set names the parameters that end up away from their defaults, which can be fewer than
    // the row lists. It also fixes the number of gestures: row 7 changes three parameters and must
    // open three.
    const Case cases[] = {
        { 0, {} },
        { 1, { "room" } },
        { 2, { "space", "room" } },
        { 3, { "tile" } },
        { 4, { "tile" } },
        { 5, { "door" } },
        { 6, { "door", "output" } },
        { 7, { "space", "door", "output" } },
        { 8, { "mix", "output" } },
        { 9, { "mix" } },
        { 10, { "duck", "output" } },
        { 11, {} }, // "Space / Hotel Bathroom" is the default room
        { 12, { "space" } },
        { 13, { "space", "output" } },
    };
    for (const auto& c : cases)
    {
        KLPMProcessor fresh;
        HostProbe host(fresh);
        fresh.setCurrentProgram(c.program);

        std::set<juce::String> changed;
        for (auto* base : fresh.getParameters())
        {
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(base);
            if (parameter->getValue() != parameter->getDefaultValue())
                changed.insert(parameter->getParameterID());
        }
        EXPECT_EQ(changed, c.changed) << c.program;
        EXPECT_EQ(host.totalGestures(), static_cast<int>(c.changed.size())) << c.program;
        EXPECT_EQ(fresh.currentProgram.load(), c.program);
        // The step is recorded even when no parameter moves, as with programs 0 and 11, whose
        // expected sets are empty.
        EXPECT_EQ(fresh.undoHistory.undoStack.size(), 1u) << "one step per program";
    }
}

TEST_F(ProgramTest, CafeRestroomSetsSpaceToTheMiddleOfItsRange)
{
    HostProbe host(processor);
    processor.setCurrentProgram(12);
    // getValue is normalised, so 0.5 is the midpoint whatever the plain range is. The gesture
    // counts below show that no other parameter is touched on the way.
    EXPECT_FLOAT_EQ(parameterOf(processor, ParameterIds::space).getValue(), 0.5f);
    EXPECT_EQ(host.gestures[indexOf(processor, ParameterIds::space)], 1);
    EXPECT_EQ(host.totalGestures(), 1);
}

TEST_F(ProgramTest, SelectingIsOneUndoStep)
{
    dragTo(processor, ParameterIds::input, 6.0f);
    processor.userPresetName = "Mine";
    // Captured after the name is set, because the snapshot includes the preset's identity as well
    // as the values.
    const auto before = processor.undoHistory.capture();

    processor.setCurrentProgram(7);
    EXPECT_FLOAT_EQ(plainValue(processor, ParameterIds::input), 0.0f) << "no row sets input: it returns to 0 dB";
    EXPECT_EQ(processor.userPresetName, "");
    // The drag made the first step and the selection the second. A step holds the state before its
    // change, so the newest one must equal the capture taken just before selecting.
    ASSERT_EQ(processor.undoHistory.undoStack.size(), 2u);
    EXPECT_EQ(processor.undoHistory.undoStack.back(), before);

    processor.undoHistory.undo();
    // The captures are equal although the program number is now 7 and was 0 before: while a user
    // name is set, the identity comes from that name and not from the number.
    EXPECT_EQ(processor.undoHistory.capture(), before);
    EXPECT_EQ(processor.userPresetName, "Mine");
    EXPECT_EQ(processor.currentProgram.load(), 7) << "a user key leaves the program as it is";
}

TEST_F(ProgramTest, SelectingTheCurrentProgramAgainOnlyClearsTheUserName)
{
    processor.setCurrentProgram(6);
    processor.userPresetName = "Mine";
    // Created after the first selection, so that only the repeated one is counted.
    HostProbe host(processor);
    processor.setCurrentProgram(6);
    EXPECT_EQ(host.totalChanges(), 0);
    EXPECT_EQ(host.totalGestures(), 0);
    EXPECT_EQ(processor.userPresetName, "");
}

TEST_F(ProgramTest, BypassIsNeverTouched)
{
    setPlain(processor, ParameterIds::bypass, 1.0f);
    // The preset asks for bypass 0 while the processor has it at 1, so a loader that applied the
    // id would be caught by the value check.
    auto presetFile = presetXml(R"(<Kelpmoor program="3"><PARAM id="bypass" value="0"/></Kelpmoor>)");

    const std::vector<std::function<void()>> actions {
        [&] { processor.setCurrentProgram(0); },
        [&] { processor.setCurrentProgram(10); },
        [&] { processor.resetToInitPreset(); },
        [&] { processor.applyPresetXml(*presetFile, "Mine"); },
    };
    for (int program = 0; program < numFactoryPresets; ++program)
    {
        processor.setCurrentProgram(program);
        EXPECT_FLOAT_EQ(plainValue(processor, ParameterIds::bypass), 1.0f) << program;
    }
    for (size_t i = 0; i < actions.size(); ++i)
    {
        HostProbe host(processor);
        actions[i]();
        EXPECT_FLOAT_EQ(plainValue(processor, ParameterIds::bypass), 1.0f) << i;
        // The value alone would not reveal a write of the same value. The missing entry in the
        // change map shows that the host is not told about bypass at all.
        EXPECT_EQ(host.changes.count(indexOf(processor, ParameterIds::bypass)), 0u) << i;
    }
}

TEST_F(ProgramTest, SmallDifferencesAreLeftAlone)
{
    auto& mix = parameterOf(processor, ParameterIds::mix);
    const float defaultValue = mix.getDefaultValue();
    struct Case
    {
        float offset;
        bool touched;
    };
    // A selection rewrites a parameter only when it differs by more than a small tolerance, which
    // these cases place between 0.6e-7 and 3.0e-7 of the normalised value. An offset of 0.5e-7 is
    // left in place, while 3.0e-7 is reported to the host and set back to exactly the default.
    for (const Case& c : { Case { 0.5e-7f, false }, Case { -0.6e-7f, false }, Case { 3.0e-7f, true },
                           Case { -3.0e-7f, true } })
    {
        mix.setValueNotifyingHost(defaultValue + c.offset);
        // Guards against an offset so small that float rounding swallows it, which would make the
        // untouched cases pass without testing anything.
        ASSERT_NE(mix.getValue(), defaultValue);
        HostProbe host(processor);
        processor.setCurrentProgram(0);
        EXPECT_EQ(host.changes.count(mix.getParameterIndex()) > 0, c.touched) << c.offset;
        EXPECT_EQ(mix.getValue() == defaultValue, c.touched) << c.offset;
    }
}

TEST_F(ProgramTest, SelectionOffTheMessageThreadRecordsNoStep)
{
    processor.userPresetName = "Mine";
    // Joining straight away means that the checks below run after the selection has finished and
    // don't race with it.
    std::thread([this] { processor.setCurrentProgram(8); }).join();

    EXPECT_EQ(processor.currentProgram.load(), 8);
    EXPECT_FLOAT_EQ(plainValue(processor, ParameterIds::mix), 1.0f);
    EXPECT_TRUE(processor.undoHistory.undoStack.empty());

    // The name belongs to the message thread, which clears it when it next reaches for it.
    EXPECT_EQ(processor.presetKey(), "user:Mine");
    runHandOver();
    EXPECT_EQ(processor.userPresetName, "");
    EXPECT_EQ(processor.presetKey(), "program:8");
}

TEST_F(ProgramTest, PendingNameClearNeverOverwritesALaterPreset)
{
    processor.userPresetName = "Old";
    // Leaves a request to clear the name "Old" waiting for the message thread.
    std::thread([this] { processor.setCurrentProgram(2); }).join();
    auto xml = presetXml(R"(<Kelpmoor program="4"><PARAM id="mix" value="0.5"/></Kelpmoor>)");
    // Loading settles the waiting clear before it records its step. Otherwise the step would carry
    // the key "user:Old", and a clear still pending would wipe "New" at the hand-over.
    ASSERT_TRUE(processor.applyPresetXml(*xml, "New"));
    // One step in all: the load records it, and the selection from the other thread adds none.
    ASSERT_EQ(processor.undoHistory.undoStack.size(), 1u);
    EXPECT_EQ(processor.undoHistory.undoStack.back().key, "program:2") << "the step holds the identity before the load";
    runHandOver();
    EXPECT_EQ(processor.userPresetName, "New");
}

TEST_F(ProgramTest, ResetToInitPreset)
{
    // The starting state differs from init in every way that the checks look at: row 13 changes
    // SPACE and OUTPUT, the drag moves INPUT, and a user name is set.
    processor.setCurrentProgram(13);
    processor.userPresetName = "Mine";
    dragTo(processor, ParameterIds::input, -3.0f);
    const auto stackBefore = processor.undoHistory.undoStack.size();

    processor.resetToInitPreset();
    EXPECT_TRUE(changedFromDefaults().empty());
    EXPECT_EQ(processor.currentProgram.load(), 0);
    EXPECT_EQ(processor.userPresetName, "");
    EXPECT_EQ(processor.undoHistory.undoStack.size(), stackBefore + 1);
}

TEST_F(ProgramTest, ApplyPresetXml)
{
    struct Case
    {
        const char* what;
        const char* xml;
        bool accepted;
        int program;
        float mix; // plain value afterwards
    };
    // A program number outside the table, or none at all, becomes 0 and does not reject the
    // preset. Only the root tag decides that, and its case is ignored. Values are limited to the
    // range, so 2 gives 1.0, and an unusable value gives the default.
    const Case cases[] = {
        { "plain", R"(<Kelpmoor program="9"><PARAM id="mix" value="0.234"/></Kelpmoor>)", true, 9, 0.234f },
        { "lower-case root", R"(<kelpmoor program="3"><PARAM id="mix" value="0.5"/></kelpmoor>)", true, 3, 0.5f },
        { "program 20", R"(<Kelpmoor program="20"><PARAM id="mix" value="0.5"/></Kelpmoor>)", true, 0, 0.5f },
        { "negative program", R"(<Kelpmoor program="-1"/>)", true, 0, 0.35f },
        { "no program", R"(<Kelpmoor><PARAM id="mix" value="0.5"/></Kelpmoor>)", true, 0, 0.5f },
        { "mix above its range", R"(<Kelpmoor><PARAM id="mix" value="2"/></Kelpmoor>)", true, 0, 1.0f },
        { "NaN keeps the default", R"(<Kelpmoor><PARAM id="mix" value="nan"/></Kelpmoor>)", true, 0, 0.35f },
        { "any child type, first match wins",
          R"(<Kelpmoor><X id="mix" value="0.7"/><PARAM id="mix" value="0.1"/></Kelpmoor>)", true, 0, 0.7f },
        { "other root", R"(<Preset program="3"><PARAM id="mix" value="0.5"/></Preset>)", false, 5, 0.9f },
    };
    for (const auto& c : cases)
    {
        KLPMProcessor fresh;
        // These start values match neither the defaults nor the accepted results. A refused preset
        // must leave 5 and 0.9 standing, and an accepted one must bring ROOM back from 0.8 to 0.4
        // although no case mentions it.
        fresh.currentProgram = 5;
        setPlain(fresh, ParameterIds::mix, 0.9f);
        setPlain(fresh, ParameterIds::room, 0.8f);
        auto xml = presetXml(c.xml);

        HostProbe host(fresh);
        EXPECT_EQ(fresh.applyPresetXml(*xml, "Wet Tiles"), c.accepted) << c.what;
        EXPECT_EQ(fresh.currentProgram.load(), c.program) << c.what;
        EXPECT_NEAR(plainValue(fresh, ParameterIds::mix), c.mix, 1.0e-6f) << c.what;
        EXPECT_EQ(fresh.userPresetName, c.accepted ? "Wet Tiles" : "") << c.what;
        EXPECT_EQ(fresh.undoHistory.undoStack.size(), c.accepted ? 1u : 0u) << c.what;
        if (c.accepted)
        {
            EXPECT_FLOAT_EQ(plainValue(fresh, ParameterIds::room), 0.4f) << "unmentioned: default; " << c.what;
            EXPECT_EQ(host.totalGestures(), host.totalChanges()) << "every change inside a gesture; " << c.what;
            EXPECT_EQ(fresh.presetKey(), "user:Wet Tiles");
        }
        else
        {
            EXPECT_EQ(host.totalChanges(), 0) << c.what;
        }
    }
}

TEST_F(ProgramTest, PresetXmlRoundTripsAndCarriesNoMappings)
{
    processor.setCurrentProgram(6);
    // An edit on top of the program makes the live values differ from row 6, so the preset has to
    // carry the values themselves and not just the program number.
    setPlain(processor, ParameterIds::tile, 0.25f);

    // Learn controller 7 on channel 1 for MIX.
    processor.midiLearn.startLearning();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 0);
    processor.midiLearn.processMidi(midi);
    processor.midiLearn.timerCallback();
    processor.midiLearn.assignLearnedController(ParameterIds::mix);
    ASSERT_EQ(processor.midiLearn.getMappings().size(), 1u);

    auto xml = processor.createPresetXml();
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Kelpmoor");
    // The fallback of -1 keeps a missing attribute from passing as a real program number.
    EXPECT_EQ(xml->getIntAttribute("program", -1), 6);
    EXPECT_EQ(xml->getChildByName("MIDI_MAPPINGS"), nullptr);
    EXPECT_EQ(xml->getChildByName("COMPARE"), nullptr);
    // The exact count also catches an extra child with a name that the two checks above don't look
    // for.
    EXPECT_EQ(xml->getNumChildElements(), 9);

    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    // The same processor writes its mappings into the session state but not into the preset, so
    // loading a preset elsewhere can't replace that user's controller assignments.
    auto saved = KLPMProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
    ASSERT_NE(saved, nullptr);
    EXPECT_NE(saved->getChildByName("MIDI_MAPPINGS"), nullptr) << "the state keeps them";

    KLPMProcessor other;
    ASSERT_TRUE(other.applyPresetXml(*xml, "Copy"));
    EXPECT_EQ(liveValues(other), liveValues(processor));
    EXPECT_EQ(other.currentProgram.load(), 6);
    EXPECT_TRUE(other.midiLearn.getMappings().empty());
}

namespace
{
// A processor as the VST3 wrapper makes it, with a user's edit of DOOR in its undo history and a user preset
// loaded: a VST3 host's program choice waits there for the message thread's next hand-over.
class HostProgramTest : public ::testing::Test
{
protected:
    // Tests that loop over cases call this again themselves. Assigning the new processor destroys
    // the old one, so anything tied to the old one has to be gone by then.
    void SetUp() override
    {
        processor = makeProcessorAs(juce::AudioProcessor::wrapperType_VST3);
        dragTo(*processor, ParameterIds::door, 0.7f);
        processor->userPresetName = "Mine";
    }

    // Stands for the thread that makes the call. The test's own thread plays the message thread,
    // and "other" is a short-lived std::thread.
    enum class Thread
    {
        message,
        other
    };

    void chooseInHost(int program, Thread thread)
    {
        if (thread == Thread::message)
            processor->setCurrentProgram(program);
        else
            std::thread([&] { processor->setCurrentProgram(program); }).join();
    }

    // The plain value of each parameter after the row of the given program, with "bypass" as it is.
    std::vector<float> rowValues(int program)
    {
        // This processor is not made as a VST3 one, so its selection takes effect at once and
        // gives the values to expect without a hand-over. Bypass is copied first because a row
        // leaves it alone and the comparison includes it.
        KLPMProcessor fresh;
        setPlain(fresh, ParameterIds::bypass, plainValue(*processor, ParameterIds::bypass));
        fresh.setCurrentProgram(program);
        return liveValues(fresh);
    }

    std::unique_ptr<KLPMProcessor> processor;
};
} // namespace

TEST_F(HostProgramTest, AChoiceIsAppliedAtTheNextHandOverWithAGesturePerChange)
{
    // "Mix / Room Only" sets MIX and OUTPUT and puts the edited DOOR back to its default. On the message thread
    // the choice records one undo step, as it would at once; from another thread it records none.
    for (const auto thread : { Thread::message, Thread::other })
    {
        SetUp();
        const auto before = liveValues(*processor);
        const auto steps = processor->undoHistory.undoStack.size();
        // Made after SetUp has replaced the processor, and out of scope before the next pass
        // replaces it again.
        HostProbe host(*processor);

        chooseInHost(8, thread);
        EXPECT_EQ(liveValues(*processor), before) << "nothing changes before the hand-over";
        EXPECT_EQ(processor->getCurrentProgram(), 0);
        EXPECT_EQ(host.totalChanges(), 0);

        runHandOver();
        EXPECT_EQ(liveValues(*processor), rowValues(8));
        EXPECT_EQ(processor->getCurrentProgram(), 8);
        EXPECT_EQ(processor->userPresetName, "");
        // DOOR belongs here although row 8 doesn't set it, because the drag to 0.7 has to be
        // undone. Together with MIX and OUTPUT that makes the three gestures expected below.
        const std::set<int> changed { indexOf(*processor, ParameterIds::door), indexOf(*processor, ParameterIds::mix),
                                      indexOf(*processor, ParameterIds::output) };
        for (int index : changed)
        {
            EXPECT_GE(host.changes[index], 1) << "the host is told of parameter " << index;
            EXPECT_EQ(host.gestures[index], 1) << "parameter " << index;
        }
        EXPECT_EQ(host.totalGestures(), 3);
        EXPECT_EQ(processor->undoHistory.undoStack.size(), steps + (thread == Thread::message ? 1u : 0u));
    }
}

TEST_F(HostProgramTest, TheLastOfSeveralChoicesBeforeTheHandOverIsTheOneApplied)
{
    // "Party / Door Ajar", then "Mix / Room Only": the host is told of every value that the second changes from
    // the state before both, and DOOR ends at the second row's value, not the first's.
    HostProbe host(*processor);
    // Only one choice can wait at a time: the second call replaces the first and does not queue
    // behind it.
    chooseInHost(5, Thread::other);
    chooseInHost(8, Thread::other);
    runHandOver();

    EXPECT_EQ(liveValues(*processor), rowValues(8));
    EXPECT_EQ(processor->getCurrentProgram(), 8);
    for (const char* id : { ParameterIds::door, ParameterIds::mix, ParameterIds::output })
        EXPECT_GE(host.changes[indexOf(*processor, id)], 1) << id;
}

TEST_F(HostProgramTest, ARestoreBeforeTheHandOverCancelsTheChoice)
{
    // A host that reopens a project sets the program it remembers, then the saved state, which names its own
    // program: the edits made after that program stay, and the host hears nothing of the program afterwards. A
    // state that is refused changes nothing, so the choice stands.
    KLPMProcessor saved;
    // The edits below move both parameters away from this row, so applying program 2 again after
    // the restore would visibly overwrite them.
    saved.setCurrentProgram(2); // "Room / Large Restroom": CAFE RESTROOM, ROOM 1
    dragTo(saved, ParameterIds::room, 0.9f);
    dragTo(saved, ParameterIds::space, 2.0f);
    const auto blob = save(saved);

    struct Case
    {
        const char* what;
        Thread chooseOn, restoreOn;
        bool refused;
    };
    const Case cases[] = {
        { "all on the message thread", Thread::message, Thread::message, false },
        { "choice and restore on another thread", Thread::other, Thread::other, false },
        { "choice on the message thread, restore on another", Thread::message, Thread::other, false },
        { "refused state", Thread::other, Thread::other, true },
    };
    for (const auto& c : cases)
    {
        SetUp();
        chooseInHost(2, c.chooseOn);
        // The length of 11 covers the text without its terminating zero. These bytes are no valid
        // state, so the restore has to refuse them.
        const auto state = c.refused ? juce::MemoryBlock("not a state", 11) : blob;
        if (c.restoreOn == Thread::message)
            restore(*processor, state);
        else
            std::thread([&] { restore(*processor, state); }).join();
        // Attached after the restore, so it counts only what the hand-over does. A cancelled
        // choice must give zero.
        HostProbe host(*processor);
        runHandOver();

        if (c.refused)
        {
            // The refused restore leaves the choice waiting, so the hand-over applies row 2 in
            // full and also puts the dragged DOOR back.
            EXPECT_EQ(liveValues(*processor), rowValues(2)) << c.what;
            continue;
        }
        EXPECT_EQ(liveValues(*processor), liveValues(saved)) << c.what;
        // Row 2 sets ROOM to 1, so 0.9 shows that the saved edit survived. The program number
        // can't show this, since it is 2 either way.
        EXPECT_FLOAT_EQ(plainValue(*processor, ParameterIds::room), 0.9f) << c.what;
        EXPECT_EQ(processor->getCurrentProgram(), 2) << c.what;
        EXPECT_EQ(host.totalChanges(), 0) << c.what;
        // SetUp's drag had left a step, so an empty stack means that the restore dropped the
        // earlier history and that the cancelled choice added nothing.
        EXPECT_TRUE(processor->undoHistory.undoStack.empty()) << c.what;
    }
}

TEST_F(HostProgramTest, TheEditorsChoiceIsAppliedAtOnce)
{
    const auto steps = processor->undoHistory.undoStack.size();
    // selectProgram does not wait for the hand-over, even on a VST3 processor; setCurrentProgram
    // is the call that does. The checks follow without runHandOver for that reason.
    processor->selectProgram(8);
    EXPECT_EQ(liveValues(*processor), rowValues(8));
    EXPECT_EQ(processor->getCurrentProgram(), 8);
    EXPECT_EQ(processor->userPresetName, "");
    EXPECT_EQ(processor->undoHistory.undoStack.size(), steps + 1);

    processor->selectProgram(14);
    EXPECT_EQ(processor->getCurrentProgram(), 8) << "an index out of range is ignored";
}
