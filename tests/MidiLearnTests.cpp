/*
 * Drives the MidiLearnManager of a real KLPMProcessor from both of its sides: processMidi plays
 * the audio thread, and timerCallback, called by hand, plays the message thread's timer. The audio
 * side notes a capture while listening and otherwise queues the values of mapped controllers; the
 * next tick completes the capture or applies the queue. The mappings show in three places, an
 * ordered list, what incoming controllers drive and a child of the state tree, and the tests check
 * that these agree. Order matters: a send has no visible effect before a tick, and an assignment
 * needs a completed capture.
 */
#include "engine/KLPMProcessor.h"
#include "engine/MidiLearnManager.h"
#include "engine/Parameters.h"
#include "tests/support/AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
using LearnState = MidiLearnManager::LearnState;

// The order is channel first, then number. MidiMapping is written the other way round in these
// tests, so the same pair looks swapped in the expected lists.
struct Cc
{
    int channel; // 1..16
    int number;
    int value;
};

// Each message gets its own sample position, 0, 1, 2 and so on, so the buffer hands them out in
// the order of the list.
juce::MidiBuffer controllerBuffer(std::initializer_list<Cc> messages)
{
    juce::MidiBuffer buffer;
    int position = 0;
    for (const auto& m : messages)
        buffer.addEvent(juce::MidiMessage::controllerEvent(m.channel, m.number, m.value), position++);
    return buffer;
}

// Counts host notifications and gestures of one parameter.
struct ParameterSpy : juce::AudioProcessorParameter::Listener
{
    // The spy registers itself here and leaves in its destructor, so it must be destroyed before
    // the parameter it watches.
    explicit ParameterSpy(juce::AudioProcessorParameter& p) : parameter(p) { parameter.addListener(this); }
    ~ParameterSpy() override { parameter.removeListener(this); }

    void parameterValueChanged(int, float newValue) override
    {
        ++changes;
        // The value is the normalised one from 0 to 1, so controller value 30 arrives as 30 / 127.
        // The start value of -1 can never come from a notification.
        lastValue = newValue;
    }
    // The start and the end of a gesture each add 1, so 0 means that neither was reported.
    void parameterGestureChanged(int, bool) override { ++gestures; }

    juce::AudioProcessorParameter& parameter;
    int changes = 0;
    int gestures = 0;
    float lastValue = -1.0f;
};

class MidiLearn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Counts the calls of onStateChange, which lets a test see both a missing and a surplus
        // notification.
        manager.onStateChange = [this] { ++notifications; };
    }

    void send(std::initializer_list<Cc> messages) { manager.processMidi(controllerBuffer(messages)); }
    // Running the timer by hand needs no message loop and lets a test decide exactly when queued
    // values are applied.
    void tick() { manager.timerCallback(); }

    // Learns the controller and assigns it, as the editor's MIDI-learn menu does.
    void learn(int channel, int number, const char* parameterId)
    {
        manager.startLearning();
        // The value does not matter for a capture; 0 is enough.
        send({ { channel, number, 0 } });
        tick();
        // A failed ASSERT leaves this helper but not the test that called it, so later failures in
        // the same test can follow from this one.
        ASSERT_EQ(manager.getLearnState(), LearnState::captured);
        manager.assignLearnedController(parameterId);
        ASSERT_EQ(manager.getLearnState(), LearnState::assigned);
    }

    // The pointer is dereferenced without a check, so the ID must belong to an existing parameter.
    juce::RangedAudioParameter& param(const char* id) { return *processor.parameters.getParameter(id); }
    // Gives the value in the parameter's own units, such as -24 to 24 for the input, whereas
    // getValue gives 0 to 1.
    float plain(const char* id) { return processor.parameters.getRawParameterValue(id)->load(); }

    juce::String mappingsXml()
    {
        const auto child = processor.parameters.state.getChildWithName(MidiLearnManager::mappingsType);
        // The text none keeps a missing child apart from an existing but empty one, which reads as
        // <MIDI_MAPPINGS/>.
        return child.isValid() ? child.toXmlString(juce::XmlElement::TextFormat().singleLine().withoutHeader())
                               : juce::String("none");
    }

    // Must stay above manager, which is a reference into it and is bound during construction.
    KLPMProcessor processor;
    MidiLearnManager& manager = processor.midiLearn;
    int notifications = 0;
};
} // namespace

TEST_F(MidiLearn, StartsIdleAndLearningWithoutInputStaysListening)
{
    EXPECT_EQ(manager.getLearnState(), LearnState::idle);
    EXPECT_TRUE(manager.getMappings().empty());

    manager.startLearning();
    EXPECT_EQ(manager.getLearnState(), LearnState::listening);
    tick();
    tick();
    EXPECT_EQ(manager.getLearnState(), LearnState::listening);

    manager.cancelLearning();
    EXPECT_EQ(manager.getLearnState(), LearnState::idle);
    EXPECT_TRUE(manager.getMappings().empty());
    // One notification comes from the start and one from the cancel. The two ticks without a
    // controller changed nothing and must not add any.
    EXPECT_EQ(notifications, 2);

    // A cancelled learn leaves nothing to assign.
    manager.assignLearnedController(ParameterIds::mix);
    EXPECT_TRUE(manager.getMappings().empty());
    EXPECT_EQ(manager.getLearnState(), LearnState::idle);
}

TEST_F(MidiLearn, CapturesTheFirstControllerAfterLearningStarts)
{
    learn(1, 7, ParameterIds::mix);
    const float mixBefore = plain(ParameterIds::mix);

    manager.startLearning();
    // Starting again forgets the controller learned before, so the menu cannot offer 7 while
    // nothing has been captured.
    EXPECT_EQ(manager.getLearnedControllerNumber(), -1);
    EXPECT_EQ(manager.getLearnedChannel(), -1);

    // Notes are not controllers; the first controller message wins, in this block and against later blocks.
    juce::MidiBuffer block;
    block.addEvent(juce::MidiMessage::noteOn(3, 60, 0.5f), 0);
    block.addEvent(juce::MidiMessage::controllerEvent(5, 21, 100), 1);
    block.addEvent(juce::MidiMessage::controllerEvent(1, 7, 127), 2); // mapped to MIX: must not move it
    manager.processMidi(block);
    // A later block with another controller must not replace the 21 that was seen first.
    send({ { 9, 64, 1 } });
    EXPECT_EQ(manager.getLearnState(), LearnState::listening) << "the capture completes on the timer";

    tick();
    EXPECT_EQ(manager.getLearnState(), LearnState::captured);
    EXPECT_EQ(manager.getLearnedControllerNumber(), 21);
    EXPECT_EQ(manager.getLearnedChannel(), 5);
    EXPECT_EQ(plain(ParameterIds::mix), mixBefore) << "while listening no controller drives a parameter";

    // Controllers 120 to 127 are controllers too.
    manager.startLearning();
    // Channel 16 is the upper end of the range, and the capture has to report it as 16, not
    // counted from 0.
    send({ { 16, 123, 0 } });
    tick();
    EXPECT_EQ(manager.getLearnedControllerNumber(), 123);
    EXPECT_EQ(manager.getLearnedChannel(), 16);

    // Cancel forgets a capture that the timer has not taken yet, but keeps the learned controller.
    manager.startLearning();
    send({ { 2, 30, 0 } });
    manager.cancelLearning();
    tick();
    EXPECT_EQ(manager.getLearnState(), LearnState::idle);
    // A new start and a tick without input would reach captured if the cancelled message were
    // still held somewhere.
    manager.startLearning();
    tick();
    EXPECT_EQ(manager.getLearnState(), LearnState::listening) << "a cancelled capture must not come back";
}

// Two rules shape the list: a controller drives one parameter, and a parameter has one controller.
// An assignment removes the entries that clash with it and appends the new one at the end.
TEST_F(MidiLearn, OneControllerPerParameterAndPerChannel)
{
    struct Step
    {
        int channel, number;
        const char* parameterId;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<MidiMapping> expected;
    };
    const std::vector<Case> cases {
        { "relearning a controller moves it to the new parameter",
          { { 1, 7, ParameterIds::mix }, { 1, 7, ParameterIds::room } },
          { { 7, 1, ParameterIds::room } } },
        { "the same number on another channel is another controller",
          { { 2, 7, ParameterIds::mix }, { 1, 7, ParameterIds::room } },
          { { 7, 2, ParameterIds::mix }, { 7, 1, ParameterIds::room } } },
        { "a second controller for a parameter replaces the first",
          { { 1, 7, ParameterIds::room }, { 1, 8, ParameterIds::room } },
          { { 8, 1, ParameterIds::room } } },
        { "both rules at once keep the order of the rest",
          { { 1, 1, ParameterIds::tile },
            { 1, 2, ParameterIds::door },
            { 1, 3, ParameterIds::mix },
            { 1, 1, ParameterIds::mix } },
          { { 2, 1, ParameterIds::door }, { 1, 1, ParameterIds::mix } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All cases share one manager, so the mappings of the case before have to go first.
        manager.clearMappings();
        for (const auto& step : c.steps)
            learn(step.channel, step.number, step.parameterId);
        EXPECT_EQ(manager.getMappings(), c.expected);

        // The table follows the list: every listed controller drives its parameter and nothing else moves.
        for (const char* id : ParameterIds::all)
            param(id).setValueNotifyingHost(param(id).getDefaultValue());
        // Sends the replaced controllers too. In the third case controller 7 must be dead, while 8
        // drives room to 1.
        for (const auto& step : c.steps)
            send({ { step.channel, step.number, 127 } });
        tick();
        for (const char* id : ParameterIds::all)
        {
            const bool mapped = std::any_of(c.expected.begin(), c.expected.end(),
                                            [id](const MidiMapping& m) { return m.parameterId == id; });
            EXPECT_EQ(param(id).getValue(), mapped ? 1.0f : param(id).getDefaultValue()) << id;
        }
    }
}

TEST_F(MidiLearn, AssignmentNeedsACaptureAndAParameter)
{
    // Each of these three early calls lacks something, and none may create a mapping. The last one
    // also has to keep the capture, so that the valid call after it still works.
    manager.assignLearnedController(ParameterIds::mix); // idle
    manager.startLearning();
    manager.assignLearnedController(ParameterIds::mix); // listening, nothing captured
    send({ { 1, 7, 0 } });
    tick();
    manager.assignLearnedController(""); // captured, but no parameter
    EXPECT_TRUE(manager.getMappings().empty());
    EXPECT_EQ(manager.getLearnState(), LearnState::captured);

    manager.assignLearnedController(ParameterIds::mix);
    manager.assignLearnedController(ParameterIds::room); // assigned already: ignored
    EXPECT_EQ(manager.getMappings(), (std::vector<MidiMapping> { { 7, 1, ParameterIds::mix } }));

    // findMapping returns the pair through these two references and tells by its result whether
    // there was one.
    int number = 0, channel = 0;
    EXPECT_TRUE(manager.findMapping(ParameterIds::mix, number, channel));
    EXPECT_EQ(number, 7);
    EXPECT_EQ(channel, 1);
    EXPECT_FALSE(manager.findMapping(ParameterIds::room, number, channel));
    EXPECT_FALSE(manager.findMapping("MIX", number, channel)) << "IDs compare exactly";
}

// A controller value becomes value / 127, and the parameter's own range turns that into a plain
// value.
TEST_F(MidiLearn, ControllerValuesFollowTheParametersOwnScaling)
{
    learn(1, 1, ParameterIds::mix);
    learn(1, 2, ParameterIds::duck);
    learn(1, 3, ParameterIds::space);
    learn(1, 4, ParameterIds::input);

    struct Case
    {
        int number, value;
        const char* parameterId;
        float expectedPlain;
    };
    // Duck switches at one half: 63 / 127 = 0.496 gives 0 and 64 / 127 = 0.504 gives 1. Space has
    // three positions, so the normalised value is doubled and rounded: 31 gives 0.49 and so 0, 32
    // gives 0.504 and so 1, 95 gives 1.496 and so 1, 96 gives 1.51 and so 2.
    const Case cases[] = {
        { 1, 0, ParameterIds::mix, 0.0f },      { 1, 127, ParameterIds::mix, 1.0f },
        { 1, 64, ParameterIds::mix, 64.0f / 127.0f },
        { 2, 63, ParameterIds::duck, 0.0f },    { 2, 64, ParameterIds::duck, 1.0f },
        { 2, 127, ParameterIds::duck, 1.0f },   { 2, 0, ParameterIds::duck, 0.0f },
        { 3, 0, ParameterIds::space, 0.0f },    { 3, 31, ParameterIds::space, 0.0f },
        { 3, 32, ParameterIds::space, 1.0f },   { 3, 95, ParameterIds::space, 1.0f },
        { 3, 96, ParameterIds::space, 2.0f },   { 3, 127, ParameterIds::space, 2.0f },
        { 4, 0, ParameterIds::input, -24.0f },  { 4, 127, ParameterIds::input, 24.0f },
    };
    for (const auto& c : cases)
    {
        send({ { 1, c.number, c.value } });
        tick();
        EXPECT_NEAR(plain(c.parameterId), c.expectedPlain, 1.0e-5f) << c.parameterId << " at " << c.value;
    }
}

TEST_F(MidiLearn, QueuedValuesReachTheHostWithoutGesturesOrUndoSteps)
{
    learn(1, 7, ParameterIds::mix);
    // Attached after the learning, so nothing from the setup is counted.
    ParameterSpy spy(param(ParameterIds::mix));
    // Compared with the state afterwards and not with false, because the check is about the
    // controller adding nothing to the history.
    const bool couldUndo = processor.undoHistory.canUndo();

    send({ { 1, 7, 10 }, { 1, 7, 20 }, { 1, 7, 30 } });
    EXPECT_EQ(spy.changes, 0) << "nothing is applied on the audio thread";
    tick();

    EXPECT_EQ(spy.changes, 3) << "every value of a tick is applied, in order";
    EXPECT_FLOAT_EQ(spy.lastValue, 30.0f / 127.0f);
    EXPECT_EQ(spy.gestures, 0);
    EXPECT_EQ(processor.undoHistory.canUndo(), couldUndo);
}

TEST_F(MidiLearn, ABurstBetweenTwoTicksAppliesTheFirst511ThenTheLastValue)
{
    learn(3, 20, ParameterIds::mix);
    ParameterSpy spy(param(ParameterIds::mix));

    juce::MidiBuffer burst;
    // Neighbouring values differ, since i % 128 moves on with each message. The message with i =
    // 599 carries 599 - 4 * 128 = 87, which must be the final value.
    for (int i = 0; i < 600; ++i)
        burst.addEvent(juce::MidiMessage::controllerEvent(3, 20, i % 128), i);
    manager.processMidi(burst);
    tick();
    EXPECT_EQ(spy.changes, 512) << "the first 511 in order, then the newest of those that found the queue full";
    EXPECT_FLOAT_EQ(spy.lastValue, static_cast<float>(599 % 128) / 127.0f);
    // The value kept beside the full queue has to be cleared once it is applied; otherwise this
    // tick would send it again.
    tick();
    EXPECT_EQ(spy.changes, 512) << "nothing is applied twice";

    // The ring is free again and wraps: two bursts of 300 across the end of the ring all arrive.
    for (int round = 0; round < 2; ++round)
    {
        // The second round shifts the values by one, so it ends at 300 % 128 = 44 where the first
        // ended at 43. A stale result from the first round cannot pass for the second.
        spy.changes = 0;
        juce::MidiBuffer half;
        for (int i = 0; i < 300; ++i)
            half.addEvent(juce::MidiMessage::controllerEvent(3, 20, (i + round) % 128), i);
        manager.processMidi(half);
        tick();
        EXPECT_EQ(spy.changes, 300);
        EXPECT_FLOAT_EQ(spy.lastValue, static_cast<float>((299 + round) % 128) / 127.0f);
    }
}

// However far a burst overflows the queue, each mapped controller ends at its own last value, also when the
// controllers' messages interleave.
TEST_F(MidiLearn, AnOverflowingBurstLeavesEachControllerAtItsLastValue)
{
    // The same number on two channels checks that the kept values are held per channel as well,
    // and channel 16 with number 127 is the top of the range.
    learn(1, 7, ParameterIds::mix);
    learn(2, 7, ParameterIds::room);
    learn(16, 127, ParameterIds::door);
    // Three controllers send in turn, so even a count of 511 makes 1533 messages, three times what
    // the queue takes.
    for (const int count : { 511, 512, 600, 1023, 3000 })
    {
        // Every value before the last is another than the last one.
        juce::MidiBuffer burst;
        for (int i = 0; i < count - 1; ++i)
        {
            // The values of MIX run from 1 to 127, those of room from 0 to 126 and those of door
            // are 100 or 101. The final 0, 127 and 64 therefore cannot be reached by an earlier
            // message.
            burst.addEvent(juce::MidiMessage::controllerEvent(1, 7, 1 + i % 127), 3 * i);
            burst.addEvent(juce::MidiMessage::controllerEvent(2, 7, i % 127), 3 * i + 1);
            burst.addEvent(juce::MidiMessage::controllerEvent(16, 127, 100 + i % 2), 3 * i + 2);
        }
        burst.addEvent(juce::MidiMessage::controllerEvent(1, 7, 0), 3 * count);
        burst.addEvent(juce::MidiMessage::controllerEvent(2, 7, 127), 3 * count + 1);
        burst.addEvent(juce::MidiMessage::controllerEvent(16, 127, 64), 3 * count + 2);
        manager.processMidi(burst);
        tick();
        EXPECT_EQ(param(ParameterIds::mix).getValue(), 0.0f) << count;
        EXPECT_EQ(param(ParameterIds::room).getValue(), 1.0f) << count;
        EXPECT_FLOAT_EQ(param(ParameterIds::door).getValue(), 64.0f / 127.0f) << count;
    }
}

// Values that the audio thread queues while a tick applies values wait for the next tick; the newest value of a
// controller that found the queue full then comes after them, never before, unless a newer value of it was queued
// after it.
TEST_F(MidiLearn, AValueKeptDuringATickComesAfterTheValuesQueuedBeforeIt)
{
    learn(1, 7, ParameterIds::mix);
    // Queues a burst from inside the parameter notification, that is, in the middle of a tick.
    // This produces on one thread, and repeatably, what the audio thread could do at that moment.
    struct BurstOnFirstChange : juce::AudioProcessorParameter::Listener
    {
        explicit BurstOnFirstChange(MidiLearnManager& m) : manager(m) {}
        void parameterValueChanged(int, float) override
        {
            // The burst's own values cause notifications too. Without this flag each of them would
            // queue another 1000 messages.
            if (sent)
                return;
            sent = true;
            juce::MidiBuffer burst; // more than the queue can take, ending at 0
            // The values before the last run from 1 to 127, so MIX at 0 proves that the last
            // message was applied after them.
            for (int i = 0; i < 1000; ++i)
                burst.addEvent(juce::MidiMessage::controllerEvent(1, 7, i == 999 ? 0 : 1 + i % 127), i);
            manager.processMidi(burst);
        }
        void parameterGestureChanged(int, bool) override {}

        MidiLearnManager& manager;
        bool sent = false;
    };
    auto& mix = param(ParameterIds::mix);
    // -1 means that nothing more is sent, as controller values start at 0. With 55 a newer value
    // enters the queue after the kept 0 and has to win, so a kept value must not simply come last
    // every time.
    for (const int later : { -1, 55 }) // a value queued after the first tick, or none
    {
        BurstOnFirstChange burstOnFirstChange(manager);
        mix.addListener(&burstOnFirstChange);
        juce::MidiBuffer first;
        for (int i = 0; i < 100; ++i)
            first.addEvent(juce::MidiMessage::controllerEvent(1, 7, 1 + i % 127), i);
        manager.processMidi(first);
        tick();
        if (later >= 0)
            send({ { 1, 7, later } });
        // The first of these ticks takes what was queued during the tick before; the second shows
        // that no older value follows and overwrites the result.
        tick();
        tick();
        // The listener lives for one pass of the loop, so it has to be removed before it goes out
        // of scope.
        mix.removeListener(&burstOnFirstChange);
        EXPECT_TRUE(burstOnFirstChange.sent);
        EXPECT_FLOAT_EQ(mix.getValue(), later >= 0 ? static_cast<float>(later) / 127.0f : 0.0f)
            << "MIX at " << mix.getValue() * 127.0f << "/127";
    }
}

TEST_F(MidiLearn, ProcessBlockHandsTheMidiToTheManagerUnchanged)
{
    // Goes through processBlock and not directly to the manager, which proves that the processor
    // passes its MIDI on.
    learn(1, 11, ParameterIds::door);
    processor.prepareToPlay(48000.0, 64);

    juce::AudioBuffer<float> audio(2, 64);
    audio.clear();
    auto midi = controllerBuffer({ { 1, 11, 127 } });
    processor.processBlock(audio, midi);
    tick();

    EXPECT_EQ(param(ParameterIds::door).getValue(), 1.0f);
    // The buffer belongs to the host and may be passed further, so the event must still be in it
    // with the same number and value.
    ASSERT_EQ(midi.getNumEvents(), 1);
    const auto message = (*midi.begin()).getMessage();
    EXPECT_TRUE(message.isControllerOfType(11));
    EXPECT_EQ(message.getControllerValue(), 127);
    processor.releaseResources();
}

TEST_F(MidiLearn, TheStateTreeHoldsTheMappingsInOrder)
{
    learn(1, 7, ParameterIds::mix);
    learn(16, 74, ParameterIds::room);
    EXPECT_EQ(mappingsXml(), "<MIDI_MAPPINGS><MAP cc=\"7\" ch=\"1\" param=\"mix\"/>"
                             "<MAP cc=\"74\" ch=\"16\" param=\"room\"/></MIDI_MAPPINGS>");
    EXPECT_EQ(processor.parameters.state.getChild(processor.parameters.state.getNumChildren() - 1).getType(),
              MidiLearnManager::mappingsType)
        << "the child is appended last";

    // Removing a parameter without a mapping leaves the tree alone.
    const auto before = processor.parameters.state.getChildWithName(MidiLearnManager::mappingsType);
    manager.removeMapping(ParameterIds::tile);
    EXPECT_EQ(processor.parameters.state.getChildWithName(MidiLearnManager::mappingsType), before)
        << "the same child, not a rewritten one";

    manager.removeMapping(ParameterIds::mix);
    EXPECT_EQ(mappingsXml(), "<MIDI_MAPPINGS><MAP cc=\"74\" ch=\"16\" param=\"room\"/></MIDI_MAPPINGS>");
    manager.clearMappings();
    EXPECT_EQ(mappingsXml(), "<MIDI_MAPPINGS/>");

    // Clearing with no mappings still writes the empty child.
    processor.parameters.state.removeChild(processor.parameters.state.getChildWithName(MidiLearnManager::mappingsType),
                                           nullptr);
    manager.clearMappings();
    EXPECT_EQ(mappingsXml(), "<MIDI_MAPPINGS/>");
}

TEST_F(MidiLearn, LoadingKeepsEveryEntryButOnlyValidOnesDrive)
{
    auto tree = processor.parameters.state;
    // One entry for each way to be invalid, between two valid ones. Loading has to keep them all,
    // so that a state with entries it cannot use loses nothing when it is saved again.
    auto mappings = juce::ValueTree::fromXml(
        "<MIDI_MAPPINGS>"
        "<MAP cc=\"7\" ch=\"1\" param=\"mix\"/>"
        "<MAP cc=\"8\" ch=\"17\" param=\"room\"/>"      // channel out of range
        "<MAP cc=\"9\" ch=\"1\" param=\"nothing\"/>"    // no such parameter
        "<MAP cc=\"128\" ch=\"1\" param=\"tile\"/>"     // controller out of range
        "<MAP ch=\"2\"/>"                               // incomplete
        "<OTHER cc=\"10\" ch=\"1\" param=\"door\"/>"    // any type of child counts
        "</MIDI_MAPPINGS>");
    tree.appendChild(mappings, nullptr);
    // A second child of the same type is not read, and a save leaves only its own.
    tree.appendChild(
        juce::ValueTree::fromXml("<MIDI_MAPPINGS><MAP cc=\"1\" ch=\"1\" param=\"output\"/></MIDI_MAPPINGS>"), nullptr);

    manager.startLearning();
    // Drops the notification of the start, so the zero below speaks for loading alone.
    notifications = 0;
    manager.loadFromState();
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(manager.getLearnState(), LearnState::listening) << "loading leaves the learn state alone";
    manager.cancelLearning();

    // A missing cc reads as -1 and a missing param as an empty text. The OTHER element is taken as
    // well, because the type of a grandchild is not looked at.
    const std::vector<MidiMapping> expected { { 7, 1, "mix" },   { 8, 17, "room" }, { 9, 1, "nothing" },
                                              { 128, 1, "tile" }, { -1, 2, "" },     { 10, 1, "door" } };
    EXPECT_EQ(manager.getMappings(), expected);

    for (const char* id : ParameterIds::all)
        param(id).setValueNotifyingHost(0.0f);
    // Sends all 16 * 128 = 2048 controllers at full value. An out-of-range entry that landed in
    // another controller's place would move a parameter here.
    juce::MidiBuffer all;
    for (int channel = 1; channel <= 16; ++channel)
        for (int number = 0; number < 128; ++number)
            all.addEvent(juce::MidiMessage::controllerEvent(channel, number, 127), 0);
    manager.processMidi(all);
    tick();
    for (const char* id : ParameterIds::all)
    {
        const bool drives = juce::String(id) == "mix" || juce::String(id) == "door";
        EXPECT_EQ(param(id).getValue(), drives ? 1.0f : 0.0f) << id;
    }

    // Out-of-range entries are written back as they were.
    manager.saveToState();
    EXPECT_EQ(mappingsXml(), "<MIDI_MAPPINGS><MAP cc=\"7\" ch=\"1\" param=\"mix\"/>"
                             "<MAP cc=\"8\" ch=\"17\" param=\"room\"/><MAP cc=\"9\" ch=\"1\" param=\"nothing\"/>"
                             "<MAP cc=\"128\" ch=\"1\" param=\"tile\"/><MAP cc=\"-1\" ch=\"2\" param=\"\"/>"
                             "<MAP cc=\"10\" ch=\"1\" param=\"door\"/></MIDI_MAPPINGS>");
    // Loading read the first child alone, and the save has to remove both old ones before it
    // writes its own. Two would remain if it replaced just one.
    int count = 0;
    for (const auto& child : processor.parameters.state)
        count += child.hasType(MidiLearnManager::mappingsType) ? 1 : 0;
    EXPECT_EQ(count, 1);

    // A tree without the child leaves no mappings, and nothing drives.
    processor.parameters.state.removeChild(processor.parameters.state.getChildWithName(MidiLearnManager::mappingsType),
                                           nullptr);
    manager.loadFromState();
    EXPECT_TRUE(manager.getMappings().empty());
    // MIX still stands at 1 from the sweep above; set to 0, it shows whether the controller moves
    // it.
    param(ParameterIds::mix).setValueNotifyingHost(0.0f);
    send({ { 1, 7, 127 } });
    tick();
    EXPECT_EQ(param(ParameterIds::mix).getValue(), 0.0f);
}

TEST_F(MidiLearn, MappingsTravelWithTheStateButNotWithPresets)
{
    learn(1, 7, ParameterIds::mix);
    learn(2, 9, ParameterIds::space);

    juce::MemoryBlock state;
    processor.getStateInformation(state);
    const auto preset = processor.createPresetXml();
    ASSERT_NE(preset, nullptr);
    // A preset describes the sound, and loading one must not change which controllers are mapped.
    EXPECT_EQ(preset->getChildByName("MIDI_MAPPINGS"), nullptr);

    KLPMProcessor other;
    other.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(other.midiLearn.getMappings(), manager.getMappings());
    EXPECT_EQ(other.midiLearn.getLearnState(), LearnState::idle);
    // The equal list above does not prove that the loaded mappings work; sending a controller
    // does. Value 127 must put space at its last position, 2.
    other.midiLearn.processMidi(controllerBuffer({ { 2, 9, 127 } }));
    other.midiLearn.timerCallback();
    EXPECT_EQ(other.parameters.getRawParameterValue(ParameterIds::space)->load(), 2.0f);
}

TEST_F(MidiLearn, TheAudioThreadNeitherAllocatesNorLocks)
{
    // Without the hooks the counts would stay at 0 and the test would pass without checking
    // anything.
    if (!audiothread::hooksAvailable())
        GTEST_SKIP() << "the allocation hooks are off in sanitizer builds";

    learn(1, 7, ParameterIds::mix);
    learn(4, 64, ParameterIds::duck);

    // Built before the audio thread's turn: mapped, unmapped and non-controller events, more than the ring holds.
    juce::MidiBuffer block;
    for (int i = 0; i < 1400; ++i)
    {
        // Even i gives number 7 on channel 1 or 3, odd i gives 64 on channel 2 or 4. The mapped
        // pairs (1, 7) and (4, 64) thus take half of the 1400 messages, and 700 is more than the
        // 511 that fit.
        block.addEvent(juce::MidiMessage::controllerEvent(1 + i % 4, i % 2 == 0 ? 7 : 64, i % 128), i);
        block.addEvent(juce::MidiMessage::noteOn(1, i % 128, 0.5f), i);
    }

    audiothread::resetCounts();
    {
        audiothread::Scope scope;
        manager.processMidi(block); // mapped values, the ring filling up and then dropping
    }
    // Runs outside the watched scopes, because the message thread may allocate and lock while it
    // applies values.
    tick();
    manager.startLearning();
    {
        audiothread::Scope scope;
        manager.processMidi(block); // listening: the capture
    }
    // Read before anything else runs; the numbers cover both scopes together, since the counts
    // were reset just once.
    const auto counted = audiothread::counts();
    EXPECT_EQ(counted.allocations, 0) << audiothread::firstEventTrace();
    EXPECT_EQ(counted.frees, 0) << audiothread::firstEventTrace();
    EXPECT_EQ(counted.locks, 0) << audiothread::firstEventTrace();
    // Proves that the second scope really went through the capture and did not merely pass the
    // events by.
    tick();
    EXPECT_EQ(manager.getLearnState(), LearnState::captured);
}

// The audio thread scans controllers while the message thread learns, assigns, removes, ticks and reloads the
// mappings. Meant for the ThreadSanitizer build; in a plain build it checks that nothing breaks.
TEST_F(MidiLearn, AudioAndMessageThreadsRunTogether)
{
    std::atomic<bool> running { true };
    std::thread audio([&] {
        // Built once before the loop. Its channels are 1 and 2 and its numbers 7 to 9, which is
        // what the check at the end relies on.
        const auto block = controllerBuffer({ { 1, 7, 100 }, { 1, 8, 30 }, { 2, 7, 127 }, { 1, 9, 64 } });
        while (running.load())
        {
            manager.processMidi(block);
            std::this_thread::yield();
        }
    });

    const char* targets[] = { ParameterIds::mix, ParameterIds::room, ParameterIds::duck };
    for (int round = 0; round < 300; ++round)
    {
        manager.startLearning();
        // The wait is bounded, so a capture that does not come cannot hang the test. The
        // assignment below then finds nothing captured and is ignored.
        for (int wait = 0; wait < 1000 && manager.getLearnState() != LearnState::captured; ++wait)
        {
            tick();
            std::this_thread::yield();
        }
        manager.assignLearnedController(targets[round % 3]);
        tick();
        if (round % 10 == 0)
            manager.removeMapping(targets[(round + 1) % 3]);
        if (round % 25 == 0)
            manager.loadFromState();
        if (round % 50 == 0)
            manager.clearMappings();
    }
    // The flag ends the loop and join waits for the last processMidi, so the final tick runs
    // alone. A std::thread that is destroyed before it is joined ends the program, so nothing
    // between its start and this point may return early.
    running = false;
    audio.join();
    tick();

    // A torn or mixed-up capture would show as a channel or number that the audio thread never
    // sent.
    for (const auto& mapping : manager.getMappings())
        EXPECT_TRUE(mapping.channel >= 1 && mapping.channel <= 2 && mapping.controllerNumber >= 7
                    && mapping.controllerNumber <= 9);
}
