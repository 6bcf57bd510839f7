#pragma once

#include "KitKeyRendering.h"
#include "Typefaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zephelkit
{
// A row of equal cells with one selected. A click (on release) or an arrow key selects and calls onChange; the
// owner's writes of selectedIndex never do.
class Segmented : public juce::Component
{
public:
    Segmented(const zephel::Typefaces* typefaces, Style style, const juce::StringArray& labels, juce::Colour accent);

    // The cell under the horizontal position, clamped to the cells.
    int indexAt(int x) const;

    // Draws the track, the cells, the separators and the labels.
    static void drawSegments(juce::Graphics& g, const zephel::Typefaces& faces, int style,
                             juce::Rectangle<float> area, const juce::StringArray& labels, int selected, int hover,
                             const KeyState& state, juce::Colour accent);

    std::function<void(int)> onChange;
    const zephel::Typefaces* typefaces;
    Style style;
    juce::StringArray labels;
    juce::Colour accent;
    int selectedIndex = 0;
    int hoverIndex = -1;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;

private:
    void select(int index);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Segmented)
};
} // namespace zephelkit

namespace klpmkit
{
// The SPACE selector: a segmented row with a tooltip per cell and a right-click callback (MIDI learn). A right
// click never selects a cell.
class ChoiceKeys : public zephelkit::Segmented, public juce::SettableTooltipClient
{
public:
    ChoiceKeys(const zephel::Typefaces* typefaces, zephelkit::Style style, const juce::String& name,
               const juce::StringArray& labels, juce::Colour accent);

    std::function<void()> onRightClick;
    juce::StringArray segmentTooltips;
    bool rightButtonDown = false;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    juce::String getTooltip() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChoiceKeys)
};
} // namespace klpmkit
