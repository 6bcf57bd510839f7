#pragma once

#include "DrawList.h"
#include "Typefaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zephel
{
// The top-bar field with the name of the preset in use and its kind ("USER" or "FACTORY"). The owner writes
// both texts and repaints; a click opens the presets list through onClick.
class PresetField : public juce::Button
{
public:
    explicit PresetField(const Typefaces* typefaces, const juce::String& name = "Preset");

    // The name at the left and the kind at the right, both in upper case.
    DrawList drawField() const;

    const Typefaces* typefaces;
    juce::String presetText;
    juce::String kindText;

protected:
    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetField)
};
} // namespace zephel
