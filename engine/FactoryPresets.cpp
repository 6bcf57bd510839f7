/*
 * Holds the factory presets as a fixed table, derives a menu order from their names and applies a
 * preset to the plugin's parameters. The text before " / " in a name is its menu category, so
 * renaming a row can move it in the menu. The table and the order are each built on first use and
 * then shared by reference.
 */
#include "engine/FactoryPresets.h"

#include "engine/Parameters.h"

#include <cmath>

const std::vector<FactoryPreset>& getFactoryPresets()
{
    // Append new rows at the end: inserting one shifts the program index of those after it.
    // numFactoryPresets has to match the row count.
    static const std::vector<FactoryPreset> presets {
        { "Init", {} },
        { "Room / Powder Room", { { ParameterIds::room, 0.0f } } },
        { "Room / Large Restroom", { { ParameterIds::space, 1.0f }, { ParameterIds::room, 1.0f } } },
        { "Tile / Towels Hung Up", { { ParameterIds::tile, 0.0f } } },
        { "Tile / Porcelain And Glass", { { ParameterIds::tile, 1.0f } } },
        { "Party / Door Ajar", { { ParameterIds::door, 0.5f } } },
        { "Party / Door Closed", { { ParameterIds::door, 1.0f }, { ParameterIds::output, -2.0f } } },
        { "Party / Club Restroom",
          { { ParameterIds::space, 1.0f }, { ParameterIds::door, 1.0f }, { ParameterIds::output, -1.0f } } },
        { "Mix / Room Only", { { ParameterIds::mix, 1.0f }, { ParameterIds::output, 1.5f } } },
        { "Mix / Subtle Tiles", { { ParameterIds::mix, 0.234f } } },
        { "Duck / Ducked Room", { { ParameterIds::duck, 1.0f }, { ParameterIds::output, 0.6f } } },
        { "Space / Hotel Bathroom", { { ParameterIds::space, 0.0f } } },
        { "Space / Cafe Restroom", { { ParameterIds::space, 1.0f } } },
        { "Space / Guest Bathtub", { { ParameterIds::space, 2.0f }, { ParameterIds::output, 0.3f } } },
    };
    return presets;
}

juce::String getFactoryPresetCategory(int row)
{
    const auto& presets = getFactoryPresets();
    if (row < 0 || row >= static_cast<int>(presets.size()))
        return {};

    const auto& name = presets[static_cast<size_t>(row)].name;
    // "Room / Powder Room" has the separator at 4 and yields "Room"; "Init" has none and yields an
    // empty text, as a row out of range does.
    const int separator = name.indexOf(" / ");
    return separator < 0 ? juce::String() : name.substring(0, separator);
}

std::vector<int> buildFactoryPresetMenuOrder()
{
    const int count = static_cast<int>(getFactoryPresets().size());
    std::vector<int> order;
    juce::StringArray categories;

    for (int row = 0; row < count; ++row)
    {
        const auto category = getFactoryPresetCategory(row);
        if (category.isEmpty())
            order.push_back(row);
        else
            categories.addIfNotAlreadyThere(category);
    }

    // Rows of one category are gathered even when they lie apart: a "Room" row appended as 14
    // would follow row 2 in the menu and keep its index.
    for (const auto& category : categories)
        for (int row = 0; row < count; ++row)
            if (getFactoryPresetCategory(row) == category)
                order.push_back(row);

    return order;
}

const std::vector<int>& getFactoryPresetMenuOrder()
{
    static const std::vector<int> order = buildFactoryPresetMenuOrder();
    return order;
}

void setParameterWithGesture(juce::RangedAudioParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(normalisedValue);
    parameter.endChangeGesture();
}

void FactoryPreset::applyTo(juce::AudioProcessorValueTreeState& parameterState) const
{
    for (auto* base : parameterState.processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(base);
        if (parameter == nullptr || parameter->getParameterID() == ParameterIds::bypass)
            continue;

        // Starting from the default is what undoes the previous preset. Both branches give
        // normalised values, so the plain setting is converted.
        float target = parameter->getDefaultValue();
        for (const auto& setting : settings)
            if (parameter->getParameterID() == setting.parameterId)
                target = parameter->convertTo0to1(setting.value);

        // Skipping parameters already in place spares the host empty gestures.
        if (std::abs(parameter->getValue() - target) > presetChangeThreshold)
            setParameterWithGesture(*parameter, target);
    }
}
