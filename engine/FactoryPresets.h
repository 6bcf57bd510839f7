#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// One setting of a factory preset: a parameter ID and a value in the parameter's plain units.
struct PresetSetting
{
    const char* parameterId;
    float value;
};

// A factory preset names only the parameters that differ from their defaults; applying it puts every other
// parameter except "bypass" back to its default.
struct FactoryPreset
{
    juce::String name;
    std::vector<PresetSetting> settings;

    // Sets the parameters to this preset, one gesture per changed parameter. Records nothing in the undo
    // history by itself: callers suppress the history around it.
    void applyTo(juce::AudioProcessorValueTreeState& parameterState) const;
};

inline constexpr int numFactoryPresets = 14;

// The fourteen rows; a row's position is its program index. Row 0, "Init", is the initial preset.
const std::vector<FactoryPreset>& getFactoryPresets();

// The text of a row's name before the first " / ", or an empty text.
juce::String getFactoryPresetCategory(int row);

// Rows without a category first, then each category in the order of its first appearance.
std::vector<int> buildFactoryPresetMenuOrder();
const std::vector<int>& getFactoryPresetMenuOrder();

// Presets and A/B leave a parameter alone unless its normalised value moves by more than this.
inline constexpr float presetChangeThreshold = 1.0e-7f;

// Sets a parameter to a normalised value inside one begin/set/end change gesture.
void setParameterWithGesture(juce::RangedAudioParameter& parameter, float normalisedValue);
