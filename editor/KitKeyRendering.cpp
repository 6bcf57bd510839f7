/*
 * Paints a key's body in layers from back to front and fits its lettering. drawKeyBody settles
 * geometry and opacity and hands them to drawLightBody; the caller then asks keyTextColour for a
 * colour and passes it to drawKeyText with a box of its own. Nothing is kept between calls. The
 * style is accepted but changes nothing here.
 */
#include "KitKeyRendering.h"

#include "PixelScale.h"

#include <cmath>

namespace zephelkit
{
namespace
{
constexpr float disabledOpacity = 0.45f;
} // namespace

float cornerRadius(int /*style*/, float height)
{
    // A height of 20 gives 6; from about 23.3 upwards the corner stays at 7.
    return juce::jmin(0.3f * height, 7.0f);
}

void drawKeyBody(juce::Graphics& g, int style, juce::Rectangle<float>& area, bool on, const KeyState& state,
                 juce::Colour accent)
{
    const float corner = cornerRadius(style, area.getHeight());

    const float scale = zephel::physicalPixelScale(g);
    area = { zephel::snapToDevicePixels(area.getX(), scale), zephel::snapToDevicePixels(area.getY(), scale),
             zephel::snapToDevicePixels(area.getWidth(), scale), zephel::snapToDevicePixels(area.getHeight(), scale) };

    // Comes after the snapping, which could otherwise round the half unit away.
    if (state.down)
        area.setY(area.getY() + 0.5f);

    const float opacity = state.disabled ? disabledOpacity : 1.0f;
    drawLightBody(g, area, corner, on, state, accent, opacity);
}

void drawLightBody(juce::Graphics& g, juce::Rectangle<float> r, float corner, bool on, const KeyState& state,
                   juce::Colour accent, float opacity)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    g.setColour(juce::Colours::black.withAlpha(0.35f * opacity));
    // Shifted down and enlarged, the shadow shows half a unit at each side and two units below the
    // body.
    g.fillRoundedRectangle({ x - 0.5f, y + 1.0f, juce::jmax(w + 1.0f, 0.0f), juce::jmax(h + 1.0f, 0.0f) }, corner);

    juce::Colour top, bottom;
    if (on)
    {
        g.setColour(accent.withAlpha(0.3f * opacity));
        // The corner grows by the same 2.5 as the sides, which keeps the glow's edge parallel to
        // the body's.
        g.fillRoundedRectangle({ x - 2.5f, y - 2.5f, juce::jmax(w + 5.0f, 0.0f), juce::jmax(h + 5.0f, 0.0f) },
                               corner + 2.5f);
        top = accent.brighter(0.15f);
        bottom = accent.darker(0.12f);
    }
    else
    {
        top = juce::Colour(state.over ? 0xffffffffu : 0xfffbfbfcu);
        bottom = juce::Colour(state.over ? 0xffe9ebefu : 0xffdfe2e7u);
    }

    g.setGradientFill(juce::ColourGradient(top.withMultipliedAlpha(opacity), x, y,
                                           bottom.withMultipliedAlpha(opacity), x, y + h, false));
    g.fillRoundedRectangle(r, corner);

    g.setColour(juce::Colours::white.withAlpha((on ? 0.45f : 0.95f) * opacity));
    // This call takes a whole-number row, hence the floor. The line starts and ends one corner
    // radius in, so it stays off the rounded parts.
    g.drawHorizontalLine((int) std::floor(y + 1.0f), x + corner, x + w - corner);

    const auto outline = on ? accent.darker(0.3f) : juce::Colour(0xffaeb2bbu);
    g.setColour(outline.withMultipliedAlpha(opacity));
    // The one-unit stroke is centred on its path, so the half-unit inset keeps it inside the body.
    g.drawRoundedRectangle({ x + 0.5f, y + 0.5f, juce::jmax(w - 1.0f, 0.0f), juce::jmax(h - 1.0f, 0.0f) }, corner,
                           1.0f);
}

juce::Colour keyTextColour(int /*style*/, bool on, const KeyState& state, juce::Colour accent)
{
    // Tested before the on state, so a disabled key that is on gets the faded dark text, not the
    // colour chosen for its accent.
    if (state.disabled)
        return juce::Colour(0xff24262cu).withAlpha(disabledOpacity);
    if (on)
        return accent.getPerceivedBrightness() > 0.62f ? juce::Colour(0xff15171bu) : juce::Colours::white;
    return juce::Colour(0xff24262cu);
}

void drawKeyText(juce::Graphics& g, const zephel::Typefaces& faces, const juce::String& text,
                 juce::Rectangle<float> area, juce::Colour colour, float height)
{
    // Each part goes through this function again with its own box, so a long line shrinks without
    // affecting the other. For a height of 10, the lines are 9.2 high in boxes of 11.2 that meet
    // at the middle of the area.
    if (text.containsChar('\n'))
    {
        const float lineHeight = 0.92f * height;
        const float pitch = lineHeight + 2.0f;
        const float middle = area.getY() + area.getHeight() / 2.0f;
        drawKeyText(g, faces, text.upToFirstOccurrenceOf("\n", false, false),
                    { area.getX(), middle - pitch, area.getWidth(), pitch }, colour, lineHeight);
        drawKeyText(g, faces, text.fromFirstOccurrenceOf("\n", false, false),
                    { area.getX(), middle, area.getWidth(), pitch }, colour, lineHeight);
        return;
    }

    auto font = zephel::makeFont(faces, true, height, 0.14f);
    const auto upper = text.toUpperCase();
    const float width = font.getStringWidthFloat(upper);
    const float room = area.getWidth() - 8.0f;
    // Four units stay free at each side. A text 100 wide in an area of 88 has room for 80, so a
    // height of 10 becomes 8; at a ratio of 0.5 the floor applies and gives 7.2. The test for a
    // positive width guards the division.
    if (width > room && width > 0.0f)
        font = zephel::makeFont(faces, true, juce::jmax(room / width, 0.72f) * height, 0.1f);

    g.setColour(colour);
    g.setFont(font);
    g.drawText(upper, area, juce::Justification::centred, false);
}
} // namespace zephelkit
