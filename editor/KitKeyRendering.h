#pragma once

#include "Typefaces.h"

#include <juce_graphics/juce_graphics.h>

namespace zephelkit
{
// The look of a kit control, chosen when it is made. 4 is the light look, the only one this editor uses.
using Style = int;

// What the mouse and the enablement do to a key or a cell at the moment it is drawn.
struct KeyState
{
    bool over = false;
    bool down = false;
    bool disabled = false;
};

// Corner size of a key body or a track of the given height.
float cornerRadius(int style, float height);

// Draws a key body. The area is snapped to physical pixels and moved down half a unit while pressed, in place,
// so callers pass a copy.
void drawKeyBody(juce::Graphics& g, int style, juce::Rectangle<float>& area, bool on, const KeyState& state,
                 juce::Colour accent);

// The light body: shadow, glow while on, face gradient, top highlight and outline, all at the given opacity.
void drawLightBody(juce::Graphics& g, juce::Rectangle<float> area, float corner, bool on, const KeyState& state,
                   juce::Colour accent, float opacity);

// Colour of a key's text for its state.
juce::Colour keyTextColour(int style, bool on, const KeyState& state, juce::Colour accent);

// Draws the text in upper case, bold and centred, shrunk to fit the box (never below 72 % of the height). A text
// with a line feed becomes two lines, each fitted by itself.
void drawKeyText(juce::Graphics& g, const zephel::Typefaces& faces, const juce::String& text,
                 juce::Rectangle<float> area, juce::Colour colour, float height);
} // namespace zephelkit
