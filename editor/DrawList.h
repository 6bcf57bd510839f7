#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace zephel
{
// One positioned, styled text that a control's layout hands to its paint routine.
struct TextItem
{
    juce::String text;
    juce::Font font;
    juce::Rectangle<float> area;
    juce::Justification justification { juce::Justification::centred };
    juce::Colour colour;
    bool halo = false;
    juce::Colour haloColour;
};

// The texts of one paint or one measurement, in drawing order.
struct DrawList
{
    std::vector<TextItem> texts;
};

// Appends the text in upper case (an empty text adds nothing), with a black halo colour at 0.42.
void addTextItem(DrawList& list, const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                 juce::Colour colour, juce::Justification justification, bool halo);

// The knob read-outs' variant: centred, upper case, empty text skipped; the halo is on for kit styles 3, 4 and 5,
// black at 0.42, or white at 0.35 when the text's colour is marked dark.
void addCentredTextItem(DrawList& list, const juce::String& text, const juce::Font& font,
                        juce::Rectangle<float> area, juce::Colour colour, int kitStyle, bool darkText);

// Draws one item: the five halo passes when it has a halo, then the text itself in the given colour.
void drawTextItem(juce::Graphics& g, const TextItem& item, juce::Colour colour);

// Draws every item of the list in order, each in its own colour.
void drawTextItems(juce::Graphics& g, const DrawList& list);
} // namespace zephel
