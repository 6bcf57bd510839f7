#pragma once

#include "engine/Ducker.h"
#include "engine/EngineParameters.h"
#include "engine/RoomConvolver.h"
#include "engine/TptFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

// Five peak levels (linear, 0 or more) that the audio thread raises and the editor takes with an exchange against 0.
struct MeterLevels
{
    std::atomic<float> inputLeft { 0.0f };
    std::atomic<float> inputRight { 0.0f };
    std::atomic<float> outputLeft { 0.0f };
    std::atomic<float> outputRight { 0.0f };
    std::atomic<float> wet { 0.0f }; // the wet signal that goes to the mixer, over the output's channels
};

// What one parameter snapshot asks of the chain: the values the smoothers ramp towards.
struct ChainTargets
{
    float doorCutoffHz = 20000.0f;
    float doorGain = 1.0f;
    float doorAmount = 0.0f;
    float wetGain = 1.0f;
    float tileDb = 0.0f;
    float highPassCutoffHz = 523.2511f;
    float engaged = 1.0f;
    float mix = 0.35f;
};

// Door cut-off in Hz for DOOR (clamped to 0..1): 20 kHz falling to 650 Hz, never above 0.45 x the sample rate.
float doorCutoffHz(float door, double sampleRate);

// Door gain in dB for DOOR (clamped to 0..1), interpolated in a five-point table from 0 to 1.64 dB.
float doorGainDb(float door);

// Wet level in dB: the room's trim + 12 dB + a ROOM-dependent size term + 5 dB x DOOR.
float wetLevelDb(int room, float roomValue, float door);

// Wet high-pass cut-off in Hz for DOOR (clamped to 0..1): 523.25 Hz falling to 110 Hz.
float wetHighPassHz(float door);

ChainTargets computeChainTargets(const EngineParameters& p, double sampleRate);

// The DSP chain of one plug-in instance: input gain, the DOOR low-pass, the stretched room, the TILE shelf, the
// wet high-pass, the wet level, the ducker, the dry/wet mix, the output gain and the bypass crossfade, with the
// five meter peaks. Works in chunks no longer than the prepared block size and allocates nothing while processing.
class ReverbEngine
{
public:
    // Sizes everything and builds the selected room on the calling thread; ends with reset.
    void prepare(double sampleRate, int blockSize, int numChannels, const EngineParameters& p);

    // Audio thread: processes the buffer in place.
    void process(juce::AudioBuffer<float>& buffer, const EngineParameters& p);

    // Clears all history and the meters; the next chunk starts at its settings without ramps.
    void reset();

    // prepare has run at least once. Until then process leaves every buffer untouched.
    bool isPrepared() const noexcept { return prepared; }

    MeterLevels meters;

private:
    friend struct ReverbEngineTestAccess;

    void processChunk(juce::dsp::AudioBlock<float>& chunk, const EngineParameters& p);

    double sampleRate = 48000.0;
    int numChannels = 2;
    int blockSize = 512;
    TptFilter doorFilter;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> doorCutoff { 1.0f };
    juce::SmoothedValue<float> doorGain { 0.0f };
    juce::SmoothedValue<float> doorAmount { 0.0f };
    juce::SmoothedValue<float> wetGain { 0.0f };
    float lastDoorCutoff = -1.0f;

public:
    RoomConvolver roomConvolver;

private:
    std::array<juce::dsp::IIR::Filter<float>, 2> tileFilters;
    juce::SmoothedValue<float> tileDb { 0.0f };
    float lastTileDb = 1.0e9f;
    TptFilter highPass;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> highPassCutoff { 1.0f };
    Ducker ducker;
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> sideChainBuffer;
    juce::AudioBuffer<float> bypassBuffer;
    // The room's convolution has no latency, so the dry signal needs no delay line: without one the mixer copies
    // it, which gives the same samples as a delay line at a delay of 0 for a fraction of the cost.
    juce::dsp::DryWetMixer<float> mixer { 0 };
    juce::dsp::Gain<float> inputGain;
    juce::dsp::Gain<float> outputGain;
    juce::SmoothedValue<float> engagedMix { 0.0f };
    bool firstChunk = true;
    bool prepared = false;
};
