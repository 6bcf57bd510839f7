#include "engine/KLPMProcessor.h"
#include "engine/RoomConvolver.h"
#include "engine/RoomImpulses.h"
#include "engine/RoomLoader.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <cmath>
#include <fstream>
#include <thread>

using Access = RoomConvolverTestAccess;

namespace
{
// Equal to the recorded rate of the rooms, so at 40 % nothing is resampled and the response in use
// has as many samples as the recording. Tests that compare samples or lengths directly rely on
// this.
constexpr double rate = 48000.0;
constexpr int block = 512;

// Runs the convolver over a signal in blocks of the prepared size, in place.
void runBlocks(RoomConvolver& convolver, juce::AudioBuffer<float>& signal, int blockSize = block)
{
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        // The last block may be shorter than the others: 144000 samples in blocks of 512 give 281
        // full blocks and one of 128.
        const int length = juce::jmin(blockSize, signal.getNumSamples() - start);
        // The view refers to the signal's own memory, so process overwrites the input with its
        // output and no copying back is needed.
        auto view = juce::dsp::AudioBlock<float>(signal).getSubBlock(static_cast<size_t>(start),
                                                                     static_cast<size_t>(length));
        convolver.process(view);
    }
}

juce::AudioBuffer<float> silence(int numSamples)
{
    // A new AudioBuffer of a given size holds undefined samples, so it must be cleared before it
    // can count as silence.
    juce::AudioBuffer<float> b(2, numSamples);
    b.clear();
    return b;
}

juce::AudioBuffer<float> impulse(int numSamples)
{
    auto b = silence(numSamples);
    b.setSample(0, 0, 1.0f);
    b.setSample(1, 0, 1.0f);
    return b;
}

// Values lie between -0.25 and 0.25. The same seed and length give the same samples again, which
// lets two convolvers receive equal input without sharing a buffer that processing would
// overwrite.
juce::AudioBuffer<float> noise(int numSamples, int seed)
{
    juce::Random random(seed);
    juce::AudioBuffer<float> b(2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample(ch, i, (random.nextFloat() - 0.5f) * 0.5f);
    return b;
}

// The loop runs over the length of a, so b must have at least as many samples, and both need two
// channels.
float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = juce::jmax(worst, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
    return worst;
}

// Polls about once a millisecond until the condition holds or the time is up. The condition is
// tested before the clock, so it runs at least once, and it may do work of its own: some callers
// process a silent block in it to move the convolver forward.
template <typename Condition>
bool waitFor(Condition condition, int milliseconds = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The impulse response that the framework's convolution holds for a room at 40 % (declared at the processing
// rate, so not resampled): the room's samples scaled to 0.125 / sqrt(energy of the louder channel).
juce::AudioBuffer<float> normalisedRoom(int room)
{
    juce::AudioBuffer<float> ir(getRoomImpulse(room).buffer);
    float energy = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        float sum = 0.0f;
        for (int i = 0; i < ir.getNumSamples(); ++i)
            sum += ir.getSample(ch, i) * ir.getSample(ch, i);
        energy = juce::jmax(energy, sum);
    }
    ir.applyGain(energy < 1.0e-8f ? 1.0f : 0.125f / std::sqrt(energy));
    return ir;
}

// The framework's convolution set up as the room convolver sets it up at 48 kHz: non-uniform with a 1024-sample
// head, the stretched room declared at its stretched rate, normalised by the framework.
std::unique_ptr<juce::dsp::Convolution> frameworkRoom(int room, int percent, int blockSize)
{
    auto convolution = std::make_unique<juce::dsp::Convolution>(juce::dsp::Convolution::NonUniform { 1024 });
    double declaredRate = 0.0;
    auto stretched = RoomConvolver::makeStretchedImpulse(room, percent, declaredRate);
    convolution->loadImpulseResponse(std::move(stretched), declaredRate, juce::dsp::Convolution::Stereo::yes,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);
    convolution->prepare({ rate, static_cast<juce::uint32>(blockSize), 2 });
    return convolution;
}

// The input through the framework's convolution and through the room convolver, both in blocks of blockSize:
// an empty text when the two outputs are the same bit for bit, else their largest difference.
std::string differenceFromFramework(juce::dsp::Convolution& reference, RoomConvolver& convolver,
                                    const juce::AudioBuffer<float>& input, int blockSize)
{
    auto expected = input;
    auto actual = input;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        auto view = juce::dsp::AudioBlock<float>(expected).getSubBlock(static_cast<size_t>(start),
                                                                       static_cast<size_t>(blockSize));
        reference.process(juce::dsp::ProcessContextReplacing<float>(view));
    }
    runBlocks(convolver, actual, blockSize);

    for (int ch = 0; ch < 2; ++ch)
        if (std::memcmp(expected.getReadPointer(ch), actual.getReadPointer(ch),
                        sizeof(float) * static_cast<size_t>(input.getNumSamples()))
            != 0)
            return "largest difference " + std::to_string(largestDifference(expected, actual));
    return {};
}
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Size percentage and stretch

struct SizeCase
{
    float roomValue;
    int percent;
    float stretch;
};

class RoomSizeLaw : public ::testing::TestWithParam<SizeCase>
{
};

// The stretch is computed from the expected percentage and not from the result of the first call,
// so an error in the rounding does not also show up as an error in the stretch law.
TEST_P(RoomSizeLaw, GivesPercentAndStretch)
{
    const auto c = GetParam();
    EXPECT_EQ(roomSizePercent(c.roomValue), c.percent);
    EXPECT_NEAR(roomStretchForPercent(c.percent), c.stretch, 1.0e-4f);
}

// The law has three fixed points, 0.7 at 0 %, 1 at 40 % and 1.45 at 100 %, with geometric steps
// between them. 70 % lies halfway from 40 to 100 and gives the square root of 1.45; 20 % lies
// halfway from 0 to 40 and gives the square root of 0.7. Values outside 0 to 1 are clamped, and
// NaN counts as 0.
INSTANTIATE_TEST_SUITE_P(Table, RoomSizeLaw,
                         ::testing::Values(SizeCase { 0.4f, 40, 1.0f }, SizeCase { 0.0f, 0, 0.7f },
                                           SizeCase { 1.0f, 100, 1.45f },
                                           SizeCase { 0.7f, 70, 1.2041595f },  // sqrt(1.45)
                                           SizeCase { 0.2f, 20, 0.83666f },    // sqrt(0.7)
                                           SizeCase { 0.125f, 12, 0.779056f }, // 12.5 rounds to even
                                           SizeCase { 0.375f, 38, 0.982327f }, // 37.5 rounds to even
                                           SizeCase { -0.3f, 0, 0.7f }, SizeCase { 1.7f, 100, 1.45f },
                                           SizeCase { std::nanf(""), 0, 0.7f }));

// Compared exactly, not within a tolerance: a stretch even slightly off 1 would declare a rate
// other than the recorded one and so cause resampling at the measured size. The other two checks
// show that the stretch function clamps percentages by itself.
TEST(RoomSizeLaw, MeasuredSizeIsExactlyOne)
{
    EXPECT_EQ(roomStretchForPercent(40), 1.0f);
    EXPECT_EQ(roomStretchForPercent(-5), roomStretchForPercent(0));
    EXPECT_EQ(roomStretchForPercent(250), roomStretchForPercent(100));
}

// ---------------------------------------------------------------------------------------------------------------
// Stretched impulse responses

struct RateCase
{
    int room;
    int percent;
    double declaredRate;
};

// Stretching leaves the samples alone and changes the rate declared for them, which is the
// recorded rate divided by the stretch. 48000 / 0.7 gives 68571.4, and resampling from there to
// 48000 shortens the room to 0.7 of its length; 48000 / 1.45 gives 33103.4 and lengthens it.
class StretchedImpulse : public ::testing::TestWithParam<RateCase>
{
};

TEST_P(StretchedImpulse, CopiesTheRoomAndDeclaresTheStretchedRate)
{
    const auto c = GetParam();
    const auto& slot = getRoomImpulse(c.room);
    // The expected rates in the table are worked out from 48000, so with another recorded rate the
    // remaining checks would mean nothing.
    ASSERT_EQ(slot.sampleRate, 48000.0) << "the delivered rooms are recorded at 48 kHz";

    double declared = 0.0;
    const auto ir = RoomConvolver::makeStretchedImpulse(c.room, c.percent, declared);

    EXPECT_NEAR(declared, c.declaredRate, 0.05);
    ASSERT_EQ(ir.getNumChannels(), 2);
    // Must stop the test on a mismatch, because the loop below uses the same indices for both
    // buffers.
    ASSERT_EQ(ir.getNumSamples(), slot.buffer.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < ir.getNumSamples(); i += 97)
            ASSERT_EQ(ir.getSample(ch, i), slot.buffer.getSample(ch, i)) << "samples are copied unchanged";
    EXPECT_NE(ir.getReadPointer(0), slot.buffer.getReadPointer(0)) << "the slot itself is never handed out";
}

INSTANTIATE_TEST_SUITE_P(Table, StretchedImpulse,
                         ::testing::Values(RateCase { 0, 0, 68571.4 }, RateCase { 0, 40, 48000.0 },
                                           RateCase { 0, 100, 33103.4 }, RateCase { 1, 0, 68571.4 },
                                           RateCase { 1, 100, 33103.4 }, RateCase { 2, 40, 48000.0 },
                                           RateCase { 2, 100, 33103.4 }));

// ---------------------------------------------------------------------------------------------------------------
// Preparing and requesting

struct ClampCase
{
    int room;
    float roomValue;
    int expectedRoom;
    int expectedPercent;
};

class RoomRequestClamping : public ::testing::TestWithParam<ClampCase>
{
};

// prepare has to bring request and applied state into line before it returns, with nothing left
// pending. After setRoom only the request is checked, since the loader applies it at a moment the
// test does not control.
TEST_P(RoomRequestClamping, InPrepareAndInSetRoom)
{
    const auto c = GetParam();
    RoomConvolver convolver;

    convolver.prepare(rate, block, c.room, c.roomValue);
    EXPECT_EQ(Access::requestedRoom(convolver), c.expectedRoom);
    EXPECT_EQ(Access::appliedRoom(convolver), c.expectedRoom);
    EXPECT_EQ(Access::requestedSizePercent(convolver), c.expectedPercent);
    EXPECT_EQ(Access::appliedSizePercent(convolver), c.expectedPercent);
    EXPECT_FALSE(Access::hasPending(convolver));

    // Each case differs from room 1 at 40 % in room, size or both, so the checks below cannot all
    // pass unless setRoom has stored something.
    convolver.prepare(rate, block, 1, 0.4f);
    convolver.setRoom(c.room, c.roomValue);
    EXPECT_EQ(Access::requestedRoom(convolver), c.expectedRoom);
    EXPECT_EQ(Access::requestedSizePercent(convolver), c.expectedPercent);
}

INSTANTIATE_TEST_SUITE_P(Table, RoomRequestClamping,
                         ::testing::Values(ClampCase { -1, 0.4f, 0, 40 }, ClampCase { 3, 1.0f, 2, 100 },
                                           ClampCase { 2, -0.3f, 2, 0 }, ClampCase { 0, 0.125f, 0, 12 },
                                           ClampCase { 1, 1.7f, 1, 100 }));

TEST(RoomConvolver, BlockSizeZeroPreparesForSingleSamples)
{
    RoomConvolver convolver;
    convolver.prepare(rate, 0, 0, 0.4f);
    EXPECT_EQ(Access::preparedBlockSize(convolver), 1u);

    // The blocks must be one sample long here, matching the prepared size of 1. Some output has to
    // appear within 64 samples.
    auto signal = impulse(64);
    runBlocks(convolver, signal, 1);
    EXPECT_GT(signal.getMagnitude(0, 64), 0.0f);
}

// The first block after prepare is already the selected room at the selected size: an impulse comes out as the
// room's impulse response (normalised by the framework), not as the framework's default pass-through.
TEST(RoomConvolver, FirstBlockSoundsInThePreparedRoom)
{
    for (int room = 0; room < 3; ++room)
    {
        // A new convolver for each room, so no earlier room can leave a tail or a crossfade in the
        // block that is compared.
        RoomConvolver convolver;
        convolver.prepare(rate, block, room, 0.4f);
        EXPECT_FALSE(Access::hasPending(convolver));
        EXPECT_EQ(Access::currentImpulseLength(convolver), getRoomImpulse(room).buffer.getNumSamples());

        auto signal = impulse(block);
        runBlocks(convolver, signal);

        // At 40 % and 48 kHz the output for a unit impulse should be the normalised room itself,
        // so its first 512 samples can be compared one by one. The small tolerance leaves room for
        // rounding in the convolution.
        const auto expected = normalisedRoom(room);
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                worst = juce::jmax(worst, std::abs(signal.getSample(ch, i) - expected.getSample(ch, i)));
        EXPECT_LT(worst, 1.0e-5f) << "room " << room;
    }
}

TEST(RoomConvolver, StretchedRoomIsLongerOrShorter)
{
    // The second value of each pair is a factor on the recorded length, not a length. The two
    // samples of tolerance below allow for rounding when the response is resampled.
    for (const auto& [value, expectedLength] : { std::pair { 0.0f, 0.7 }, std::pair { 1.0f, 1.45 } })
    {
        RoomConvolver convolver;
        convolver.prepare(rate, block, 1, value);
        const double measured = getRoomImpulse(1).buffer.getNumSamples();
        EXPECT_NEAR(Access::currentImpulseLength(convolver), measured * expectedLength, 2.0);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Tail partitions of instances prepared together

// Instances prepared together start their 1024-sample tail partitions apart, each at a multiple of the head's
// block, so a host that runs them in one callback never computes every tail in the same block; one instance
// alone, and any instance prepared for offline rendering, starts at 0.
TEST(RoomConvolverPartitions, InstancesPreparedTogetherStartApart)
{
    struct Case
    {
        int blockSize;
        std::vector<int> offsets; // of the convolvers prepared one after the other, all alive
    };
    for (const auto& c : { Case { 256, { 0, 256, 512, 768, 0, 256 } },
                           Case { 96, { 0, 128, 256, 384, 512, 640, 768, 896, 0 } },
                           Case { 512, { 0, 512, 0 } },
                           Case { 1024, { 0, 0 } } })
    {
        std::vector<std::unique_ptr<RoomConvolver>> convolvers;
        for (size_t i = 0; i < c.offsets.size(); ++i)
        {
            convolvers.push_back(std::make_unique<RoomConvolver>());
            convolvers.back()->prepare(rate, c.blockSize, 0, 0.4f);
            EXPECT_EQ(Access::partitionOffset(*convolvers.back()), c.offsets[i])
                << "block " << c.blockSize << ", convolver " << i;
        }

        // A convolver prepared again keeps to the offsets the others leave free, and offline ones start at 0.
        convolvers[1]->prepare(rate, c.blockSize, 0, 0.4f);
        EXPECT_EQ(Access::partitionOffset(*convolvers[1]), c.offsets[1]) << "block " << c.blockSize;
        RoomConvolver offline;
        offline.nonRealtime.store(true);
        offline.prepare(rate, c.blockSize, 0, 0.4f);
        EXPECT_EQ(Access::partitionOffset(offline), 0) << "block " << c.blockSize;
    }

    RoomConvolver alone;
    alone.prepare(rate, 64, 0, 0.4f);
    EXPECT_EQ(Access::partitionOffset(alone), 0);
}

// The offset is silence that the convolution takes before the signal: what comes out is, bit for bit, what the
// framework's convolution set up the same way gives for that much silence followed by the signal. Nothing is
// delayed, and the head runs exactly as after a reset; after a reset (releaseResources) the same holds again.
TEST(RoomConvolverPartitions, OffsetIsSilenceBeforeTheSignal)
{
    constexpr int blockSize = 128;
    RoomConvolver first, second;
    first.prepare(rate, blockSize, 1, 0.4f);
    second.prepare(rate, blockSize, 1, 0.4f);
    const int offset = Access::partitionOffset(second);
    ASSERT_EQ(offset, 128);

    const auto reference = frameworkRoom(1, 40, blockSize);
    for (int round = 0; round < 2; ++round)
    {
        reference->reset();
        auto lead = silence(offset);
        juce::dsp::AudioBlock<float> leadBlock(lead);
        reference->process(juce::dsp::ProcessContextReplacing<float>(leadBlock));

        EXPECT_EQ(differenceFromFramework(*reference, second, noise(8 * 1024, 40 + round), blockSize), "")
            << "round " << round;

        second.reset();
    }
}

// At 48 kHz the room plays as the framework's convolution plays the stretched room, declared at its stretched rate
// and normalised by the framework: bit for bit, for every room at the smallest, measured and largest size. (At
// other rates the response is brought to the room's 48 kHz level first; the chain's sound tests hold that.)
TEST(RoomConvolver, At48kHzPlaysTheFrameworksNormalisedRoomBitForBit)
{
    constexpr int blockSize = 256;
    for (int room = 0; room < 3; ++room)
        for (const float value : { 0.0f, 0.4f, 1.0f })
        {
            RoomConvolver convolver;
            convolver.prepare(rate, blockSize, room, value);

            const auto reference = frameworkRoom(room, roomSizePercent(value), blockSize);
            reference->reset();
            EXPECT_EQ(differenceFromFramework(*reference, convolver,
                                              noise(16 * 1024, room * 10 + roomSizePercent(value)), blockSize),
                      "")
                << "room " << room << " at ROOM " << value;
        }
}

// A request made before prepare is remembered at most; nothing is built from it. The sleep gives
// the loader time to act if it were going to, and -1 marks that no room or size has been applied
// yet.
TEST(RoomConvolver, UnpreparedConvolverIsNeverVisitedAndResetDoesNothing)
{
    RoomConvolver convolver;
    convolver.setRoom(2, 1.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));

    EXPECT_FALSE(Access::prepared(convolver));
    EXPECT_FALSE(Access::hasPending(convolver));
    EXPECT_EQ(Access::appliedRoom(convolver), -1);
    EXPECT_EQ(Access::appliedSizePercent(convolver), -1);
    convolver.reset(); // must not touch the unprepared convolution
}

// ---------------------------------------------------------------------------------------------------------------
// The real-time hand-over through the loader

TEST(RoomConvolver, LoaderBuildsARequestAndTheAudioThreadTakesIt)
{
    RoomConvolver convolver;
    convolver.prepare(rate, block, 0, 0.4f);

    convolver.setRoom(1, 1.0f);
    ASSERT_TRUE(waitFor([&] { return Access::hasPending(convolver); })) << "the loader never built the request";
    // The applied values change when the loader has built the response, before process has taken
    // it. Applied room and pending flag must therefore be read together to know whether the
    // convolution already has the new room.
    EXPECT_EQ(Access::appliedRoom(convolver), 1);
    EXPECT_EQ(Access::appliedSizePercent(convolver), 100);

    // While the pending response is not taken, the loader builds nothing more for this convolver.
    convolver.setRoom(2, 0.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(Access::appliedRoom(convolver), 1);

    // Silence is enough here, because it is the call to process that takes the pending response,
    // whatever the signal holds.
    auto signal = silence(block);
    runBlocks(convolver, signal);
    EXPECT_FALSE(Access::hasPending(convolver)) << "process hands the pending response to the convolution";

    // Next pass: the newest request is built, then the convolution crossfades to it.
    const int expectedLength = juce::roundToInt(getRoomImpulse(2).buffer.getNumSamples() * 0.7);
    // Each poll also plays a silent block, since a pending response is taken only when process
    // runs; merely waiting would never end. The length is checked as well, because the applied
    // room alone says what was built and not what the convolution is using.
    ASSERT_TRUE(waitFor([&] {
        auto s = silence(block);
        runBlocks(convolver, s);
        return Access::appliedRoom(convolver) == 2 && !Access::hasPending(convolver)
               && std::abs(Access::currentImpulseLength(convolver) - expectedLength) <= 1;
    }));
}

// Many ROOM values while the loader is kept waiting (the audio thread does not take the pending response for a
// while): only values present when the loader looks are built, and the last value always is.
TEST(RoomConvolver, BurstOfRoomChangesWhileLoaderIsBusyEndsOnTheLastValue)
{
    RoomConvolver convolver;
    convolver.prepare(rate, block, 0, 0.4f);

    // The fixed seed repeats the same sequence of requests in each run, though which of them get
    // built still depends on timing.
    juce::Random random(7);
    for (int step = 0; step < 60; ++step)
    {
        convolver.setRoom(random.nextInt(3), random.nextFloat());
        // Blocks are processed at steps 9, 19 and so on up to 59, six in all, so responses stay
        // pending for long stretches in between.
        if (step % 10 == 9)
        {
            auto s = silence(block);
            runBlocks(convolver, s); // takes whatever is pending, now and then
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const int finalRoom = 1;
    const float finalValue = 0.83f;
    convolver.setRoom(finalRoom, finalValue);

    // prepare works synchronously, so the reference shows at once the length that the other
    // convolver must reach through the loader.
    RoomConvolver reference;
    reference.prepare(rate, block, finalRoom, finalValue);
    const int expectedLength = Access::currentImpulseLength(reference);

    ASSERT_TRUE(waitFor([&] {
        auto s = silence(block);
        runBlocks(convolver, s);
        return Access::appliedRoom(convolver) == finalRoom && Access::appliedSizePercent(convolver) == 83
               && !Access::hasPending(convolver) && Access::currentImpulseLength(convolver) == expectedLength;
    }, 5000)) << "applied " << Access::appliedRoom(convolver) << " / " << Access::appliedSizePercent(convolver);

    // Let the crossfade end and the tails die away, then both must answer an impulse alike.
    auto flush = silence(3 * 48000);
    // Three seconds exceed the longest stretched room, which stays below one second, so no earlier
    // sound remains. The reference is fed the same silence to bring both to the same position in
    // their block pattern.
    runBlocks(convolver, flush);
    auto flushReference = silence(3 * 48000);
    runBlocks(reference, flushReference);

    auto heard = impulse(8192);
    auto expected = impulse(8192);
    runBlocks(convolver, heard);
    runBlocks(reference, expected);
    EXPECT_LT(largestDifference(heard, expected), 1.0e-6f);
    // Two silent outputs would also agree, so the reference must be shown to produce sound.
    EXPECT_GT(expected.getMagnitude(0, 8192), 1.0e-3f);
}

// ---------------------------------------------------------------------------------------------------------------
// Offline rendering

struct OfflineCase
{
    // Becomes part of the test's name, so it must be unique and consist of letters, digits or
    // underscores.
    const char* name;
    int room;
    float roomValue;
};

class OfflineRoomChange : public ::testing::TestWithParam<OfflineCase>
{
};

// A change is heard in the very block in which it is asked for: the new room, from an empty history (the previous
// room's tail is dropped), exactly as a convolver freshly prepared for it; the loader builds nothing.
TEST_P(OfflineRoomChange, IsHeardInTheSameBlock)
{
    const auto c = GetParam();
    RoomConvolver convolver;
    convolver.prepare(rate, block, 0, 0.4f);
    // Set after prepare and before setRoom, so the change below is made by the next process call
    // and not by the loader.
    convolver.nonRealtime = true;

    // Twenty blocks of noise fill the history of the first room. If its tail were kept, it would
    // show up in the comparison below.
    auto before = noise(20 * block, 3);
    runBlocks(convolver, before);

    // The same seed gives both convolvers identical input, so a difference in the output can only
    // come from their state.
    auto changed = noise(block, 4);
    auto expected = noise(block, 4);

    convolver.setRoom(c.room, c.roomValue);
    runBlocks(convolver, changed);

    RoomConvolver reference;
    reference.prepare(rate, block, c.room, c.roomValue);
    runBlocks(reference, expected);

    EXPECT_LT(largestDifference(changed, expected), 1.0e-5f);
    EXPECT_EQ(Access::appliedRoom(convolver), juce::jlimit(0, 2, c.room));
    EXPECT_EQ(Access::appliedSizePercent(convolver), roomSizePercent(c.roomValue));

    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_FALSE(Access::hasPending(convolver)) << "the loader leaves an offline convolver alone";
}

// The start is room 0 at 40 %, so the cases change the room alone, the size alone, and both
// together.
INSTANTIATE_TEST_SUITE_P(Table, OfflineRoomChange,
                         ::testing::Values(OfflineCase { "space", 2, 0.4f }, OfflineCase { "room", 0, 1.0f },
                                           OfflineCase { "both", 1, 0.05f }),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The response is built while the convolver is still in real time and taken after the switch to
// offline, so process has to look for a pending response in both modes.
TEST(RoomConvolver, PendingResponseIsTakenOfflineToo)
{
    RoomConvolver convolver;
    convolver.prepare(rate, block, 0, 0.4f);
    convolver.setRoom(2, 0.4f);
    ASSERT_TRUE(waitFor([&] { return Access::hasPending(convolver); }));

    convolver.nonRealtime = true;
    auto s = silence(block);
    runBlocks(convolver, s);
    EXPECT_FALSE(Access::hasPending(convolver));
    EXPECT_EQ(Access::appliedRoom(convolver), 2);
}

// A response that the loader left pending when the host switched to offline rendering is older than any room an
// offline block asks for: it never replaces the room that the offline block builds. From the first offline block on,
// and long after the framework's background thread could have built and crossfaded to the older response, the
// convolver sounds exactly like one freshly prepared for the room asked for offline.
struct StalePendingCase
{
    const char* name;
    int pendingRoom;
    float pendingValue;
    int offlineRoom;
    float offlineValue;
};

class StalePendingResponse : public ::testing::TestWithParam<StalePendingCase>
{
};

TEST_P(StalePendingResponse, NeverReplacesTheRoomBuiltOffline)
{
    const auto c = GetParam();
    RoomConvolver convolver;
    convolver.prepare(rate, block, 0, 0.4f);
    convolver.setRoom(c.pendingRoom, c.pendingValue);
    ASSERT_TRUE(waitFor([&] { return Access::hasPending(convolver); })) << "the loader never built the request";

    convolver.nonRealtime = true;
    convolver.setRoom(c.offlineRoom, c.offlineValue);

    RoomConvolver reference;
    reference.prepare(rate, block, c.offlineRoom, c.offlineValue);

    float worst = 0.0f;
    for (int b = 0; b < 150; ++b)
    {
        auto heard = noise(block, 100 + b);
        auto expected = noise(block, 100 + b);
        convolver.setRoom(c.offlineRoom, c.offlineValue);
        runBlocks(convolver, heard);
        runBlocks(reference, expected);
        worst = juce::jmax(worst, largestDifference(heard, expected));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_LT(worst, 1.0e-5f);
    EXPECT_FALSE(Access::hasPending(convolver));
    EXPECT_EQ(Access::appliedRoom(convolver), c.offlineRoom);
    EXPECT_EQ(Access::appliedSizePercent(convolver), roomSizePercent(c.offlineValue));
}

INSTANTIATE_TEST_SUITE_P(Table, StalePendingResponse,
                         ::testing::Values(StalePendingCase { "anotherRoom", 1, 0.4f, 2, 0.4f },
                                           StalePendingCase { "theRoomBefore", 1, 1.0f, 0, 0.4f },
                                           StalePendingCase { "anotherSize", 2, 0.4f, 2, 0.9f },
                                           StalePendingCase { "theSameRoom", 2, 0.7f, 2, 0.7f }),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---------------------------------------------------------------------------------------------------------------
// The shared loader thread

namespace
{
// Threads of this process whose kernel name begins with the loader's name (the kernel keeps 15 characters).
int countLoaderThreads()
{
    // Cut to the length the kernel keeps, as the full name would match no thread.
    const juce::String shortName = juce::String("Tilvane space loader").substring(0, 15);
    int count = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc/self/task"), false, "*",
                                                           juce::File::findDirectories))
    {
        // A thread may end between the listing and this read. The file then cannot be opened, the
        // name stays empty and the thread is not counted.
        std::ifstream comm(entry.getFile().getChildFile("comm").getFullPathName().toStdString());
        std::string name;
        std::getline(comm, name);
        if (juce::String(name) == shortName)
            ++count;
    }
    return count;
}

// Returns a shared owner, so a caller that keeps the result also keeps the loader and its thread
// alive.
std::shared_ptr<klpm::RoomLoader> loaderOf(KLPMProcessor& processor)
{
    return Access::loader(processor.engine.roomConvolver);
}
} // namespace

TEST(RoomLoader, TwoInstancesShareOneThreadThatEndsWithTheLast)
{
    // The kernel task of a thread appears a moment after it is started and goes a moment after it has ended.
    const auto loaderThreadsBecome = [](int count) { return waitFor([count] { return countLoaderThreads() == count; }); };

    // The counts below are absolute, so the test must begin with no loader thread left over from
    // an earlier convolver.
    ASSERT_TRUE(loaderThreadsBecome(0)) << "another instance is still alive";

    auto first = std::make_unique<KLPMProcessor>();
    auto second = std::make_unique<KLPMProcessor>();
    first->prepareToPlay(rate, block);
    second->prepareToPlay(rate, block);

    auto loader = loaderOf(*first);
    EXPECT_EQ(loader, loaderOf(*second));
    EXPECT_EQ(loader->getThreadName(), "Tilvane space loader");
    EXPECT_TRUE(loader->isThreadRunning());
    EXPECT_TRUE(loaderThreadsBecome(1));

    // From here on a weak pointer does the watching. The test's own shared pointer would otherwise
    // keep the loader alive after both processors are gone.
    std::weak_ptr<klpm::RoomLoader> watched = loader;
    loader.reset();

    first.reset();
    EXPECT_FALSE(watched.expired()) << "one instance is still there";
    // A thread stopped by mistake would need a moment to disappear, so the count is taken after a
    // pause and not at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(countLoaderThreads(), 1);

    second.reset();
    EXPECT_TRUE(watched.expired()) << "the last instance destroys the loader";
    EXPECT_TRUE(loaderThreadsBecome(0)) << "the last instance stops the thread";

    // prepareToPlay is not called here: constructing a processor is enough to start the loader
    // thread.
    auto third = std::make_unique<KLPMProcessor>();
    EXPECT_TRUE(loaderThreadsBecome(1)) << "a later instance starts a new loader";
    EXPECT_TRUE(loaderOf(*third)->isThreadRunning());
    third.reset();
    EXPECT_TRUE(loaderThreadsBecome(0));
}

// A host may quit without destroying its plug-ins, so the process exits, destroying its static objects, while the
// shared loader is still building rooms on its own thread (tests/exit/ExitWhileLoading.cpp). Under the address
// sanitizer a loader that copies from freed memory ends that program with a report; in other builds it may crash.
TEST(RoomLoader, ProcessExitsCleanlyWhileTheLoaderBuilds)
{
    juce::ChildProcess program;
    ASSERT_TRUE(program.start(juce::StringArray { TILVANE_EXIT_WHILE_LOADING_PROGRAM }));
    const auto output = program.readAllProcessOutput();
    ASSERT_TRUE(program.waitForProcessToFinish(120000));
    EXPECT_EQ(program.getExitCode(), 0u) << output;
}
