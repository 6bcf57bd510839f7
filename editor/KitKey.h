#pragma once

#include "KitKeyRendering.h"
#include "Typefaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zephelkit
{
// The kit's latching key with a lamp dot. Its on state is the button's toggle state, which the owner sets; a
// click does not toggle it.
class Key : public juce::Button
{
public:
    Key(const juce::String& caption, const zephel::Typefaces* typefaces, Style style, juce::Colour accent,
        bool indicator = true);

    // Draws a whole key face: body, lamp dot (when indicator is set) and fitted text.
    static void drawKey(juce::Graphics& g, const zephel::Typefaces& faces, int style, juce::Rectangle<float> area,
                        const juce::String& text, bool on, const KeyState& state, juce::Colour accent,
                        bool indicator);

    const zephel::Typefaces* typefaces;
    Style style;
    juce::Colour accent;
    bool indicator;

protected:
    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Key)
};
} // namespace zephelkit

namespace klpmkit
{
// The DUCK key: a kit key whose right-button press goes to onRightClick (MIDI learn) instead of the button.
class FootKey : public zephelkit::Key
{
public:
    using zephelkit::Key::Key;

    std::function<void()> onRightClick;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    // The press under way began with the right button: its drags and release stay away from the button too.
    bool rightPress = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FootKey)
};
} // namespace klpmkit
