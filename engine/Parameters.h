#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// The nine host parameters, their value texts, the two value laws that turn a knob position into a physical
// quantity, and the read-outs that the editor shows under its knobs.

namespace ParameterIds
{
inline constexpr const char* room = "room";
inline constexpr const char* tile = "tile";
inline constexpr const char* door = "door";
inline constexpr const char* mix = "mix";
inline constexpr const char* duck = "duck";
inline constexpr const char* input = "input";
inline constexpr const char* output = "output";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* space = "space";

inline constexpr int versionHint = 1;

// The processor's parameter list order; every per-parameter sequence follows it.
inline constexpr std::array<const char*, 9> all { room, tile, door, mix, duck, input, output, bypass, space };
} // namespace ParameterIds

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// The one rule by which every parameter reads a value that a host, a stored state or a broken automation lane may
// hand it: NaN reads as the parameter's default; anything else is clamped to the range, so infinities and huge
// values read as the nearer end. A finite value within the range is returned unchanged. The continuous parameters
// apply it in their conversions (the switches and the room choice come to the same: NaN reads as off and as the
// first room, their defaults), and the audio path applies it again to every raw value it reads.
float definedParameterValue(float value, float low, float high, float defaultValue) noexcept;

juce::AudioParameterFloatAttributes makePercentAttributes();
juce::AudioParameterFloatAttributes makeDecibelAttributes();

juce::String percentToText(float value);
float textToPercent(const juce::String& text);
juce::String decibelsToText(float value);
float textToDecibels(const juce::String& text);

// Runs from low at x = 0 through mid at the knee to high at x = 1, linearly on each segment; x is clamped to 0..1.
float interpolateWithKnee(float x, float knee, float low, float mid, float high);

// ROOM value to room-size factor: 0.70 at 0, 1.0 at 0.4, 1.45 at 1, geometric on each segment.
float roomStretch(float x);

// TILE value to high-shelf gain: -18 dB at 0, 0 dB at 0.8, +4 dB at 1.
float tileGainDb(float x);

juce::String doorReadout(float door);
juce::String roomReadout(float room);
juce::String decayReadout(int roomIndex, float room);
juce::String tileReadout(float tile);
