/*
 * Keeps text layout apart from painting: the add functions append fully resolved items to a list,
 * and the draw functions replay them in list order. Text is stored already in upper case, and a
 * halo colour is stored even when the halo is off. An empty text leaves no entry, so a position in
 * the list does not tell which text it holds.
 */
#include "DrawList.h"

namespace zephel
{
void addTextItem(DrawList& list, const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                 juce::Colour colour, juce::Justification justification, bool halo)
{
    if (text.isEmpty())
        return;
    list.texts.push_back({ text.toUpperCase(), font, area, justification, colour, halo,
                           juce::Colour(0xff000000u).withAlpha(0.42f) });
}

void addCentredTextItem(DrawList& list, const juce::String& text, const juce::Font& font,
                        juce::Rectangle<float> area, juce::Colour colour, int kitStyle, bool darkText)
{
    if (text.isEmpty())
        return;
    const bool halo = kitStyle == 3 || kitStyle == 4 || kitStyle == 5;
    const auto haloColour = darkText ? juce::Colour(0xffffffffu).withAlpha(0.35f)
                                     : juce::Colour(0xff000000u).withAlpha(0.42f);
    list.texts.push_back({ text.toUpperCase(), font, area, juce::Justification::centred, colour, halo, haloColour });
}

void drawTextItem(juce::Graphics& g, const TextItem& item, juce::Colour colour)
{
    if (item.halo)
    {
        // One unit each way, plus a pass 1.6 down that makes the halo heavier below the text.
        static constexpr float offsets[][2] { { 0.0f, 1.0f }, { 1.0f, 0.0f }, { -1.0f, 0.0f }, { 0.0f, -1.0f },
                                              { 0.0f, 1.6f } };
        g.setColour(item.haloColour);
        g.setFont(item.font);
        for (const auto& offset : offsets)
            g.drawText(item.text, item.area.translated(offset[0], offset[1]), item.justification, false);
    }
    // Set again because the halo passes leave their own colour in g.
    g.setColour(colour);
    g.setFont(item.font);
    g.drawText(item.text, item.area, item.justification, false);
}

void drawTextItems(juce::Graphics& g, const DrawList& list)
{
    for (const auto& item : list.texts)
        drawTextItem(g, item, item.colour);
}
} // namespace zephel
