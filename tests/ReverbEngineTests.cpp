#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "engine/ReverbEngine.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using Access = ReverbEngineTestAccess;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

juce::AudioBuffer<float> sine(int numChannels, int numSamples, float frequency, float amplitude, int offset = 0)
{
    juce::AudioBuffer<float> b(numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample(ch, i,
                        amplitude
                            * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * frequency
                                                              * (i + offset) / rate
                                                          + 0.7 * ch)));
    return b;
}

juce::AudioBuffer<float> noise(int numChannels, int numSamples, int seed, float amplitude = 0.5f)
{
    juce::Random random(seed);
    juce::AudioBuffer<float> b(numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample(ch, i, (random.nextFloat() * 2.0f - 1.0f) * amplitude);
    return b;
}

// Runs the engine over a signal in host blocks of the given size.
void runHostBlocks(ReverbEngine& engine, juce::AudioBuffer<float>& signal, const EngineParameters& p,
                   int hostBlock = block)
{
    for (int start = 0; start < signal.getNumSamples(); start += hostBlock)
    {
        const int length = juce::jmin(hostBlock, signal.getNumSamples() - start);
        juce::AudioBuffer<float> view(signal.getArrayOfWritePointers(), signal.getNumChannels(), start, length);
        engine.process(view, p);
    }
}

bool sameSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = from; i < a.getNumSamples(); ++i)
            if (a.getSample(ch, i) != b.getSample(ch, i))
                return false;
    return true;
}

EngineParameters defaults()
{
    return {};
}
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// The numbers behind every stage

struct DoorCutoffCase
{
    float door;
    double sampleRate;
    float hz;
};

class DoorCutoff : public ::testing::TestWithParam<DoorCutoffCase>
{
};

TEST_P(DoorCutoff, FollowsTheLawUnderTheRateLimit)
{
    const auto c = GetParam();
    EXPECT_NEAR(doorCutoffHz(c.door, c.sampleRate), c.hz, c.hz * 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P(Table, DoorCutoff,
                         ::testing::Values(DoorCutoffCase { 0.0f, 48000.0, 20000.0f },
                                           DoorCutoffCase { 1.0f, 48000.0, 650.0f },
                                           DoorCutoffCase { 0.5f, 48000.0, 3605.551f }, // 20000 x sqrt(0.0325)
                                           DoorCutoffCase { 0.0f, 44100.0, 19845.0f },  // 0.45 x 44100
                                           DoorCutoffCase { 0.001f, 44100.0, 19845.0f },
                                           DoorCutoffCase { 0.1f, 44100.0, 14197.711f },
                                           DoorCutoffCase { 0.0f, 32000.0, 14400.0f },
                                           DoorCutoffCase { 1.0f, 44100.0, 650.0f },
                                           DoorCutoffCase { -0.5f, 48000.0, 20000.0f },
                                           DoorCutoffCase { 3.0f, 48000.0, 650.0f }));

struct TableCase
{
    float x;
    float expected;
};

class DoorGainDb : public ::testing::TestWithParam<TableCase>
{
};

TEST_P(DoorGainDb, InterpolatesTheTable)
{
    EXPECT_NEAR(doorGainDb(GetParam().x), GetParam().expected, 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P(Table, DoorGainDb,
                         ::testing::Values(TableCase { 0.0f, 0.0f }, TableCase { 0.25f, 0.32f },
                                           TableCase { 0.5f, 0.83f }, TableCase { 0.6f, 1.054f },
                                           TableCase { 0.75f, 1.39f }, TableCase { 0.9f, 1.54f },
                                           TableCase { 1.0f, 1.64f }, TableCase { 1.5f, 1.64f },
                                           TableCase { -1.0f, 0.0f }));

struct WetCase
{
    int room;
    float roomValue;
    float door;
    float db;
};

class WetLevel : public ::testing::TestWithParam<WetCase>
{
};

TEST_P(WetLevel, AddsTrimTwelveSizeAndDoor)
{
    const auto c = GetParam();
    EXPECT_NEAR(wetLevelDb(c.room, c.roomValue, c.door), c.db, 1.0e-4f);

    EngineParameters p;
    p.space = c.room;
    p.room = c.roomValue;
    p.door = c.door;
    EXPECT_NEAR(computeChainTargets(p, rate).wetGain, std::pow(10.0f, c.db / 20.0f), 1.0e-4f);
}

INSTANTIATE_TEST_SUITE_P(Table, WetLevel,
                         ::testing::Values(WetCase { 0, 0.4f, 0.0f, 17.41f },  // 5.41 + 12 + 0 + 0
                                           WetCase { 2, 1.0f, 1.0f, 15.11f },  // -1.15 + 12 - 0.74 + 5
                                           WetCase { 0, 0.5f, 0.0f, 17.17f },  // size term -0.24
                                           WetCase { 1, 0.0f, 0.0f, 9.71f },   // -2.44 + 12 + 0.15
                                           WetCase { 1, 0.2f, 0.5f, 12.01f },  // -2.44 + 12 - 0.05 + 2.5
                                           WetCase { 7, 1.7f, 2.0f, 15.11f },  // clamped room, ROOM and DOOR
                                           WetCase { -1, -1.0f, -1.0f, 17.56f }));

TEST(ChainTargets, TileHighPassEngagedAndMix)
{
    struct Case
    {
        float tile, door, mix;
        bool bypass;
        float tileDb, highPassHz, doorAmount, engaged, mixOut;
    };
    const Case cases[] = {
        { 0.8f, 0.0f, 0.35f, false, 0.0f, 523.2511f, 0.0f, 1.0f, 0.35f },
        { 0.0f, 1.0f, 1.0f, true, -18.0f, 110.0f, 1.0f, 0.0f, 1.0f },
        { 1.0f, 0.5f, 0.0f, false, 4.0f, 239.9117f, 1.0f, 1.0f, 0.0f },
        { 0.4f, 1.0e-6f, 1.5f, false, -9.0f, 523.2511f, 1.0f, 1.0f, 1.0f }, // any DOOR above 0 brings the low-pass in
        { 0.9f, -2.0f, -0.5f, true, 2.0f, 523.2511f, 0.0f, 0.0f, 0.0f },
        { 1.4f, 2.0f, 0.5f, false, 4.0f, 110.0f, 1.0f, 1.0f, 0.5f },
    };
    for (const auto& c : cases)
    {
        EngineParameters p;
        p.tile = c.tile;
        p.door = c.door;
        p.mix = c.mix;
        p.bypass = c.bypass;
        const auto t = computeChainTargets(p, rate);
        EXPECT_NEAR(t.tileDb, c.tileDb, 1.0e-4f) << "tile " << c.tile;
        EXPECT_NEAR(t.highPassCutoffHz, c.highPassHz, 0.01f) << "door " << c.door;
        EXPECT_EQ(t.doorAmount, c.doorAmount) << "door " << c.door;
        EXPECT_EQ(t.engaged, c.engaged);
        EXPECT_EQ(t.mix, c.mixOut);
    }
    EXPECT_NEAR(wetHighPassHz(1.0f), 110.0f, 0.01f);
    EXPECT_NEAR(juce::Decibels::gainToDecibels(computeChainTargets({}, rate).doorGain), 0.0f, 1.0e-6f);
}

// ---------------------------------------------------------------------------------------------------------------
// Chunks, first chunk and reset

class PreparedEngine : public ::testing::Test
{
protected:
    void prepare(const EngineParameters& p, int blockSize = block, int channels = 2)
    {
        engine.prepare(rate, blockSize, channels, p);
    }

    ReverbEngine engine;
};

TEST_F(PreparedEngine, FirstChunkAppliesEverySettingAtOnceLaterChangesRamp)
{
    EngineParameters p;
    p.space = 2;
    p.room = 0.9f;
    p.door = 0.6f;
    p.tile = 0.2f;
    p.mix = 0.7f;
    p.inputDb = 6.0f;
    p.outputDb = -9.0f;
    p.bypass = true;
    prepare(defaults());

    auto signal = noise(2, block, 1);
    runHostBlocks(engine, signal, p);

    const auto t = computeChainTargets(p, rate);
    auto s = Access::smoothers(engine);
    EXPECT_FALSE(s.anyRamping);
    EXPECT_FLOAT_EQ(s.doorCutoff, t.doorCutoffHz);
    EXPECT_FLOAT_EQ(s.doorGain, t.doorGain);
    EXPECT_FLOAT_EQ(s.doorAmount, 1.0f);
    EXPECT_FLOAT_EQ(s.wetGain, t.wetGain);
    EXPECT_FLOAT_EQ(s.tileDb, t.tileDb);
    EXPECT_FLOAT_EQ(s.highPassCutoff, t.highPassCutoffHz);
    EXPECT_FLOAT_EQ(s.engagedMix, 0.0f);

    // Bypassed from the first sample on: the output is the input, untouched.
    auto input = noise(2, block, 2);
    auto output = input;
    runHostBlocks(engine, output, p);
    EXPECT_TRUE(sameSamples(input, output));

    p.tile = 0.8f;
    p.bypass = false;
    runHostBlocks(engine, output, p);
    s = Access::smoothers(engine);
    EXPECT_TRUE(s.anyRamping) << "after the first chunk, changes ramp";
    EXPECT_GT(s.engagedMix, 0.0f);
    EXPECT_LT(s.engagedMix, 1.0f);

    engine.reset();
    EngineParameters q;
    q.door = 1.0f;
    runHostBlocks(engine, output, q);
    s = Access::smoothers(engine);
    EXPECT_FALSE(s.anyRamping) << "the first chunk after reset jumps too";
    EXPECT_FLOAT_EQ(s.doorCutoff, 650.0f);
    EXPECT_FLOAT_EQ(s.engagedMix, 1.0f);
}

TEST_F(PreparedEngine, ResetClearsEveryMeter)
{
    prepare(defaults());
    auto signal = noise(2, 4 * block, 3);
    runHostBlocks(engine, signal, defaults());
    ASSERT_GT(engine.meters.outputLeft.load(), 0.0f);

    engine.reset();
    EXPECT_EQ(engine.meters.inputLeft.load(), 0.0f);
    EXPECT_EQ(engine.meters.inputRight.load(), 0.0f);
    EXPECT_EQ(engine.meters.outputLeft.load(), 0.0f);
    EXPECT_EQ(engine.meters.outputRight.load(), 0.0f);
    EXPECT_EQ(engine.meters.wet.load(), 0.0f);
}

TEST_F(PreparedEngine, PrepareClampsItsArguments)
{
    engine.prepare(-1.0, 0, 0, defaults());
    EXPECT_EQ(Access::blockSize(engine), 1);
    EXPECT_EQ(Access::numChannels(engine), 1);

    engine.prepare(rate, block, 6, defaults());
    EXPECT_EQ(Access::numChannels(engine), 2);

    auto empty = juce::AudioBuffer<float>(2, 0);
    engine.process(empty, defaults()); // nothing to do, nothing happens
}

// Before its first prepare the chain has nothing to work in: it leaves the buffer and the meters alone, and a reset
// is harmless.
TEST(ReverbEngineChunks, UnpreparedLeavesTheBufferUntouched)
{
    ReverbEngine engine;
    EXPECT_FALSE(engine.isPrepared());
    engine.reset();
    EngineParameters p;
    p.duck = true;
    p.door = 0.5f;
    const auto input = noise(2, 700, 12);
    auto b = input;
    engine.process(b, p);
    EXPECT_TRUE(sameSamples(b, input));
    EXPECT_EQ(engine.meters.inputLeft.load(), 0.0f);

    engine.prepare(rate, block, 2, p);
    EXPECT_TRUE(engine.isPrepared());
    engine.process(b, p);
    EXPECT_FALSE(sameSamples(b, input));
}

// The largest block a host announces changes the room's sound only by rounding, and never the latency: a second
// of noise through the whole chain in HOTEL BATHROOM, CAFE RESTROOM and GUEST BATHTUB in blocks of 64, 512 and 8192
// samples with 8192 announced, and 2048 with 2048, against 64-sample blocks with 64 announced.
TEST(ReverbEngineChunks, AnnouncedBlockSizeChangesTheOutputOnlyByRounding)
{
    struct Case
    {
        int announced, sent;
    };
    for (int room = 0; room < 3; ++room)
    {
        EngineParameters p;
        p.space = room;
        p.room = 0.7f;
        p.door = 0.3f;
        p.mix = 1.0f;
        const auto input = noise(2, 48000, 21 + room);

        const auto run = [&](int announced, int sent) {
            ReverbEngine engine;
            engine.prepare(rate, announced, 2, p);
            EXPECT_EQ(engine.roomConvolver.getLatency(), 0) << announced << " announced"; // what the processor reports
            auto out = input;
            runHostBlocks(engine, out, p, sent);
            return out;
        };
        const auto expected = run(64, 64);
        const float peak = expected.getMagnitude(0, expected.getNumSamples());
        ASSERT_GT(peak, 0.01f);

        for (const auto c : { Case { 8192, 64 }, Case { 8192, 512 }, Case { 8192, 8192 }, Case { 2048, 2048 } })
        {
            const auto actual = run(c.announced, c.sent);
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    worst = juce::jmax(worst, std::abs(actual.getSample(ch, i) - expected.getSample(ch, i)));
            EXPECT_LT(worst, 1.0e-5f * peak) << "room " << room << ", " << c.announced << " announced, " << c.sent
                                             << " sent";
        }
    }
}

// A host block longer than prepared runs as chunks of the prepared size with one snapshot: 1000 samples at 512
// are 512 + 488. The TILE shelf and the high-pass follow their ramps once per chunk, so where the chunks end is
// audible while those ramp.
TEST(ReverbEngineChunks, ThousandSamplesRunAs512And488)
{
    EngineParameters start;
    start.tile = 0.0f;
    start.door = 0.0f;
    EngineParameters moved;
    moved.tile = 1.0f;
    moved.door = 1.0f;
    moved.mix = 0.9f;

    // Engines alive together start their convolution's tail partitions apart in real time; prepared for offline
    // rendering they all start at 0, so their outputs compare bit for bit.
    ReverbEngine chunked, split, whole;
    for (auto* engine : { &chunked, &split, &whole })
        engine->roomConvolver.nonRealtime.store(true);
    chunked.prepare(rate, 512, 2, start);
    split.prepare(rate, 512, 2, start);
    whole.prepare(rate, 1024, 2, start);

    auto warm = noise(2, 4096, 5);
    auto warmSplit = warm;
    auto warmWhole = warm;
    runHostBlocks(chunked, warm, start, 512);
    runHostBlocks(split, warmSplit, start, 512);
    runHostBlocks(whole, warmWhole, start, 512);

    const auto input = noise(2, 1000, 6);
    auto a = input;
    auto b = input;
    auto c = input;
    chunked.process(a, moved);

    juce::AudioBuffer<float> first(b.getArrayOfWritePointers(), 2, 0, 512);
    juce::AudioBuffer<float> second(b.getArrayOfWritePointers(), 2, 512, 488);
    split.process(first, moved);
    split.process(second, moved);

    whole.process(c, moved);

    EXPECT_TRUE(sameSamples(a, b)) << "1000 samples are exactly 512 then 488 with the same snapshot";
    EXPECT_FALSE(sameSamples(a, c)) << "one chunk of 1000 would sound different";
}

// ---------------------------------------------------------------------------------------------------------------
// Behaviour on real audio

struct BypassCase
{
    float inputDb, outputDb, mix, door;
    bool duck;
};

class BypassIsTheInput : public ::testing::TestWithParam<BypassCase>
{
};

TEST_P(BypassIsTheInput, SampleForSample20msAfterSwitching)
{
    const auto c = GetParam();
    EngineParameters p;
    p.inputDb = c.inputDb;
    p.outputDb = c.outputDb;
    p.mix = c.mix;
    p.door = c.door;
    p.duck = c.duck;
    p.space = 1;

    ReverbEngine engine;
    engine.prepare(rate, block, 2, p);
    auto warm = noise(2, 24000, 8);
    runHostBlocks(engine, warm, p);

    p.bypass = true;
    const auto input = noise(2, 9600, 9);
    auto output = input;
    runHostBlocks(engine, output, p, 480);

    EXPECT_FALSE(sameSamples(input, output, 0)) << "the crossfade takes 20 ms";
    EXPECT_TRUE(sameSamples(input, output, 960)) << "from 960 samples on, the output is the input";
    EXPECT_GT(engine.meters.wet.load(), 0.0f) << "the room keeps running while bypassed";
}

INSTANTIATE_TEST_SUITE_P(Table, BypassIsTheInput,
                         ::testing::Values(BypassCase { 0.0f, 0.0f, 0.35f, 0.0f, false },
                                           BypassCase { 24.0f, -24.0f, 1.0f, 1.0f, true },
                                           BypassCase { -24.0f, 24.0f, 0.0f, 0.5f, false },
                                           BypassCase { 12.0f, 12.0f, 0.6f, 0.0f, true }));

// DUCK switched off: once its 20 ms fade has ended, the wet signal is bit for bit what it would have been had DUCK
// never been on (nothing after the ducker keeps a history of the wet signal).
TEST(ReverbEngineDuck, OffLeavesTheWetSignalBitForBit)
{
    EngineParameters plain;
    plain.mix = 1.0f;
    EngineParameters ducked = plain;
    ducked.duck = true;

    ReverbEngine reference, switched; // offline, so both start their tail partitions at 0 (see above)
    reference.roomConvolver.nonRealtime.store(true);
    switched.roomConvolver.nonRealtime.store(true);
    reference.prepare(rate, block, 2, plain);
    switched.prepare(rate, block, 2, plain);

    const auto loud = noise(2, 24 * block, 10, 0.9f);
    auto a = loud;
    auto b = loud;
    runHostBlocks(reference, a, plain);
    runHostBlocks(switched, b, ducked);
    EXPECT_FALSE(sameSamples(a, b)) << "DUCK on changes the wet signal";

    const auto after = noise(2, 8 * block, 11, 0.9f);
    a = after;
    b = after;
    runHostBlocks(reference, a, plain);
    runHostBlocks(switched, b, plain);
    EXPECT_FALSE(sameSamples(a, b, 0));
    EXPECT_TRUE(sameSamples(a, b, 960)) << "after the 960-sample fade the wet signal is untouched";
}

// With one channel only the left meters and the wet meter move; the processor prepares the chain for its layout.
TEST(ReverbEngineMeters, MonoLayoutMovesOnlyTheLeftMeters)
{
    KLPMProcessor processor;
    KLPMProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(processor.setBusesLayout(mono));
    processor.prepareToPlay(rate, block);

    juce::MidiBuffer midi;
    for (int i = 0; i < 20; ++i)
    {
        auto signal = noise(1, block, 20 + i);
        processor.processBlock(signal, midi);
    }

    auto& meters = processor.engine.meters;
    EXPECT_GT(meters.inputLeft.load(), 0.0f);
    EXPECT_GT(meters.outputLeft.load(), 0.0f);
    EXPECT_GT(meters.wet.load(), 0.0f);
    EXPECT_EQ(meters.inputRight.load(), 0.0f);
    EXPECT_EQ(meters.outputRight.load(), 0.0f);

    // A stereo layout moves both sides.
    KLPMProcessor stereo;
    stereo.prepareToPlay(rate, block);
    auto signal = noise(2, block, 40);
    stereo.processBlock(signal, midi);
    EXPECT_GT(stereo.engine.meters.inputRight.load(), 0.0f);
    EXPECT_GT(stereo.engine.meters.outputRight.load(), 0.0f);
}

TEST(ReverbEngineMeters, PeaksAreTheLargestSamples)
{
    ReverbEngine engine;
    EngineParameters p;
    p.bypass = true; // the output is the input, so all peaks are known
    engine.prepare(rate, block, 2, p);

    juce::AudioBuffer<float> signal(2, block);
    signal.clear();
    signal.setSample(0, 100, -0.75f);
    signal.setSample(1, 300, 0.25f);
    engine.process(signal, p);

    EXPECT_EQ(engine.meters.inputLeft.load(), 0.75f);
    EXPECT_EQ(engine.meters.inputRight.load(), 0.25f);
    EXPECT_EQ(engine.meters.outputLeft.load(), 0.75f);
    EXPECT_EQ(engine.meters.outputRight.load(), 0.25f);

    engine.meters.inputLeft.exchange(0.0f);
    signal.clear();
    signal.setSample(0, 5, 0.5f);
    engine.process(signal, p);
    EXPECT_EQ(engine.meters.inputLeft.load(), 0.5f) << "taken, so raised again from 0";
    EXPECT_EQ(engine.meters.outputLeft.load(), 0.75f) << "not taken, so the earlier peak stays";
}

// ---------------------------------------------------------------------------------------------------------------
// No zipper noise

namespace
{
struct SweepCase
{
    const char* name;
    std::function<void(EngineParameters&, float)> set; // position 0..1 along the parameter's range
};

constexpr float sineHz = 220.0f;
constexpr float sineAmplitude = 0.25f;
constexpr int second = 48000;

// Largest change from one sample to the next, over both channels.
float largestStep(const juce::AudioBuffer<float>& b, int from, int to)
{
    float worst = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = juce::jmax(from, 1); i < to; ++i)
            worst = juce::jmax(worst, std::abs(b.getSample(ch, i) - b.getSample(ch, i - 1)));
    return worst;
}

// The steady sine at one fixed setting, after its reverberation has built up.
float steadyStep(const SweepCase& c, float position)
{
    EngineParameters p;
    c.set(p, position);
    ReverbEngine engine;
    engine.prepare(rate, block, 2, p);
    auto signal = sine(2, second + second / 4, sineHz, sineAmplitude);
    runHostBlocks(engine, signal, p);
    return largestStep(signal, second, signal.getNumSamples());
}

// The largest step while the framework's convolution crossfades to the impulse response of a ROOM value one
// percent away, for eight single changes that meet the sine at different phases. The new convolution engine
// starts without history, so its onset shows in the crossfade; this is the unit of which a ROOM sweep is made.
float singleRoomHandOverStep()
{
    EngineParameters p;
    ReverbEngine engine;
    engine.prepare(rate, block, 2, p);
    auto signal = sine(2, 30 * second, sineHz, sineAmplitude);
    int at = 0;
    const auto run = [&](int length) {
        juce::AudioBuffer<float> view(signal.getArrayOfWritePointers(), 2, at, length);
        engine.process(view, p);
        at += length;
    };
    while (at < second)
        run(block);

    int from = at;
    float worst = 0.0f;
    for (int change = 1; change <= 8; ++change)
    {
        run(37 * change); // a different phase of the sine for each change
        from = at;
        p.room = 0.4f + 0.01f * static_cast<float>(change);
        const auto& convolver = engine.roomConvolver;
        for (int settled = 0; settled < 12;)
        {
            run(block);
            juce::Thread::sleep(10); // real-time pacing: the loader and the framework build in the background
            if (RoomConvolverTestAccess::appliedSizePercent(convolver) == roomSizePercent(p.room)
                && !RoomConvolverTestAccess::hasPending(convolver))
                ++settled;
        }
        worst = juce::jmax(worst, largestStep(signal, from, at));
    }
    return worst;
}
} // namespace

class NoZipperNoise : public ::testing::TestWithParam<SweepCase>
{
};

// A 220 Hz sine's largest step from one sample to the next is its amplitude times 2 pi f / fs (about 0.029); at any
// fixed setting the chain's output is a sum of such sines (dry and reverberated), so its largest step is fixed by
// the setting. A smooth sweep moves the output from one fixed-setting shape to the next: its steps stay within the
// largest fixed-setting step along the range, plus the change of gain from one sample to the next (below 1e-4 of
// the signal here). 21 fixed settings are measured, and the bound adds a quarter for the shapes between them and
// for the ramps. ROOM is a chain of impulse-response hand-overs, each crossfaded by the framework from an engine
// that starts without history; its reference also takes the worst step of single one-percent hand-overs.
// A jump of 0.5 dB (what an unsmoothed per-block step of INPUT over this sweep would be) steps about twice as far
// as the sine itself, and the last check shows that it breaks the bound.
TEST_P(NoZipperNoise, SweepingOverOneSecondStaysWithinTheSteadyStep)
{
    const auto& c = GetParam();

    float steady = 0.0f;
    float loudest = 0.0f;
    for (int k = 0; k <= 20; ++k)
    {
        const float position = static_cast<float>(k) / 20.0f;
        const float step = steadyStep(c, position);
        if (step > steady)
        {
            steady = step;
            loudest = position;
        }
    }
    const bool isRoom = std::string(c.name) == "room";
    const float reference = isRoom ? juce::jmax(steady, singleRoomHandOverStep()) : steady;
    const float bound = reference * 1.25f;

    EngineParameters p;
    c.set(p, 0.0f);
    ReverbEngine engine;
    engine.prepare(rate, block, 2, p);

    const int total = 3 * second;
    auto signal = sine(2, total, sineHz, sineAmplitude);
    for (int start = 0; start < total; start += block)
    {
        // One second at the start, one second of sweep (one new value per block, as a host automates), one second
        // at the end.
        const float position = juce::jlimit(0.0f, 1.0f, static_cast<float>(start - second) / second);
        c.set(p, position);
        juce::AudioBuffer<float> view(signal.getArrayOfWritePointers(), 2, start, juce::jmin(block, total - start));
        engine.process(view, p);

        // Real-time pacing for ROOM, whose impulse responses arrive from the loader thread.
        if (isRoom)
            juce::Thread::sleep(10);
    }

    const float swept = largestStep(signal, second, total);
    EXPECT_LE(swept, bound) << c.name << ": steady " << steady << ", reference " << reference << ", swept " << swept;

    // The bound is tight enough to hear a half-decibel jump.
    auto jump = sine(2, 4 * block, sineHz, sineAmplitude);
    {
        EngineParameters q;
        c.set(q, loudest);
        ReverbEngine loudestEngine;
        loudestEngine.prepare(rate, block, 2, q);
        auto warm = sine(2, second, sineHz, sineAmplitude);
        runHostBlocks(loudestEngine, warm, q);
        jump = sine(2, 4 * block, sineHz, sineAmplitude, second);
        runHostBlocks(loudestEngine, jump, q);
    }
    float peakAtJump = 0.0f;
    int jumpAt = 2 * block;
    for (int i = block; i < 3 * block; ++i)
        if (std::abs(jump.getSample(0, i)) > peakAtJump)
        {
            peakAtJump = std::abs(jump.getSample(0, i));
            jumpAt = i;
        }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = jumpAt; i < jump.getNumSamples(); ++i)
            jump.setSample(ch, i, jump.getSample(ch, i) * juce::Decibels::decibelsToGain(0.5f));
    EXPECT_GT(largestStep(jump, 1, jump.getNumSamples()), bound) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, NoZipperNoise,
    ::testing::Values(SweepCase { "room", [](EngineParameters& p, float x) { p.room = x; } },
                      SweepCase { "tile", [](EngineParameters& p, float x) { p.tile = x; } },
                      SweepCase { "door", [](EngineParameters& p, float x) { p.door = x; } },
                      SweepCase { "mix", [](EngineParameters& p, float x) { p.mix = x; } },
                      SweepCase { "input", [](EngineParameters& p, float x) { p.inputDb = -24.0f + 48.0f * x; } },
                      SweepCase { "output", [](EngineParameters& p, float x) { p.outputDb = -24.0f + 48.0f * x; } }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });
