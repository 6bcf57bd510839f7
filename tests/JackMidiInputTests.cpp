#include "engine/JackMidiInput.h"
#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "tests/support/AudioThreadGuard.h"
#include "tests/support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <memory>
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

TEST(JackMidiInput, AFullQueueDropsTheNewestAndRecoversAfterADrain)
{
    JackMidiInput input;
    int accepted = 0;
    for (int i = 0; i < JackMidiInput::queueSize + 10; ++i)
    {
        const std::uint8_t message[] = { 0xb0, static_cast<std::uint8_t>(i % 128), static_cast<std::uint8_t>(i / 128) };
        accepted += input.push(message, 3) ? 1 : 0;
    }
    EXPECT_EQ(accepted, JackMidiInput::queueSize - 1);
    const auto first = drainAll(input);
    ASSERT_EQ(static_cast<int>(first.size()), JackMidiInput::queueSize - 1);
    EXPECT_EQ(first.front(), (Bytes { 0xb0, 0, 0 }));
    EXPECT_EQ(first.back(), (Bytes { 0xb0, static_cast<std::uint8_t>((JackMidiInput::queueSize - 2) % 128),
                                     static_cast<std::uint8_t>((JackMidiInput::queueSize - 2) / 128) }));

    // The ring wraps: a second round comes out whole.
    for (int i = 0; i < 700; ++i)
    {
        const std::uint8_t message[] = { 0x90, static_cast<std::uint8_t>(i % 128), 1 };
        ASSERT_TRUE(input.push(message, 3));
    }
    EXPECT_EQ(drainAll(input).size(), 700u);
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
