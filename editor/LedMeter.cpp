/*
 * Turns linear peaks into falling dB levels and shows them as rows of dots with a read-out.
 * setLevels moves the levels, compares what is visible before and after, and asks for repaints of
 * just the changed strips; paint then redraws from the stored levels within the clip. Both sides
 * rely on the same dot count and row position functions, so a strip covers exactly the dots that
 * paint will change.
 */
#include "editor/LedMeter.h"

#include "editor/Palettes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zephel
{
namespace
{
constexpr float floorDb = -100.0f;
constexpr float fallDbPerSecond = 26.0f;

// Full scale gives 0 dB and 0.5 about -6 dB. The negated test sends zero, negative and NaN peaks
// to the floor, since the logarithm has no usable result for them.
float peakToDb(float peak)
{
    if (! (peak > 0.0f))
        return floorDb;
    return std::max(20.0f * std::log10(peak), floorDb);
}

// Converting a double outside int's range is undefined behaviour, so such values are pinned to the
// limits first.
int toIntClamped(double value)
{
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Has to match the ellipses in paint, which start at 12 + 6.6 j and are 4 wide.
float dotCentreX(int j) { return 14.0f + 6.6f * static_cast<float>(j); }

TextItem makeItem(const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                  juce::Justification justification, juce::Colour colour)
{
    TextItem item;
    item.text = text;
    item.font = font;
    item.area = area;
    item.justification = justification;
    item.colour = colour;
    item.halo = false;
    item.haloColour = juce::Colour(0xff000000u).withAlpha(0.42f);
    return item;
}
} // namespace

LedMeter::LedMeter(const Typefaces* faces, const juce::String& captionText) : typefaces(faces), caption(captionText)
{
    setInterceptsMouseClicks(false, false);
    setOpaque(true);
}

// A level of -24 dB lights 8 dots. Ties show the even rounding: -46.5 dB is 0.5 and lights none,
// -43.5 dB is 1.5 and lights two.
int LedMeter::dotCount(float level)
{
    const float fraction = std::clamp((level + 48.0f) / 48.0f, 0.0f, 1.0f);
    return static_cast<int>(std::nearbyint(static_cast<float>(numDots) * fraction));
}

float LedMeter::rowCentreY(int height, int channel)
{
    return static_cast<float>(height) / 2.0f - 5.0f + 9.0f * static_cast<float>(channel);
}

void LedMeter::setLevels(float peakLeft, float peakRight, double dt)
{
    const float fall = static_cast<float>(static_cast<double>(fallDbPerSecond) * dt);
    // The old counts and text have to be taken before the levels move, as they decide what gets
    // repainted.
    const int oldCount[2] { dotCount(levelDb[0]), dotCount(levelDb[1]) };
    const juce::String oldText = levelText();

    const float peaks[2] { peakLeft, peakRight };
    for (int ch = 0; ch < 2; ++ch)
    {
        const float target = peakToDb(peaks[ch]);
        if (target >= levelDb[ch])
            levelDb[ch] = target;
        else
            levelDb[ch] = std::max(levelDb[ch] - fall, target);
    }
    displayDb = std::max(levelDb[1], levelDb[0]);

    for (int ch = 0; ch < 2; ++ch)
    {
        const int o = oldCount[ch];
        const int m = dotCount(levelDb[ch]);
        if (o == m)
            continue;
        // Dots lo to hi - 1 changed, whether the level rose or fell. Going from 5 to 8 lit dots
        // repaints dots 5 to 7, x from 44 to 64. The 3 px reach exceeds the dot radius of 2, which
        // leaves room for soft edges.
        const int lo = std::min(o, m);
        const int hi = std::max(o, m);
        const float yc = rowCentreY(getHeight(), ch);
        const int x0 = toIntClamped(std::floor(static_cast<double>(dotCentreX(lo) - 3.0f)));
        const int x1 = toIntClamped(std::ceil(static_cast<double>(dotCentreX(hi - 1) + 3.0f)));
        const int y0 = toIntClamped(std::floor(static_cast<double>(yc - 3.0f)));
        const int y1 = toIntClamped(std::ceil(static_cast<double>(yc + 3.0f)));
        repaintArea(juce::Rectangle<int>::leftTopRightBottom(x0, y0, x1, y1));
    }

    // This strip has to match the read-out's area in drawMeter.
    if (levelText() != oldText)
        repaintArea(juce::Rectangle<float>(0.0f, static_cast<float>(getHeight() - 15),
                                           static_cast<float>(getWidth()), 13.0f)
                        .getSmallestIntegerContainer());
}

juce::String LedMeter::levelText() const
{
    if (displayDb <= -48.5f)
        return "-INF DB";
    return juce::String(displayDb, 1) + " DB";
}

DrawList LedMeter::drawMeter() const
{
    const Typefaces noFaces;
    const Typefaces& faces = typefaces != nullptr ? *typefaces : noFaces;
    const auto& colours = palette();
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());

    DrawList list;
    list.texts.push_back(makeItem(caption, makeFont(faces, true, 11.0f, 0.16f), { 0.0f, 2.0f, w, 14.0f },
                                  juce::Justification::centred, colours.text));
    list.texts.push_back(makeItem(levelText(), makeFont(faces, false, 10.0f, 0.1f), { 0.0f, h - 15.0f, w, 13.0f },
                                  juce::Justification::centred, colours.textDim));
    const juce::Font labelFont = makeFont(faces, true, 7.5f, 0.0f);
    list.texts.push_back(makeItem("L", labelFont, { 0.0f, rowCentreY(getHeight(), 0) - 5.0f, 8.0f, 10.0f },
                                  juce::Justification::centredLeft, colours.textDim));
    list.texts.push_back(makeItem("R", labelFont, { 0.0f, rowCentreY(getHeight(), 1) - 5.0f, 8.0f, 10.0f },
                                  juce::Justification::centredLeft, colours.textDim));
    return list;
}

void LedMeter::paint(juce::Graphics& g)
{
    const auto& colours = palette();
    // The component is declared opaque, so each paint must cover its whole clip.
    g.fillAll(colours.black);

    const auto clip = g.getClipBounds();
    const float clipTop = static_cast<float>(clip.getY());
    const float clipBottom = static_cast<float>(clip.getBottom());
    const juce::Colour unlit = colours.text.withAlpha(0.22f);

    for (int ch = 0; ch < 2; ++ch)
    {
        const float yc = rowCentreY(getHeight(), ch);
        // Skips rows outside the clip, so a repaint of the read-out alone need not draw dots.
        if (clipTop > yc + 3.0f || yc - 3.0f > clipBottom)
            continue;
        const int n = dotCount(levelDb[ch]);
        for (int j = 0; j < numDots; ++j)
        {
            const bool lit = j < n;
            // The last dot has its own colour and lights from -1.5 dB, where 15.5 rounds to 16.
            g.setColour(lit ? (j == numDots - 1 ? colours.accent : colours.text) : unlit);
            g.fillEllipse(12.0f + 6.6f * static_cast<float>(j), yc - 2.0f, 4.0f, 4.0f);
        }
    }

    drawTextItems(g, drawMeter());
}
} // namespace zephel
