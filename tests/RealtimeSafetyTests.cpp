#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "support/AudioThreadGuard.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int largestBlock = 4096;

struct OutputCheck
{
    long nonFinite = 0;
    long denormal = 0;

    void scan(const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const float x = b.getSample(ch, i);
                if (!std::isfinite(x))
                    ++nonFinite;
                else if (x != 0.0f && std::abs(x) < FLT_MIN)
                    ++denormal;
            }
    }
};

// Input: a sine with noise bursts, then stretches of silence, in which the room's tail decays towards the
// denormal range.
void fillInput(juce::AudioBuffer<float>& b, int numSamples, long& clock, juce::Random& random)
{
    for (int i = 0; i < numSamples; ++i, ++clock)
    {
        const long phase = clock % (3 * 48000);
        float x = 0.0f;
        if (phase < 48000)
            x = 0.4f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 330.0 * clock / rate))
                + ((phase / 4800) % 2 == 0 ? 0.3f * (random.nextFloat() - 0.5f) : 0.0f);
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            b.setSample(ch, i, ch == 0 ? x : -x);
    }
}
} // namespace

// While the processor runs real-time blocks of 1 to 4096 samples (larger than prepared too), with every
// parameter being swept and SPACE and ROOM changing so that the loader hands over new rooms, the audio thread
// allocates and frees nothing and takes no lock that can block; and no NaN, infinity or denormal reaches the
// output.
class RealtimeSafety : public ::testing::TestWithParam<int>
{
};

TEST_P(RealtimeSafety, AudioThreadNeitherAllocatesNorBlocks)
{
    if (!audiothread::hooksAvailable())
        GTEST_SKIP() << "the allocation hooks are off in sanitizer builds";

    const int preparedBlock = GetParam();
    KLPMProcessor processor;
    processor.setNonRealtime(false);
    processor.prepareToPlay(rate, preparedBlock);

    // The hooks count on this thread too: a check that they are live.
    {
        audiothread::resetCounts();
        audiothread::Scope scope;
        auto* volatile probe = new int(3);
        delete probe;
    }
    ASSERT_GE(audiothread::counts().allocations, 1) << "the allocation hook is not installed";
    ASSERT_GE(audiothread::counts().frees, 1);
    audiothread::resetCounts();

    std::atomic<bool> running { true };
    std::atomic<long> handOvers { 0 };
    std::atomic<long> blocks { 0 };
    OutputCheck check;

    std::thread audio([&] {
        juce::AudioBuffer<float> storage(2, largestBlock);
        juce::MidiBuffer midi;
        midi.ensureSize(256);
        juce::Random random(11);
        long clock = 0;
        const int sizes[] = { 1, 7, 64, 128, 333, 512, 513, 1000, 2048, 4096, 31, 480 };
        auto& convolver = processor.engine.roomConvolver;

        for (int n = 0; running.load(); ++n)
        {
            const int size = sizes[static_cast<size_t>(n) % std::size(sizes)];
            fillInput(storage, size, clock, random);
            juce::AudioBuffer<float> view(storage.getArrayOfWritePointers(), 2, size);
            const bool pendingBefore = RoomConvolverTestAccess::hasPending(convolver);
            {
                audiothread::Scope scope;
                processor.processBlock(view, midi);
            }
            if (pendingBefore && !RoomConvolverTestAccess::hasPending(convolver))
                ++handOvers;
            check.scan(view);
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(size * 5)); // about four times real time
        }
    });

    // The "message thread": sweeps every continuous parameter and steps the switches and SPACE.
    auto& parameters = processor.parameters;
    const auto param = [&](const char* id) { return parameters.getParameter(id); };
    const auto start = std::chrono::steady_clock::now();
    for (int step = 0; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500); ++step)
    {
        const float t = static_cast<float>(step % 100) / 99.0f;
        param(ParameterIds::room)->setValueNotifyingHost(step % 7 == 0 ? 1.0f - t : t);
        param(ParameterIds::tile)->setValueNotifyingHost(1.0f - t);
        param(ParameterIds::door)->setValueNotifyingHost(t);
        param(ParameterIds::mix)->setValueNotifyingHost(0.5f + 0.5f * std::sin(static_cast<float>(step) * 0.1f));
        param(ParameterIds::input)->setValueNotifyingHost(t);
        param(ParameterIds::output)->setValueNotifyingHost(1.0f - t);
        if (step % 25 == 0)
            param(ParameterIds::space)->setValueNotifyingHost(static_cast<float>((step / 25) % 3) / 2.0f);
        if (step % 40 == 0)
            param(ParameterIds::duck)->setValueNotifyingHost((step / 40) % 2 == 0 ? 1.0f : 0.0f);
        if (step % 55 == 0)
            param(ParameterIds::bypass)->setValueNotifyingHost((step / 55) % 3 == 1 ? 1.0f : 0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    running = false;
    audio.join();

    const auto counted = audiothread::counts();
    EXPECT_EQ(counted.allocations, 0) << audiothread::firstEventTrace();
    EXPECT_EQ(counted.frees, 0) << audiothread::firstEventTrace();
    EXPECT_EQ(counted.locks, 0) << audiothread::firstEventTrace();
    EXPECT_EQ(check.nonFinite, 0);
    EXPECT_EQ(check.denormal, 0);
    EXPECT_GT(blocks.load(), 300);
    EXPECT_GE(handOvers.load(), 10) << "the test must see rooms handed over to the convolution";
}

// Blocks of up to 4096 samples reach a processor prepared for fewer, for as many and for more.
INSTANTIATE_TEST_SUITE_P(PreparedBlockSizes, RealtimeSafety, ::testing::Values(64, 512, 4096));

// The paths that hostile values take allocate nothing and take no lock either: parameters set to NaN, infinities and
// huge values through their parameter objects between blocks, input samples that are not finite, bursts that
// overflow the room (whose filter and ducker states then start again from zero), and a bypass held while the wet
// path is broken.
TEST(RealtimeSafetyHostile, NonFiniteValuesTakeNoAllocationOrLock)
{
    if (!audiothread::hooksAvailable())
        GTEST_SKIP() << "the allocation hooks are off in sanitizer builds";

    KLPMProcessor processor;
    processor.setNonRealtime(false);
    processor.prepareToPlay(rate, 512);
    auto& parameters = processor.parameters;
    parameters.getParameter(ParameterIds::duck)->setValueNotifyingHost(1.0f);
    parameters.getParameter(ParameterIds::door)->setValueNotifyingHost(0.5f);

    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f };
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    juce::Random random(13);
    audiothread::resetCounts();
    for (int b = 0; b < 400; ++b)
    {
        // The "host" sets a parameter between blocks, as a wrapper does before it calls processBlock.
        const char* id = ParameterIds::all[static_cast<size_t>(b) % ParameterIds::all.size()];
        if (juce::String(id) != ParameterIds::bypass)
            parameters.getParameter(id)->setValueNotifyingHost(hostile[static_cast<size_t>(b / 9) % std::size(hostile)]);
        parameters.getParameter(ParameterIds::bypass)->setValueNotifyingHost((b / 50) % 2 == 1 ? 1.0f : 0.0f);

        const float peak = b % 11 == 4 ? 1.0e37f : 0.5f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample(ch, i, peak * (2.0f * random.nextFloat() - 1.0f));
        if (b % 5 == 1)
            buffer.setSample(b % 2, (b * 37) % 512, hostile[static_cast<size_t>(b) % 3]);

        audiothread::Scope scope;
        processor.processBlock(buffer, midi);
    }

    const auto counted = audiothread::counts();
    EXPECT_EQ(counted.allocations, 0) << audiothread::firstEventTrace();
    EXPECT_EQ(counted.frees, 0) << audiothread::firstEventTrace();
    EXPECT_EQ(counted.locks, 0) << audiothread::firstEventTrace();
}

// The processor tells the room convolver before every block whether the host renders offline.
TEST(ProcessorOfflineFlag, SetBeforeEveryBlock)
{
    KLPMProcessor processor;
    processor.prepareToPlay(rate, 512);
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    juce::MidiBuffer midi;

    processor.setNonRealtime(true);
    processor.processBlock(buffer, midi);
    EXPECT_TRUE(processor.engine.roomConvolver.nonRealtime.load());

    processor.setNonRealtime(false);
    processor.processBlock(buffer, midi);
    EXPECT_FALSE(processor.engine.roomConvolver.nonRealtime.load());
}
