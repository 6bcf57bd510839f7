#include "engine/Ducker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// Reaches the ducker's private state so that the tests can check what it computed and what it left alone.
struct DuckerTestAccess
{
    static auto& detectors(Ducker& d) { return d.detectors; }
    static auto& sideHighPass(Ducker& d) { return d.sideHighPass; }
    static auto& bandFilter(Ducker& d) { return d.bandFilter; }
    static auto& sideChain(Ducker& d) { return d.sideChain; }
    static auto& duckedLeft(Ducker& d) { return d.duckedLeft; }
    static auto& duckedRight(Ducker& d) { return d.duckedRight; }
    static double duckDepthDb(const Ducker& d) { return d.duckDepthDb; }
    static double filterSampleRate(const Ducker& d) { return d.filterSampleRate; }
    static bool active(const Ducker& d) { return d.active; }
    static float& mixRamp(Ducker& d) { return d.mixRamp; }
    static float rampStep(const Ducker& d) { return d.rampStep; }
};

namespace
{
using Access = DuckerTestAccess;

constexpr double pi = 3.14159265358979323846;
constexpr float duckOn = 0.5f; // the amount the reverb engine passes while DUCK is on

// A stereo wet signal and a stereo dry side chain of the same length.
struct Signals
{
    std::vector<float> wetLeft, wetRight, sideLeft, sideRight;

    explicit Signals(size_t n) : wetLeft(n), wetRight(n), sideLeft(n), sideRight(n) {}

    size_t size() const { return wetLeft.size(); }

    // Noise on the wet channels and a sine of the given peak on the side chain.
    static Signals make(size_t n, float sidePeak, double sideHz = 1000.0, unsigned seed = 7)
    {
        Signals s(n);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (size_t i = 0; i < n; ++i)
        {
            s.wetLeft[i] = noise(rng);
            s.wetRight[i] = noise(rng);
            const auto side = static_cast<float>(sidePeak * std::sin(2.0 * pi * sideHz * static_cast<double>(i) / 48000.0));
            s.sideLeft[i] = side;
            s.sideRight[i] = side * 0.5f;
        }
        return s;
    }
};

void run(Ducker& ducker, Signals& s, size_t start, size_t count, float amount)
{
    ducker.process(s.wetLeft.data() + start, s.wetRight.data() + start, s.sideLeft.data() + start,
                   s.sideRight.data() + start, static_cast<int>(count), amount);
}

void runInBlocks(Ducker& ducker, Signals& s, size_t blockSize, float amount)
{
    for (size_t start = 0; start < s.size(); start += blockSize)
        run(ducker, s, start, std::min(blockSize, s.size() - start), amount);
}

bool allFiltersUntouched(Ducker& ducker)
{
    for (auto* set : { &Access::sideHighPass(ducker), &Access::bandFilter(ducker) })
        for (const auto& f : *set)
            if (f.b0 != 1.0 || f.b1 != 0.0 || f.b2 != 0.0 || f.a1 != 0.0 || f.a2 != 0.0 || f.z1 != 0.0 || f.z2 != 0.0)
                return false;
    return true;
}

bool allStatesClear(Ducker& ducker)
{
    for (auto* set : { &Access::sideHighPass(ducker), &Access::bandFilter(ducker) })
        for (const auto& f : *set)
            if (f.z1 != 0.0 || f.z2 != 0.0)
                return false;
    for (const auto& detector : Access::detectors(ducker))
        if (detector.envelope != 0.0f)
            return false;
    return true;
}

bool allStatesFinite(Ducker& ducker)
{
    for (auto* set : { &Access::sideHighPass(ducker), &Access::bandFilter(ducker) })
        for (const auto& f : *set)
            if (!std::isfinite(f.z1) || !std::isfinite(f.z2))
                return false;
    for (const auto& detector : Access::detectors(ducker))
        if (!std::isfinite(detector.envelope))
            return false;
    return true;
}

// The band filter written out independently from its definition (K = tan(pi x 710 / fs), Q = 0.0037).
struct ReferenceBandFilter
{
    double b0, b2, a1, a2, z1 = 0.0, z2 = 0.0;

    explicit ReferenceBandFilter(double fs)
    {
        const double k = std::tan(pi * 710.0 / fs), q = 0.0037, n = 1.0 / (1.0 + k / q + k * k);
        b0 = k / q * n;
        b2 = -k / q * n;
        a1 = 2.0 * (k * k - 1.0) * n;
        a2 = (1.0 - k / q + k * k) * n;
    }

    float operator()(float x)
    {
        const double y = b0 * x + z1;
        z1 = z2 - a1 * y;
        z2 = b2 * x - a2 * y;
        return static_cast<float>(y);
    }
};
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Detector arithmetic

TEST(DuckDetector, GainFollowsTheOvershootWithAGrowingRatio)
{
    struct Case
    {
        const char* name;
        float startEnvelope;
        float inputOverThresholdDb; // the side-chain sample, in dB relative to the threshold; -inf for silence
        float expectedGain;
        float tolerance;
    };
    const float silence = -INFINITY;
    const std::vector<Case> cases {
        { "10 dB over: ratio 3.5, about -7.14 dB", 0.0f, 10.0f, 0.4394f, 1.0e-4f },
        { "20 dB over: ratio 4.5, about -15.56 dB", 0.0f, 20.0f, 0.1668f, 1.0e-4f },
        { "1 dB over: ratio 2.6", 0.0f, 1.0f, std::pow(10.0f, (1.0f / 2.6f - 1.0f) / 20.0f), 1.0e-5f },
        { "envelope exactly at the threshold", 1.0f, silence, 1.0f, 0.0f },
        { "envelope below the threshold", 0.5f, silence, 1.0f, 0.0f },
        { "a level exactly at the threshold counts as silence", 0.0f, 0.0f, 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DuckDetector detector;
        detector.threshold = 0.0562341f;
        detector.attack = 0.0f;      // the envelope jumps to a rising level
        detector.releaseFast = 1.0f; // and holds while the level falls
        detector.releaseSlow = 1.0f;
        detector.envelope = c.startEnvelope * detector.threshold;
        const float x = std::isinf(c.inputOverThresholdDb)
                            ? 0.0f
                            : detector.threshold * std::pow(10.0f, c.inputOverThresholdDb / 20.0f);

        const float gain = detector.process(x);

        if (c.tolerance == 0.0f)
            EXPECT_EQ(gain, c.expectedGain);
        else
            EXPECT_NEAR(gain, c.expectedGain, c.tolerance);
    }
}

TEST(DuckDetector, AttackAndBlendedReleaseCoefficientsAtTheirRates)
{
    struct Case
    {
        double sampleRate;
    };
    for (const Case c : std::vector<Case> { { 44100.0 }, { 48000.0 }, { 96000.0 } })
    {
        SCOPED_TRACE(c.sampleRate);
        Ducker ducker;
        ducker.prepare(c.sampleRate, 64);
        Signals quiet(1); // switching on sets the time constants for the prepared rate
        run(ducker, quiet, 0, 1, duckOn);

        const auto fs = c.sampleRate;
        for (auto detector : Access::detectors(ducker))
        {
            EXPECT_EQ(detector.attack, static_cast<float>(std::exp(-1.0 / (fs * 0.0015))));
            EXPECT_EQ(detector.releaseFast, static_cast<float>(std::exp(-1.0 / (fs * 0.06))));
            EXPECT_EQ(detector.releaseSlow, static_cast<float>(std::exp(-1.0 / (fs * 1.2))));

            const float blended = 0.7f * detector.releaseFast + 0.3f * detector.releaseSlow;
            const float level = 4.0f * detector.threshold;

            // Rising: the attack coefficient pulls the envelope towards the level.
            detector.envelope = 0.0f;
            detector.process(level);
            EXPECT_FLOAT_EQ(detector.envelope, detector.attack * (0.0f - level) + level);

            // Falling to silence: one blended coefficient, not either release alone.
            detector.envelope = 0.5f;
            detector.process(0.0f);
            EXPECT_FLOAT_EQ(detector.envelope, blended * 0.5f);
            EXPECT_NE(detector.envelope, detector.releaseFast * 0.5f);

            // A level at the threshold falls exactly like silence.
            detector.envelope = 0.5f;
            detector.process(detector.threshold);
            EXPECT_FLOAT_EQ(detector.envelope, blended * 0.5f);
        }
    }
}

TEST(Ducker, AmountSetsDepthAndThreshold)
{
    struct Case
    {
        float amount;
        double depthDb;
        float threshold;
    };
    const std::vector<Case> cases {
        { 0.5f, 55.0, 0.05623413f }, // -25 dBFS
        { 1.0f, 80.0, 0.00316228f }, // -50 dBFS
        { 0.25f, 42.5, 0.23713737f },
        { 3.0f, 80.0, 0.00316228f }, // clamped to 1
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.amount);
        Ducker ducker;
        ducker.prepare(48000.0, 32);
        Signals s(32);
        run(ducker, s, 0, 32, c.amount);
        EXPECT_DOUBLE_EQ(Access::duckDepthDb(ducker), c.depthDb);
        for (const auto& detector : Access::detectors(ducker))
            EXPECT_NEAR(detector.threshold, c.threshold, c.threshold * 1.0e-5f);
    }

    // A new amount while running changes the depth without restarting the fade or the envelopes.
    Ducker ducker;
    ducker.prepare(48000.0, 32);
    auto loud = Signals::make(320, 0.5f);
    run(ducker, loud, 0, 320, 0.5f);
    const float ramp = Access::mixRamp(ducker);
    run(ducker, loud, 0, 0, 1.0f);
    EXPECT_DOUBLE_EQ(Access::duckDepthDb(ducker), 80.0);
    EXPECT_EQ(Access::mixRamp(ducker), ramp);
    EXPECT_GT(Access::detectors(ducker)[0].envelope, 0.0f);
}

// ---------------------------------------------------------------------------------------------------------------
// Switching on and off

TEST(Ducker, OffFromTheStartLeavesTheWetSignalBitForBitAndRunsNoFilter)
{
    for (const float amount : { 0.0f, -0.3f, NAN })
    {
        SCOPED_TRACE(amount);
        Ducker ducker;
        ducker.prepare(48000.0, 128);
        auto s = Signals::make(1000, 0.9f);
        const auto original = s;

        runInBlocks(ducker, s, 128, amount);

        EXPECT_EQ(0, std::memcmp(s.wetLeft.data(), original.wetLeft.data(), s.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(s.wetRight.data(), original.wetRight.data(), s.size() * sizeof(float)));
        EXPECT_FALSE(Access::active(ducker));
        EXPECT_TRUE(allFiltersUntouched(ducker));
        for (const auto& detector : Access::detectors(ducker))
            EXPECT_EQ(detector.envelope, 0.0f);
        for (const float v : Access::duckedLeft(ducker))
            EXPECT_EQ(v, 0.0f);
    }
}

TEST(Ducker, SwitchingOnFadesFromThePlainToTheDuckedSignalOver20Ms)
{
    // The side chain stays below -25 dBFS, so the detectors give a gain of 1 and the ducked signal is the wet
    // signal through the band filter alone.
    constexpr size_t n = 4000;
    Ducker ducker;
    ducker.prepare(48000.0, 256);
    auto s = Signals::make(n, 0.03f);
    const auto plain = s;

    runInBlocks(ducker, s, 256, duckOn);

    const float step = Access::rampStep(ducker);
    EXPECT_EQ(step, 1.0f / 960.0f);

    ReferenceBandFilter left(48000.0), right(48000.0);
    float ramp = 0.0f;
    size_t firstFullyDucked = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const float duckedL = left(plain.wetLeft[i]);
        const float duckedR = right(plain.wetRight[i]);
        ramp = std::min(ramp + step, 1.0f);
        if (ramp >= 1.0f && firstFullyDucked == 0)
            firstFullyDucked = i;
        const float expectedL = ramp >= 1.0f ? duckedL : duckedL * ramp + (1.0f - ramp) * plain.wetLeft[i];
        const float expectedR = ramp >= 1.0f ? duckedR : duckedR * ramp + (1.0f - ramp) * plain.wetRight[i];
        ASSERT_NEAR(s.wetLeft[i], expectedL, 1.0e-6f) << "sample " << i;
        ASSERT_NEAR(s.wetRight[i], expectedR, 1.0e-6f) << "sample " << i;
    }

    // 960 steps of 1/960 in single precision land a hair below 1; the sample after them is the ducked one.
    EXPECT_GE(firstFullyDucked, 959u);
    EXPECT_LE(firstFullyDucked, 960u);
    EXPECT_EQ(Access::mixRamp(ducker), 1.0f);
    EXPECT_TRUE(Access::active(ducker));
}

TEST(Ducker, LoudSideChainDucksAndTheSideHighPassIgnoresLowRumble)
{
    struct Case
    {
        const char* name;
        double sideHz;
        float sidePeak;
        float maxGainDb; // the wet level after the ducker, relative to the band-filtered wet level
        float minGainDb;
    };
    const std::vector<Case> cases {
        // 0 dBFS at 1 kHz on the left and half of it on the right: a mid of about -2.5 dBFS, 22.5 dB over.
        { "loud 1 kHz ducks deeply", 1000.0, 1.0f, -12.0f, -20.0f },
        { "quiet 1 kHz is left alone", 1000.0, 0.03f, 0.01f, -0.01f },
        { "loud 5 Hz rumble is removed by the 80 Hz high-pass", 5.0, 1.0f, 0.01f, -6.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        constexpr size_t n = 48000;
        Ducker ducker;
        ducker.prepare(48000.0, 512);
        auto s = Signals::make(n, c.sidePeak, c.sideHz);
        const auto plain = s;
        runInBlocks(ducker, s, 512, duckOn);

        ReferenceBandFilter left(48000.0);
        double duckedEnergy = 0.0, referenceEnergy = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const float reference = left(plain.wetLeft[i]);
            if (i >= n / 2) // the second half: past the fade and the attack
            {
                duckedEnergy += static_cast<double>(s.wetLeft[i]) * s.wetLeft[i];
                referenceEnergy += static_cast<double>(reference) * reference;
            }
        }
        const double gainDb = 10.0 * std::log10(duckedEnergy / referenceEnergy);
        EXPECT_LE(gainDb, c.maxGainDb);
        EXPECT_GE(gainDb, c.minGainDb);
    }
}

TEST(Ducker, SwitchedOffFadesOutGoesIdleAndRestartsFromClearedState)
{
    Ducker ducker;
    ducker.prepare(48000.0, 100);
    auto s = Signals::make(20000, 0.8f);
    runInBlocks(ducker, s, 100, duckOn);
    ASSERT_EQ(Access::mixRamp(ducker), 1.0f);
    ASSERT_GT(Access::detectors(ducker)[0].envelope, 0.0f);

    // Off: the fade takes 20 ms (961 steps of 1/960 in single precision); the ducker stays active until the
    // call in which the share reaches 0 has ended.
    auto off = Signals::make(2000, 0.8f, 1000.0, 11);
    const auto offPlain = off;
    run(ducker, off, 0, 900, 0.0f);
    EXPECT_TRUE(Access::active(ducker));
    EXPECT_NEAR(Access::mixRamp(ducker), 1.0f - 900.0f / 960.0f, 1.0e-5f);
    run(ducker, off, 900, 100, 0.0f);
    EXPECT_FALSE(Access::active(ducker));
    EXPECT_EQ(Access::mixRamp(ducker), 0.0f);
    // Once the share is 0 within that call, its remaining samples are the plain wet signal.
    for (size_t i = 960; i < 1000; ++i)
        ASSERT_EQ(off.wetLeft[i], offPlain.wetLeft[i]) << i;

    // Idle: untouched bit for bit, filters left as they were.
    const auto stateBefore = Access::bandFilter(ducker)[0].z1;
    run(ducker, off, 1000, 1000, 0.0f);
    EXPECT_EQ(0, std::memcmp(off.wetLeft.data() + 1000, offPlain.wetLeft.data() + 1000, 1000 * sizeof(float)));
    EXPECT_EQ(Access::bandFilter(ducker)[0].z1, stateBefore);

    // On again: everything starts from cleared filters and zero envelopes, and the fade starts from 0.
    run(ducker, off, 0, 0, duckOn);
    EXPECT_TRUE(Access::active(ducker));
    EXPECT_EQ(Access::mixRamp(ducker), 0.0f);
    EXPECT_TRUE(allFiltersUntouched(ducker));
    for (const auto& detector : Access::detectors(ducker))
        EXPECT_EQ(detector.envelope, 0.0f);
}

TEST(Ducker, SwitchingOnDuringTheFadeOutContinuesWithoutRestarting)
{
    Ducker ducker;
    ducker.prepare(48000.0, 64);
    auto s = Signals::make(6400, 0.8f);
    runInBlocks(ducker, s, 64, duckOn);
    run(ducker, s, 0, 480, 0.0f); // half way out
    const float ramp = Access::mixRamp(ducker);
    const float envelope = Access::detectors(ducker)[0].envelope;
    ASSERT_NEAR(ramp, 0.5f, 1.0e-3f);

    run(ducker, s, 480, 1, duckOn);
    EXPECT_EQ(Access::mixRamp(ducker), ramp + Access::rampStep(ducker));
    EXPECT_NE(Access::detectors(ducker)[0].envelope, 0.0f);
    EXPECT_NEAR(Access::detectors(ducker)[0].envelope, envelope, envelope * 0.05f);
}

// ---------------------------------------------------------------------------------------------------------------
// Preparing

TEST(Ducker, RunsOfTheWorkBufferLengthGiveTheSameSignal)
{
    // A prepared block size of 0 gives work buffers of one value, so every chunk runs one sample at a time; the
    // coefficients are recomputed per run but do not change, so the result matches one long run bit for bit.
    constexpr size_t n = 1000;
    const auto input = Signals::make(n, 0.7f);

    Ducker reference;
    reference.prepare(48000.0, static_cast<int>(n));
    auto expected = input;
    run(reference, expected, 0, n, duckOn);

    struct Case
    {
        int preparedBlockSize;
        size_t workLength;
        size_t chunk;
    };
    const std::vector<Case> cases { { 0, 1, 512 }, { -5, 1, 512 }, { 1, 1, 1000 }, { 7, 7, 1000 }, { 512, 512, 1000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.preparedBlockSize);
        Ducker ducker;
        ducker.prepare(48000.0, c.preparedBlockSize);
        EXPECT_EQ(Access::sideChain(ducker).size(), c.workLength);
        EXPECT_EQ(Access::duckedLeft(ducker).size(), c.workLength);
        EXPECT_EQ(Access::duckedRight(ducker).size(), c.workLength);

        auto s = input;
        runInBlocks(ducker, s, c.chunk, duckOn);
        EXPECT_EQ(0, std::memcmp(s.wetLeft.data(), expected.wetLeft.data(), n * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(s.wetRight.data(), expected.wetRight.data(), n * sizeof(float)));
    }
}

TEST(Ducker, ProcessBeforePrepareLeavesTheSignalAlone)
{
    Ducker ducker;
    auto s = Signals::make(64, 0.9f);
    const auto original = s;
    run(ducker, s, 0, 64, duckOn);
    EXPECT_EQ(0, std::memcmp(s.wetLeft.data(), original.wetLeft.data(), 64 * sizeof(float)));
    EXPECT_FALSE(Access::active(ducker));
}

TEST(Ducker, SampleRateChangeWhileRunning)
{
    Ducker ducker;
    ducker.prepare(48000.0, 64);
    auto s = Signals::make(6400, 0.8f);
    runInBlocks(ducker, s, 64, duckOn);
    const float envelope = Access::detectors(ducker)[0].envelope;
    const double band48 = Access::bandFilter(ducker)[0].b0;

    // The time constants follow at prepare; the filters keep their coefficients and states until the next chunk.
    ducker.prepare(96000.0, 64);
    EXPECT_EQ(Access::filterSampleRate(ducker), 96000.0);
    EXPECT_EQ(Access::rampStep(ducker), static_cast<float>(1.0 / 1920.0));
    EXPECT_EQ(Access::detectors(ducker)[0].attack, static_cast<float>(std::exp(-1.0 / (96000.0 * 0.0015))));
    EXPECT_EQ(Access::detectors(ducker)[1].releaseSlow, static_cast<float>(std::exp(-1.0 / (96000.0 * 1.2))));
    EXPECT_EQ(Access::bandFilter(ducker)[0].b0, band48);
    EXPECT_EQ(Access::detectors(ducker)[0].envelope, envelope);
    EXPECT_TRUE(Access::active(ducker));
    EXPECT_EQ(Access::mixRamp(ducker), 1.0f);

    run(ducker, s, 0, 64, duckOn);
    EXPECT_DOUBLE_EQ(Access::bandFilter(ducker)[0].b0, ReferenceBandFilter(96000.0).b0);

    // reset clears the filter states and the envelopes, keeps the coefficients and the fade, and renews the time
    // constants.
    ASSERT_FALSE(allStatesClear(ducker));
    ducker.reset();
    EXPECT_TRUE(allStatesClear(ducker));
    EXPECT_DOUBLE_EQ(Access::bandFilter(ducker)[0].b0, ReferenceBandFilter(96000.0).b0);
    EXPECT_TRUE(Access::active(ducker));
    EXPECT_EQ(Access::mixRamp(ducker), 1.0f);
    EXPECT_EQ(Access::detectors(ducker)[0].attack, static_cast<float>(std::exp(-1.0 / (96000.0 * 0.0015))));
}

TEST(Ducker, SampleRateChangeWhileIdleTakesEffectAtSwitchOn)
{
    Ducker ducker;
    ducker.prepare(48000.0, 64);
    ducker.prepare(44100.0, 64);
    EXPECT_EQ(Access::rampStep(ducker), static_cast<float>(1.0 / 882.0));
    Signals s(64);
    run(ducker, s, 0, 64, duckOn);
    EXPECT_EQ(Access::filterSampleRate(ducker), 44100.0);
    EXPECT_EQ(Access::detectors(ducker)[0].releaseFast, static_cast<float>(std::exp(-1.0 / (44100.0 * 0.06))));
    EXPECT_DOUBLE_EQ(Access::bandFilter(ducker)[1].a2, ReferenceBandFilter(44100.0).a2);
}

// ---------------------------------------------------------------------------------------------------------------
// Samples that are not finite

// One sample that is not finite, in the wet signal or in the side chain, leaves no trace: the filter states and
// envelopes are finite again at the end of the run that held it, later runs give finite samples only, and a loud
// side chain ducks again as it did before.
TEST(Ducker, ANonFiniteSampleLeavesNoTraceInTheStates)
{
    struct Case
    {
        const char* name;
        float value;
        bool inSideChain;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = { { "NaN in the wet signal", nan, false },  { "+inf in the wet signal", inf, false },
                           { "-inf in the wet signal", -inf, false }, { "NaN in the side chain", nan, true },
                           { "+inf in the side chain", inf, true },   { "-inf in the side chain", -inf, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ducker ducker;
        ducker.prepare(48000.0, 64);
        auto before = Signals::make(4800, 0.7f);
        runInBlocks(ducker, before, 64, duckOn);
        ASSERT_GT(Access::detectors(ducker)[0].envelope, Access::detectors(ducker)[0].threshold);

        auto bad = Signals::make(64, 0.7f, 1000.0, 21);
        (c.inSideChain ? bad.sideLeft : bad.wetRight)[10] = c.value;
        run(ducker, bad, 0, 64, duckOn);
        EXPECT_TRUE(allStatesFinite(ducker));

        // Quiet for a while, then loud again: finite throughout, and the detectors follow the loud side chain.
        auto quiet = Signals::make(9600, 0.0f, 1000.0, 22);
        runInBlocks(ducker, quiet, 64, duckOn);
        auto loud = Signals::make(4800, 0.7f, 1000.0, 23);
        runInBlocks(ducker, loud, 64, duckOn);
        bool finite = true;
        for (const auto* samples : { &quiet.wetLeft, &quiet.wetRight, &loud.wetLeft, &loud.wetRight })
            for (const float x : *samples)
                finite = finite && std::isfinite(x);
        EXPECT_TRUE(finite);
        for (const auto& detector : Access::detectors(ducker))
            EXPECT_GT(detector.envelope, detector.threshold) << "the detectors no longer follow the side chain";

        // And a reset right after a bad sample leaves every state cleared.
        run(ducker, bad, 0, 64, duckOn);
        ducker.reset();
        EXPECT_TRUE(allStatesClear(ducker));
    }
}
