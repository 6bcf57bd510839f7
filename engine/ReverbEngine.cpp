#include "engine/ReverbEngine.h"

#include "engine/Parameters.h"
#include "engine/RoomTable.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// As the resonance of a second-order filter this gives the Butterworth response: flat in the pass
// band, 3 dB down at the cut-off.
constexpr float inverseSqrtTwo = 0.70710677f;

// Door gain in dB at DOOR 0, 0.25, 0.5, 0.75 and 1.
constexpr std::array<float, 5> doorGainTable { 0.0f, 0.32f, 0.83f, 1.39f, 1.64f };

// Wet level size term in dB at ROOM 0, 0.2, 0.4, 0.6, 0.8 and 1.
constexpr std::array<float, 6> roomSizeTable { 0.15f, -0.05f, 0.0f, -0.48f, -0.63f, -0.74f };

// Reads a table of k + 1 values at position x (0..k) by linear interpolation.
template <size_t Size>
float readTable(const std::array<float, Size>& table, float x) noexcept
{
    constexpr int k = static_cast<int>(Size) - 1;
    // The cap at k - 1 keeps index + 1 inside the table when x is exactly k. With five points and
    // x = 4, i is 3 and the fraction is 1, which yields the last entry.
    const int i = juce::jmin(static_cast<int>(x), k - 1);
    const auto index = static_cast<size_t>(i);
    return table[index] + (table[index + 1] - table[index]) * (x - static_cast<float>(i));
}

float clampUnit(float x) noexcept
{
    return juce::jlimit(0.0f, 1.0f, x);
}

// Raises a meter to a level; the meter is written only when the level is greater.
void raiseMeter(std::atomic<float>& meter, float level) noexcept
{
    if (level > meter.load(std::memory_order_relaxed))
        meter.store(level, std::memory_order_relaxed);
}

float magnitude(const float* samples, int numSamples) noexcept
{
    const auto range = juce::FloatVectorOperations::findMinAndMax(samples, numSamples);
    return juce::jmax(-range.getStart(), range.getEnd());
}

// True when every sample is a finite number. Tests the exponent bits (all ones for NaN and the infinities), which
// the compiler turns into a few vector instructions per group of samples.
bool allFinite(const float* samples, int numSamples) noexcept
{
    std::uint32_t flags = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        std::uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof(bits));
        flags |= (bits & 0x7f800000u) + 0x00800000u; // carries into the top bit only from an all-ones exponent
    }
    return (flags & 0x80000000u) == 0;
}
} // namespace

float doorCutoffHz(float door, double sampleRate)
{
    const float d = clampUnit(door);
    const auto limit = static_cast<float>(0.45 * sampleRate);
    // The fall is geometric, so equal DOOR steps are equal musical intervals: DOOR 0.5 gives about
    // 3606 Hz. The limit takes effect at low sample rates; at 44.1 kHz it is 19845 Hz, which
    // replaces the 20 kHz of DOOR 0.
    return juce::jmin(limit, 20000.0f * std::pow(0.0325f, d));
}

float doorGainDb(float door)
{
    // The factor 4 maps DOOR to table positions: 0.6 becomes 2.4, which gives 0.83 + 0.56 x 0.4 =
    // 1.054 dB.
    return readTable(doorGainTable, clampUnit(door) * 4.0f);
}

float wetLevelDb(int room, float roomValue, float door)
{
    const float r = clampUnit(roomValue);
    const float d = clampUnit(door);
    // Example: ROOM 0.5 reads position 2.5, halfway between 0 and -0.48 dB, so with DOOR 0.5 the
    // result is the trim + 12 - 0.24 + 2.5 dB.
    return getRoomInfo(room).trimDb + 12.0f + readTable(roomSizeTable, r * 5.0f) + 5.0f * d;
}

float wetHighPassHz(float door)
{
    // Geometric like the door cut-off; DOOR 0.5 gives about 240 Hz.
    return 523.2511f * std::pow(0.21022412f, clampUnit(door));
}

ChainTargets computeChainTargets(const EngineParameters& p, double sampleRate)
{
    const float d = clampUnit(p.door);

    ChainTargets t;
    t.doorCutoffHz = doorCutoffHz(d, sampleRate);
    t.doorGain = juce::Decibels::decibelsToGain(doorGainDb(d));
    // A switch, not a depth: any DOOR above 0 asks for the fully filtered signal, and the cut-off
    // alone sets how dull it is. Its ramp fades the filter in and out.
    t.doorAmount = d > 0.0f ? 1.0f : 0.0f;
    t.wetGain = juce::Decibels::decibelsToGain(wetLevelDb(p.space, p.room, d));
    t.tileDb = tileGainDb(p.tile);
    t.highPassCutoffHz = wetHighPassHz(d);
    t.engaged = p.bypass ? 0.0f : 1.0f;
    t.mix = clampUnit(p.mix);
    return t;
}

void ReverbEngine::prepare(double newSampleRate, int newBlockSize, int newNumChannels, const EngineParameters& p)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    numChannels = juce::jlimit(1, 2, newNumChannels);
    blockSize = juce::jmax(newBlockSize, 1);

    const auto block = static_cast<juce::uint32>(blockSize);
    const auto channels = static_cast<juce::uint32>(numChannels);

    doorFilter.prepare(sampleRate);
    doorFilter.setType(TptFilter::Type::lowPass);
    doorFilter.setResonance(inverseSqrtTwo);

    roomConvolver.prepare(sampleRate, blockSize, p.space, p.room);
    ducker.prepare(sampleRate, blockSize);

    for (auto& filter : tileFilters)
    {
        filter.coefficients = new juce::dsp::IIR::Coefficients<float>(1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
        filter.reset();
    }

    highPass.prepare(sampleRate);
    highPass.setType(TptFilter::Type::highPass);
    highPass.setResonance(inverseSqrtTwo);

    if (wetBuffer.getNumChannels() != 2 || wetBuffer.getNumSamples() != blockSize)
        wetBuffer.setSize(2, blockSize);
    if (sideChainBuffer.getNumChannels() != 2 || sideChainBuffer.getNumSamples() != blockSize)
        sideChainBuffer.setSize(2, blockSize);
    if (bypassBuffer.getNumChannels() != numChannels || bypassBuffer.getNumSamples() != blockSize)
        bypassBuffer.setSize(numChannels, blockSize);

    mixer.prepare({ sampleRate, block, channels });
    mixer.setMixingRule(juce::dsp::DryWetMixingRule::sin3dB);
    mixer.setWetLatency(0.0f);

    const juce::dsp::ProcessSpec gainSpec { sampleRate, block, channels };
    inputGain.prepare(gainSpec);
    inputGain.setRampDurationSeconds(0.02);
    outputGain.prepare(gainSpec);
    outputGain.setRampDurationSeconds(0.02);

    doorCutoff.reset(sampleRate, 0.05);
    doorGain.reset(sampleRate, 0.05);
    doorAmount.reset(sampleRate, 0.05);
    wetGain.reset(sampleRate, 0.05);
    tileDb.reset(sampleRate, 0.05);
    highPassCutoff.reset(sampleRate, 0.05);
    engagedMix.reset(sampleRate, 0.02);

    prepared = true;
    reset();
}

void ReverbEngine::reset()
{
    doorFilter.reset();
    roomConvolver.reset();
    for (auto& filter : tileFilters)
        filter.reset();
    highPass.reset();
    // Differs from any real shelf gain, so the next chunk computes the shelf anew. The -1 given to
    // lastDoorCutoff below does the same for the door filter.
    lastTileDb = 1.0e9f;
    ducker.reset();
    mixer.reset();
    inputGain.reset();
    outputGain.reset();

    meters.inputLeft.exchange(0.0f);
    meters.inputRight.exchange(0.0f);
    meters.outputLeft.exchange(0.0f);
    meters.outputRight.exchange(0.0f);
    meters.wet.exchange(0.0f);

    lastDoorCutoff = -1.0f;
    firstChunk = true;
}

void ReverbEngine::process(juce::AudioBuffer<float>& buffer, const EngineParameters& p)
{
    const int numSamples = buffer.getNumSamples();
    if (!prepared || numSamples < 1 || buffer.getNumChannels() < 1)
        return;

    juce::dsp::AudioBlock<float> whole(buffer);
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int length = juce::jmin(blockSize, numSamples - start);
        auto chunk = whole.getSubBlock(static_cast<size_t>(start), static_cast<size_t>(length));
        processChunk(chunk, p);
    }
}

void ReverbEngine::processChunk(juce::dsp::AudioBlock<float>& chunk, const EngineParameters& p)
{
    const int n = static_cast<int>(chunk.getNumSamples());
    const int channels = juce::jmin(static_cast<int>(chunk.getNumChannels()), numChannels);
    auto active = chunk.getSubsetChannelBlock(0, static_cast<size_t>(channels));

    const auto targets = computeChainTargets(p, sampleRate);

    if (firstChunk)
    {
        doorCutoff.setCurrentAndTargetValue(targets.doorCutoffHz);
        doorGain.setCurrentAndTargetValue(targets.doorGain);
        doorAmount.setCurrentAndTargetValue(targets.doorAmount);
        wetGain.setCurrentAndTargetValue(targets.wetGain);
        tileDb.setCurrentAndTargetValue(targets.tileDb);
        highPassCutoff.setCurrentAndTargetValue(targets.highPassCutoffHz);
        engagedMix.setCurrentAndTargetValue(targets.engaged);
        mixer.setWetMixProportion(targets.mix);
        mixer.reset();
        inputGain.setGainDecibels(p.inputDb);
        inputGain.reset();
        outputGain.setGainDecibels(p.outputDb);
        outputGain.reset();
        firstChunk = false;
    }

    doorCutoff.setTargetValue(targets.doorCutoffHz);
    doorGain.setTargetValue(targets.doorGain);
    doorAmount.setTargetValue(targets.doorAmount);
    wetGain.setTargetValue(targets.wetGain);
    tileDb.setTargetValue(targets.tileDb);
    highPassCutoff.setTargetValue(targets.highPassCutoffHz);
    engagedMix.setTargetValue(targets.engaged);
    mixer.setWetMixProportion(targets.mix);
    inputGain.setGainDecibels(p.inputDb);
    outputGain.setGainDecibels(p.outputDb);

    roomConvolver.setRoom(p.space, p.room);

    // Input: keep the untouched input for the bypass crossfade and meter it.
    for (int ch = 0; ch < channels; ++ch)
    {
        bypassBuffer.copyFrom(ch, 0, chunk.getChannelPointer(static_cast<size_t>(ch)), n);
        raiseMeter(ch == 0 ? meters.inputLeft : meters.inputRight, bypassBuffer.getMagnitude(ch, 0, n));
    }

    if (inputGain.isSmoothing() || inputGain.getGainLinear() != 1.0f) // at unity a multiplication changes no sample
    {
        juce::dsp::ProcessContextReplacing<float> context(active);
        inputGain.process(context);
    }

    // Door: a low-pass on the signal that becomes both the dry and the wet signal.
    if (!doorAmount.isSmoothing() && doorAmount.getTargetValue() <= 0.0f && !doorGain.isSmoothing())
    {
        doorFilter.reset();
        doorCutoff.setCurrentAndTargetValue(doorCutoff.getTargetValue());
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const float cut = doorCutoff.getNextValue();
            if (cut != lastDoorCutoff)
            {
                doorFilter.setCutoffFrequency(cut);
                lastDoorCutoff = cut;
            }

            const float amount = doorAmount.getNextValue();
            const float gain = doorGain.getNextValue();

            for (int ch = 0; ch < channels; ++ch)
            {
                float* samples = chunk.getChannelPointer(static_cast<size_t>(ch));
                const float x = samples[i];
                const float y = doorFilter.processSample(ch, x);
                samples[i] = (x + (y - x) * amount) * gain;
            }
        }
        doorFilter.snapToZero();
    }

    // A sample that is not finite (from the host, or an input beyond the float range after the gains) would stay
    // in the convolution for the room's length and in the recursive filters for good: the chain takes it as
    // silence, and the door filter, which has seen it, starts again from zero (its snap to zero clears such a state
    // only on some processors). The bypass keeps the raw input.
    bool finite = true;
    for (int ch = 0; ch < channels; ++ch)
        finite = finite && allFinite(chunk.getChannelPointer(static_cast<size_t>(ch)), n);
    if (!finite)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            float* samples = chunk.getChannelPointer(static_cast<size_t>(ch));
            for (int i = 0; i < n; ++i)
                if (!std::isfinite(samples[i]))
                    samples[i] = 0.0f;
        }
        doorFilter.reset();
    }

    mixer.pushDrySamples(active);

    // Wet and side chain; a mono chunk feeds both channels.
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* source = chunk.getChannelPointer(static_cast<size_t>(juce::jmin(ch, channels - 1)));
        sideChainBuffer.copyFrom(ch, 0, source, n);
        wetBuffer.copyFrom(ch, 0, source, n);
    }

    auto wet = juce::dsp::AudioBlock<float>(wetBuffer).getSubBlock(0, static_cast<size_t>(n));
    roomConvolver.process(wet);

    // Tile shelf, recomputed at most once per chunk.
    tileDb.skip(n);
    const float shelfDb = tileDb.getCurrentValue();
    if (shelfDb != lastTileDb || std::isnan(shelfDb))
    {
        lastTileDb = shelfDb;
        const auto shelf = juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf(
            sampleRate, 3000.0f, 0.7071f, juce::Decibels::decibelsToGain(shelfDb));
        for (auto& filter : tileFilters)
            *filter.coefficients = shelf;
    }
    for (size_t ch = 0; ch < 2; ++ch)
    {
        // The filter's block loop runs the same per-sample recursion, with the state kept in registers.
        auto channel = wet.getSingleChannelBlock(ch);
        tileFilters[ch].process(juce::dsp::ProcessContextReplacing<float>(channel));
        tileFilters[ch].snapToZero();
    }

    // Wet high-pass, following DOOR: both channels in one pass over the samples.
    highPassCutoff.skip(n);
    highPass.setCutoffFrequency(highPassCutoff.getCurrentValue());
    highPass.processStereo(wetBuffer.getWritePointer(0), wetBuffer.getWritePointer(1), n);
    highPass.snapToZero();

    // Wet level.
    float* wetLeft = wetBuffer.getWritePointer(0);
    float* wetRight = wetBuffer.getWritePointer(1);
    if (wetGain.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const float gain = wetGain.getNextValue();
            wetLeft[i] *= gain;
            wetRight[i] *= gain;
        }
    }
    else
    {
        juce::FloatVectorOperations::multiply(wetLeft, wetGain.getTargetValue(), n);
        juce::FloatVectorOperations::multiply(wetRight, wetGain.getTargetValue(), n);
    }

    ducker.process(wetLeft, wetRight, sideChainBuffer.getReadPointer(0), sideChainBuffer.getReadPointer(1), n,
                   p.duck ? 0.5f : 0.0f);

    // Wet out: the chunk becomes the wet signal, which the mixer blends with the pushed dry signal.
    float wetPeak = meters.wet.load(std::memory_order_relaxed);
    for (int ch = 0; ch < channels; ++ch)
    {
        float* samples = chunk.getChannelPointer(static_cast<size_t>(ch));
        juce::FloatVectorOperations::copy(samples, wetBuffer.getReadPointer(ch), n);
        wetPeak = juce::jmax(wetPeak, magnitude(samples, n));
    }
    meters.wet.store(wetPeak, std::memory_order_relaxed);

    mixer.mixWetSamples(active);

    if (outputGain.isSmoothing() || outputGain.getGainLinear() != 1.0f) // at unity a multiplication changes no sample
    {
        juce::dsp::ProcessContextReplacing<float> context(active);
        outputGain.process(context);
    }

    // Bypass crossfade towards the untouched input. Where the effect's share is 0 the output is the input itself,
    // whatever the wet path holds (a share of 0 times a wet value that is not finite is not 0).
    if (engagedMix.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const float m = engagedMix.getNextValue();
            for (int ch = 0; ch < channels; ++ch)
            {
                float* samples = chunk.getChannelPointer(static_cast<size_t>(ch));
                const float raw = bypassBuffer.getSample(ch, i);
                samples[i] = m > 0.0f ? raw + (samples[i] - raw) * m : raw;
            }
        }
    }
    else if (engagedMix.getTargetValue() < 0.5f)
    {
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::copy(chunk.getChannelPointer(static_cast<size_t>(ch)),
                                              bypassBuffer.getReadPointer(ch), n);
    }

    for (int ch = 0; ch < channels; ++ch)
        raiseMeter(ch == 0 ? meters.outputLeft : meters.outputRight,
                   magnitude(chunk.getChannelPointer(static_cast<size_t>(ch)), n));
}
