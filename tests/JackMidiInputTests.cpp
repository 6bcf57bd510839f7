#include "engine/JackMidiInput.h"
#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "tests/support/AudioThreadGuard.h"
#include "tests/support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> drainAll(JackMidiInput& input)
{
    std::vector<Bytes> out;
    input.drain([&out](const std::uint8_t* data, int numBytes) { out.emplace_back(data, data + numBytes); });
    return out;
}

} // namespace

TEST(JackMidiInput, QueuesShortMessagesInOrderAndRefusesTheRest)
{
    JackMidiInput input;
    const std::uint8_t bytes[] = { 0xb0, 7, 100, 0x12 };
    struct Case
    {
        const std::uint8_t* data;
        int numBytes;
        bool queued;
    };
    const Case cases[] = {
        { bytes, 3, true },     // a controller
        { bytes, 1, true },     // a one-byte message
        { bytes + 1, 2, true }, // two bytes
        { bytes, 4, false },    // longer than any short message
        { bytes, 0, false },
        { bytes, -1, false },
        { nullptr, 3, false },
    };
    std::vector<Bytes> expected;
    for (const auto& c : cases)
    {
        EXPECT_EQ(input.push(c.data, c.numBytes), c.queued) << c.numBytes;
        if (c.queued)
            expected.emplace_back(c.data, c.data + c.numBytes);
    }
    EXPECT_EQ(drainAll(input), expected);
    EXPECT_TRUE(drainAll(input).empty());
}

// A full queue drops other messages, but keeps the newest value of each controller that finds it full: a drain
// hands those on after the queued messages, one for each controller.
TEST(JackMidiInput, AFullQueueKeepsTheLastValueOfEachControllerAndRecoversAfterADrain)
{
    JackMidiInput input;
    const auto controller = [](int i) {
        return Bytes { 0xb0, static_cast<std::uint8_t>(i % 128), static_cast<std::uint8_t>(i / 128) };
    };
    for (int i = 0; i < JackMidiInput::queueSize + 10; ++i)
        EXPECT_TRUE(input.push(controller(i).data(), 3)) << i;
    const std::uint8_t noteOn[] = { 0x90, 60, 100 };
    EXPECT_FALSE(input.push(noteOn, 3)) << "a message other than a controller is dropped";

    std::vector<Bytes> expected;
    for (int i = 0; i < JackMidiInput::queueSize - 1; ++i)
        expected.push_back(controller(i));
    // Messages 1023 to 1033 found the queue full: controller 127 at 7, then 0 to 9 at 8, in the order of the
    // controllers' numbers.
    for (int number = 0; number < 10; ++number)
        expected.push_back({ 0xb0, static_cast<std::uint8_t>(number), 8 });
    expected.push_back({ 0xb0, 127, 7 });
    EXPECT_EQ(drainAll(input), expected);
    EXPECT_TRUE(drainAll(input).empty());

    // The ring wraps: a second round comes out whole.
    for (int i = 0; i < 700; ++i)
    {
        const std::uint8_t message[] = { 0x90, static_cast<std::uint8_t>(i % 128), 1 };
        ASSERT_TRUE(input.push(message, 3));
    }
    EXPECT_EQ(drainAll(input).size(), 700u);
}

// Messages that arrive while a drain is under way wait for the next drain; the newest value of a controller that
// found the queue full then comes after them, never before, unless a newer value of it was queued after it.
TEST(JackMidiInput, AValueKeptDuringADrainComesAfterTheMessagesQueuedBeforeIt)
{
    for (const int later : { -1, 55 }) // a value queued after the first drain, or none
    {
        JackMidiInput input;
        const auto controller = [&input](int value) {
            const std::uint8_t message[] = { 0xb0, 7, static_cast<std::uint8_t>(value) };
            return input.push(message, 3);
        };
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(controller(1 + i % 127));

        std::vector<int> values;
        bool burstSent = false;
        const auto collect = [&](const std::uint8_t* data, int) {
            values.push_back(data[2]);
            if (!burstSent) // more than the ring can take, ending at 0
            {
                burstSent = true;
                for (int i = 0; i < 2000; ++i)
                    controller(i == 1999 ? 0 : 1 + i % 127);
            }
        };
        input.drain(collect);
        if (later >= 0)
        {
            ASSERT_TRUE(controller(later));
        }
        input.drain(collect);
        input.drain(collect);
        ASSERT_FALSE(values.empty());
        EXPECT_EQ(values.back(), later >= 0 ? later : 0) << values.size() << " values";
    }
}

// The JACK thread pushes bursts that overflow the ring while the audio thread drains: every message comes out
// whole, and each controller ends at its last value.
TEST(JackMidiInput, OverflowingBurstsAgainstDrainsEndEachControllerAtItsLastValue)
{
    JackMidiInput input;
    constexpr int controllers = 4, rounds = 100, burst = 1500;
    std::atomic<bool> done { false };
    std::thread producer([&] {
        for (int round = 0; round < rounds; ++round)
            for (int i = 0; i < burst; ++i)
            {
                const std::uint8_t message[] = { 0xb0, static_cast<std::uint8_t>(i % controllers),
                                                 static_cast<std::uint8_t>((round + i) % 128) };
                input.push(message, 3);
            }
        done.store(true);
    });
    std::array<int, controllers> last { -1, -1, -1, -1 };
    int torn = 0;
    const auto collect = [&](const std::uint8_t* data, int numBytes) {
        if (numBytes != 3 || data[0] != 0xb0 || data[1] >= controllers)
            ++torn;
        else
            last[data[1]] = data[2];
    };
    while (!done.load())
        input.drain(collect);
    producer.join();
    input.drain(collect);
    EXPECT_EQ(torn, 0);
    for (int c = 0; c < controllers; ++c)
        EXPECT_EQ(last[static_cast<size_t>(c)], (rounds - 1 + burst - controllers + c) % 128) << c;
}

// Only the Standalone has the JACK MIDI input; the plug-in formats take their MIDI from the host alone.
TEST(JackMidiInput, OnlyTheStandaloneHasOne)
{
    using W = juce::AudioProcessor::WrapperType;
    const W withoutOne[] = { W::wrapperType_Undefined, W::wrapperType_VST3, W::wrapperType_LV2 };
    for (const auto type : withoutOne)
        EXPECT_EQ(makeProcessorAs(type)->jackMidiInput, nullptr) << static_cast<int>(type);
    EXPECT_NE(makeProcessorAs(W::wrapperType_Standalone)->jackMidiInput, nullptr);
}

// What the JACK port queues reaches MIDI learn in the next block, beside the block's own MIDI, without the audio
// thread allocating or locking: a capture while learning, then a mapped controller moving its parameter.
TEST(JackMidiInput, QueuedControllersReachMidiLearnThroughProcessBlock)
{
    const bool hooks = audiothread::hooksAvailable();
    auto processor = makeProcessorAs(juce::AudioProcessor::wrapperType_Standalone);
    ASSERT_NE(processor->jackMidiInput, nullptr);
    auto& input = *processor->jackMidiInput;
    auto& learn = processor->midiLearn;
    processor->setNonRealtime(false);
    processor->prepareToPlay(48000.0, 64);

    juce::AudioBuffer<float> audio(2, 64);
    audio.clear();
    juce::MidiBuffer midi;
    midi.ensureSize(64);

    const auto run = [&] {
        audiothread::resetCounts();
        {
            audiothread::Scope scope;
            processor->processBlock(audio, midi);
        }
        const auto counted = audiothread::counts();
        if (hooks)
        {
            EXPECT_EQ(counted.allocations, 0) << audiothread::firstEventTrace();
            EXPECT_EQ(counted.frees, 0) << audiothread::firstEventTrace();
            EXPECT_EQ(counted.locks, 0) << audiothread::firstEventTrace();
        }
        learn.timerCallback();
    };

    learn.startLearning();
    const std::uint8_t noteOn[] = { 0x90, 60, 100 };
    const std::uint8_t controller[] = { 0xb2, 21, 5 }; // channel 3, controller 21
    ASSERT_TRUE(input.push(noteOn, 3));
    ASSERT_TRUE(input.push(controller, 3));
    run();
    ASSERT_EQ(learn.getLearnState(), MidiLearnManager::LearnState::captured);
    EXPECT_EQ(learn.getLearnedChannel(), 3);
    EXPECT_EQ(learn.getLearnedControllerNumber(), 21);
    learn.assignLearnedController(ParameterIds::mix);

    auto& mix = *processor->parameters.getParameter(ParameterIds::mix);
    for (const int value : { 0, 127, 64 })
    {
        const std::uint8_t message[] = { 0xb2, 21, static_cast<std::uint8_t>(value) };
        ASSERT_TRUE(input.push(message, 3));
        run();
        EXPECT_FLOAT_EQ(mix.getValue(), static_cast<float>(value) / 127.0f);
    }
    EXPECT_TRUE(midi.isEmpty()) << "the block's own buffer is left as it was";
    EXPECT_TRUE(drainAll(input).empty()) << "processBlock takes every queued message";
    processor->releaseResources();
}

namespace
{
// A Standalone processor prepared for blocks of 64 samples, with controller 7 on channel 1 mapped to MIX.
struct StandaloneWithMix
{
    StandaloneWithMix()
    {
        processor->setNonRealtime(false);
        processor->prepareToPlay(48000.0, 64);
        audio.clear();
        learn.startLearning();
        const std::uint8_t controller[] = { 0xb0, 7, 0 };
        input.push(controller, 3);
        block();
        learn.assignLearnedController(ParameterIds::mix);
    }
    ~StandaloneWithMix() { processor->releaseResources(); }

    // One block, then a tick of MIDI learn's timer.
    void block()
    {
        processor->processBlock(audio, midi);
        learn.timerCallback();
    }
    void pushController(int value)
    {
        const std::uint8_t message[] = { 0xb0, 7, static_cast<std::uint8_t>(value) };
        ASSERT_TRUE(input.push(message, 3));
    }

    std::unique_ptr<KLPMProcessor> processor = makeProcessorAs(juce::AudioProcessor::wrapperType_Standalone);
    JackMidiInput& input = *processor->jackMidiInput;
    MidiLearnManager& learn = processor->midiLearn;
    juce::RangedAudioParameter& mix = *processor->parameters.getParameter(ParameterIds::mix);
    juce::AudioBuffer<float> audio { 2, 64 };
    juce::MidiBuffer midi;
};

// Counts the values that reach a parameter.
struct ValueCounter : juce::AudioProcessorParameter::Listener
{
    explicit ValueCounter(juce::AudioProcessorParameter& p) : parameter(p) { parameter.addListener(this); }
    ~ValueCounter() override { parameter.removeListener(this); }
    void parameterValueChanged(int, float) override { ++values; }
    void parameterGestureChanged(int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    int values = 0;
};
} // namespace

// A drain takes both parts of a ring that wraps: the next drain finds nothing, and every controller message sent
// across the end of the ring reaches the parameter once.
TEST(JackMidiInput, ADrainAcrossTheEndOfTheRingTakesEveryMessageOnce)
{
    StandaloneWithMix app;
    // Move the ring's start close to its end with messages that drive nothing.
    for (int i = 0; i < JackMidiInput::queueSize - 40; ++i)
    {
        const std::uint8_t noteOn[] = { 0x90, static_cast<std::uint8_t>(i % 128), 1 };
        ASSERT_TRUE(app.input.push(noteOn, 3));
    }
    app.block();

    ValueCounter counter(app.mix);
    constexpr int count = 100;
    for (int i = 0; i < count; ++i)
        app.pushController(i + 1);
    app.block();
    EXPECT_EQ(counter.values, count);
    EXPECT_FLOAT_EQ(app.mix.getValue(), static_cast<float>(count) / 127.0f);
    app.block();
    EXPECT_EQ(counter.values, count) << "the part after the end of the ring came back";
    EXPECT_TRUE(drainAll(app.input).empty());
}

// Controller bursts within one JACK period that overflow MIDI learn's queue, the JACK port's queue or both still
// leave MIX at the burst's last value.
TEST(JackMidiInput, AnOverflowingBurstLeavesTheMappedParameterAtItsLastValue)
{
    StandaloneWithMix app;
    for (const int count : { 600, 1023, 1024, 3000 })
    {
        // Counting down to 0 through the other values, so no message but the last is 0.
        for (int i = 0; i < count - 1; ++i)
            app.pushController(1 + (count - 2 - i) % 127);
        app.pushController(0);
        app.block();
        EXPECT_EQ(app.mix.getValue(), 0.0f) << count << " messages; MIX at " << app.mix.getValue() * 127.0f << "/127";
        app.pushController(127);
        app.block();
        ASSERT_EQ(app.mix.getValue(), 1.0f);
    }
}
