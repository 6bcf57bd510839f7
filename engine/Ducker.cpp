/*
 * Lowers a wet stereo signal while the dry signal is loud and crossfades that effect in and out.
 * Each run folds the dry channels to mono, refreshes the coefficients, writes the ducked samples
 * to separate buffers and then blends them over the caller's wet channels by mixRamp. prepare must
 * come first, since it sizes the buffers and sets the ramp step.
 */
#include "engine/Ducker.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
} // namespace

float DuckDetector::process(float x) noexcept
{
    float level = std::abs(x);
    // The negated test also turns a NaN level into silence, so it cannot enter the envelope.
    if (!(level > threshold)) // a level at or below the threshold counts as silence
        level = 0.0f;

    // The release is a single pole with a weighted mean of the two coefficients, not two decays
    // side by side.
    const float coefficient = level > envelope ? attack : 0.7f * releaseFast + 0.3f * releaseSlow;
    envelope = coefficient * (envelope - level) + level;

    if (!(envelope > threshold))
        return 1.0f;

    const float over = 20.0f * std::log10(envelope / threshold);
    // The ratio rises with the overshoot: 10 dB over gives 3.5, so 10 / 3.5 - 10 = -7.1 dB, a gain
    // of about 0.44.
    const float ratio = over * 0.1f + 2.5f;
    return std::pow(10.0f, (over / ratio - over) / 20.0f);
}

double Ducker::depthForAmount(float amount) noexcept
{
    return (static_cast<double>(amount) * 62.5 + 37.5) / 1.25; // 30 + 50 x amount
}

void Ducker::prepare(double sampleRate, int blockSize)
{
    const bool rateChanged = prepared && sampleRate != preparedRate;
    preparedRate = sampleRate;

    // The block size sets the length of a run, not a limit for process; at least 1 keeps the run
    // loop advancing.
    const auto length = static_cast<size_t>(std::max(blockSize, 1));
    sideChain.resize(length);
    duckedLeft.resize(length);
    duckedRight.resize(length);

    // At 48000 Hz the fade takes 960 steps of 1/960; the floor of 1 keeps a step from exceeding
    // the full fade.
    rampStep = static_cast<float>(1.0 / std::max(preparedRate * 0.02, 1.0));

    // While inactive nothing more is needed, because process takes over preparedRate and rebuilds
    // the time constants when it switches on.
    if (active)
    {
        if (rateChanged)
            filterSampleRate = preparedRate;
        updateTimeConstants();
    }
    prepared = true;
}

void Ducker::reset() noexcept
{
    for (auto* filters : { &sideHighPass, &bandFilter })
        for (auto& f : *filters)
            f.z1 = f.z2 = 0.0;
    for (auto& detector : detectors)
        detector.envelope = 0.0f;

    if (active)
        updateTimeConstants();
}

void Ducker::clearBrokenStates() noexcept
{
    // A sample that is not finite (or a wet signal beyond the float range) would stay in a recursive state for
    // good: such a state starts again from zero. Finite states are never touched.
    for (auto* filters : { &sideHighPass, &bandFilter })
        for (auto& f : *filters)
            if (!std::isfinite(f.z1) || !std::isfinite(f.z2))
                f.z1 = f.z2 = 0.0;
    for (auto& detector : detectors)
        if (!std::isfinite(detector.envelope))
            detector.envelope = 0.0f;
}

void Ducker::updateTimeConstants() noexcept
{
    const double fs = filterSampleRate;
    for (auto& detector : detectors)
    {
        detector.attack = static_cast<float>(std::exp(-1.0 / (fs * 0.0015)));
        detector.releaseFast = static_cast<float>(std::exp(-1.0 / (fs * 0.06)));
        detector.releaseSlow = static_cast<float>(std::exp(-1.0 / (fs * 1.2)));
    }
}

void Ducker::updateFilters() noexcept
{
    const double fs = filterSampleRate;

    {
        const double k = std::tan(pi * 80.0 / fs);
        const double q = 0.707;
        const double n = 1.0 / (1.0 + k / q + k * k);
        for (auto& f : sideHighPass)
        {
            f.b0 = n;
            f.b1 = -2.0 * n;
            f.b2 = n;
            f.a1 = 2.0 * (k * k - 1.0) * n;
            f.a2 = (1.0 - k / q + k * k) * n;
        }
    }

    {
        // With this tiny Q the pass band reaches from a few hertz to near the Nyquist frequency.
        const double k = std::tan(pi * 710.0 / fs);
        const double q = 0.0037;
        const double n = 1.0 / (1.0 + k / q + k * k);
        for (auto& f : bandFilter)
        {
            f.b0 = (k / q) * n;
            f.b1 = 0.0;
            f.b2 = -(k / q) * n;
            f.a1 = 2.0 * (k * k - 1.0) * n;
            f.a2 = (1.0 - k / q + k * k) * n;
        }
    }

    // More depth means a lower threshold: amount 0.5 gives 55 dB and so 10^(-25/20), about 0.056.
    const float threshold = std::pow(10.0f, static_cast<float>((30.0 - duckDepthDb) / 20.0));
    for (auto& detector : detectors)
        detector.threshold = threshold;
}

void Ducker::processSample(double wetL, double wetR, double side, std::size_t index) noexcept
{
    const auto s0 = static_cast<float>(sideHighPass[0].process(side));
    const float g0 = detectors[0].process(s0);
    const auto s1 = static_cast<float>(sideHighPass[1].process(side));
    const float g1 = detectors[1].process(s1);

    duckedLeft[index] = static_cast<float>(bandFilter[0].process(static_cast<float>(wetL * g0)));
    duckedRight[index] = static_cast<float>(bandFilter[1].process(static_cast<float>(wetR * g1)));
}

void Ducker::process(float* wetLeft, float* wetRight, const float* sideLeft, const float* sideRight,
                     int numSamples, float amount) noexcept
{
    if (sideChain.empty()) // not prepared yet: nothing to work in, the wet signal stays as it is
        return;

    // A NaN amount fails the comparison and counts as off.
    const float a = amount > 0.0f ? std::min(amount, 1.0f) : 0.0f;
    const float target = a > 0.0f ? 1.0f : 0.0f;

    if (!active)
    {
        if (target == 0.0f)
            return;

        // Cleared states keep the tail of an earlier use out. Fresh detectors have zero
        // coefficients, so updateTimeConstants must follow them, and it reads filterSampleRate,
        // which is therefore set first.
        duckDepthDb = depthForAmount(a);
        sideHighPass = {};
        bandFilter = {};
        detectors = {};
        filterSampleRate = preparedRate;
        updateTimeConstants();
        lastAmount = a;
        mixRamp = 0.0f;
        active = true;
    }

    // At amount 0 the last depth stays, so the threshold does not jump during the fade-out.
    if (a > 0.0f && a != lastAmount)
    {
        duckDepthDb = depthForAmount(a);
        lastAmount = a;
    }

    // With buffers of 512, a call of 1200 samples runs as 512, 512 and 176.
    const size_t runLength = sideChain.size();
    for (size_t start = 0; start < static_cast<size_t>(std::max(numSamples, 0)); start += runLength)
    {
        const size_t n = std::min(runLength, static_cast<size_t>(numSamples) - start);
        float* wl = wetLeft + start;
        float* wr = wetRight + start;
        const float* sl = sideLeft + start;
        const float* sr = sideRight + start;

        for (size_t i = 0; i < n; ++i)
            sideChain[i] = (sl[i] + sr[i]) * 0.5f;

        // Must precede processSample: just after switching on, the filters are still pass-throughs
        // and the thresholds still at their default.
        updateFilters();

        for (size_t i = 0; i < n; ++i)
            processSample(wl[i], wr[i], sideChain[i], i);

        // Exact comparison works because min and max below land the ramp on the target itself.
        if (mixRamp == target && target == 1.0f)
        {
            std::copy(duckedLeft.begin(), duckedLeft.begin() + static_cast<std::ptrdiff_t>(n), wl);
            std::copy(duckedRight.begin(), duckedRight.begin() + static_cast<std::ptrdiff_t>(n), wr);
            continue;
        }

        for (size_t i = 0; i < n; ++i)
        {
            if (mixRamp < target)
                mixRamp = std::min(mixRamp + rampStep, target);
            else if (mixRamp > target)
                mixRamp = std::max(mixRamp - rampStep, target);

            if (mixRamp >= 1.0f)
            {
                wl[i] = duckedLeft[i];
                wr[i] = duckedRight[i];
            }
            else
            {
                wl[i] = duckedLeft[i] * mixRamp + (1.0f - mixRamp) * wl[i];
                wr[i] = duckedRight[i] * mixRamp + (1.0f - mixRamp) * wr[i];
            }
        }
    }

    // Once per call, outside the sample loops, so that the loops stay as the compiler made them.
    clearBrokenStates();

    // An amount that returns during the fade-out finds active still set, so the ramp turns round
    // from its present value with filters and envelopes intact.
    if (target == 0.0f && mixRamp <= 0.0f)
        active = false;
}
