#pragma once

#include "DrawList.h"
#include "Typefaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zephel
{
// Strokes one of the top-bar icons into the box: 1 menu, 2 save, 3 previous, 4 next, 5 undo, 6 redo,
// 7 settings, 8 help, 9 power. Any other number draws nothing.
void drawKeyIcon(juce::Graphics& g, int icon, juce::Rectangle<float> box, juce::Colour colour);

// A small dark key of the top bar with an icon, a short label or both. The owner sets lit and repaints.
class DarkKey : public juce::Button
{
public:
    DarkKey(const Typefaces* typefaces, const juce::String& name, int icon, const juce::String& label);

    // The label, centred in the key, unchanged in case.
    DrawList layoutText() const;

    bool lit = false;
    const Typefaces* typefaces;
    int icon;
    juce::String label;

protected:
    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DarkKey)
};

// The round ENGAGE lamp with its word at the left. Only the lamp reacts to the mouse; a right-button press goes
// to onRightClick and never reaches the button. The owner sets lit and repaints.
class EngageKey : public juce::Button
{
public:
    explicit EngageKey(const Typefaces* typefaces, const juce::String& name = "Engage");

    // The word "ENGAGE", right-aligned in the area left of the lamp.
    DrawList layoutText() const;

    bool lit = true;
    std::function<void()> onRightClick;
    const Typefaces* typefaces;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    bool hitTest(int x, int y) override;

protected:
    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    // The press under way began with the right button: its drags and release stay away from the button too.
    bool rightPress = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EngageKey)
};
} // namespace zephel
