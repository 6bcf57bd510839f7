/*
 * Draws a rotary knob in two layers and lays out its texts. The static part (track, shadow, cap
 * and highlight) is rendered into an image at the physical pixel scale and blitted on each paint,
 * while the value arc, pointer and state rings are drawn live on top. knobGeometry is the common
 * source of measures, so the cached body, the live parts and the text layout agree on radii. paint
 * has to refresh the body first, because the body's size decides where the snapped centre lies,
 * and everything after it uses that centre.
 */
#include "editor/KnobRendering.h"

#include "editor/Palettes.h"
#include "editor/PixelScale.h"

#include <algorithm>
#include <cmath>

namespace zephelkit
{
namespace
{
const juce::Colour black(0xff000000u);
const juce::Colour white(0xffffffffu);

juce::PathStrokeType roundStroke(float width)
{
    return { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

juce::Rectangle<float> squareAround(juce::Point<float> centre, float radius)
{
    return { centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius };
}

// Angles run clockwise from 12 o'clock in radians. With the default angles the sweep is 270
// degrees, so proportion 0.5 gives about 6.283, one full turn, which points straight up.
// Out-of-range proportions stop at the ends.
float sweepAngle(const KnobFace& face, float proportion)
{
    return face.startAngle + (face.endAngle - face.startAngle) * juce::jlimit(0.0f, 1.0f, proportion);
}

// The kit's halo rule: the light and dark looks (3 to 5) set their texts off from what lies behind them.
bool haloForStyle(int style)
{
    return style == 3 || style == 4 || style == 5;
}
} // namespace

// Works from the outside in: the track is placed against the rim, then the cap inside the track.
// For diameter 160 and size type 0 the track is 4 wide at radius 75, the cap radius is 65, the
// pointer 3 wide and the shadow spreads 16.
KnobGeometry knobGeometry(int /*style*/, float diameter, int sizeType)
{
    // The constants below are measures for a knob 160 across; u scales them to the actual
    // diameter.
    const float u = diameter / 160.0f;
    // Smaller size types get relatively thicker lines, which would otherwise become too thin to
    // read.
    const float a = sizeType == 1 ? 1.18f : (sizeType == 2 ? 1.55f : 1.0f);

    KnobGeometry k;
    k.diameter = diameter;
    // The lower limit keeps small knobs visible: diameter 40 with size type 2 gives 4 * 0.25 *
    // 1.55 = 1.55, which is raised to 2.
    k.trackWidth = std::max(4.0f * u * a, 2.0f);
    k.valueWidth = k.trackWidth;
    // Zero width turns the glow off; drawValueArc tests for it.
    k.glowWidth = sizeType == 2 ? 0.0f : 2.0f * k.trackWidth;
    const float gap = sizeType == 2 ? 0.5f : 3.0f * u;
    // Half the stroke width is taken off because strokes are centred on their path, so the track's
    // outer edge ends exactly gap inside the diameter.
    k.trackRadius = diameter / 2.0f - k.trackWidth / 2.0f - gap;
    k.capRadius = k.trackRadius - k.trackWidth / 2.0f - std::max(8.0f * u * a, 2.0f);
    k.pointerInner = 0.72f;
    k.pointerOuter = 0.91f;
    k.pointerWidth = std::max(3.0f * u * a, 1.5f);
    k.shadowSpread = std::max(16.0f * u, 3.0f);
    return k;
}

// Uses the wider of the two strokes so the ring clears both. At diameter 160 and size type 0 it is
// 2 + 75 + 2.5 = 79.5, still inside the knob; with size type 2 it comes to 2 px beyond the
// diameter, so the surrounding area needs that room.
float knobRingRadius(const KnobGeometry& geometry)
{
    return std::max(geometry.trackWidth, geometry.valueWidth) / 2.0f + geometry.trackRadius + 2.5f;
}

// Leaves the shadow spread plus 4 px on each side. Diameter 160 with spread 16 gives 2 * 20 + 160
// = 200. The margin also has to hold the downward shift that drawBody gives the shadow.
float knobBodySize(const KnobGeometry& geometry)
{
    return std::ceil((geometry.shadowSpread + 4.0f) * 2.0f + geometry.diameter);
}

juce::Path makeArcPath(juce::Point<float> centre, float radius, float fromAngle, float toAngle)
{
    juce::Path path;
    path.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, fromAngle, toAngle, true);
    return path;
}

// Paints one radial gradient, moved down by offsetY, that stays at full alpha under the cap and
// fades to nothing at radius + spread. It has to be drawn before the cap, which covers its solid
// middle.
void drawCapShadow(juce::Graphics& g, juce::Point<float> centre, float radius, float spread, float offsetY,
                   float alpha)
{
    const float outer = radius + spread;
    const juce::Point<float> s(centre.x, centre.y + offsetY);
    juce::ColourGradient gradient(black.withAlpha(alpha), s.x, s.y, juce::Colour(0x00000000u), s.x + outer, s.y,
                                  true);
    // Position, as a fraction of the outer radius, where the fade begins, slightly inside the
    // cap's edge. Radius 65 and spread 16 give (65 - 5.6) / 81, about 0.73. The limits keep the
    // stop in front of the gradient's end even when the spread is tiny or larger than the cap.
    const double solidTo = juce::jlimit(0.0, 0.99, ((double) radius - 0.35 * (double) spread) / (double) outer);
    gradient.addColour(solidTo, black.withAlpha(alpha));
    g.setGradientFill(gradient);
    g.fillEllipse(squareAround(s, outer));
}

void drawLightCap(juce::Graphics& g, juce::Point<float> m, float r)
{
    const auto disc = squareAround(m, r);

    // The gradient's centre sits up and to the left of the middle, so the cap looks lit from
    // there.
    juce::ColourGradient face(juce::Colour(0xffffffffu), m.x - 0.35f * r, m.y - 0.45f * r, juce::Colour(0xffd9dce2u),
                              m.x + 0.55f * r, m.y + 0.85f * r, true);
    face.addColour(0.55, juce::Colour(0xfff3f4f6u));
    g.setGradientFill(face);
    g.fillEllipse(disc);

    // A nearly transparent warm-to-cool tint from left to right, laid over the face.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0x0affe9d2u), m.x - r, m.y, juce::Colour(0x0ad2e4ffu),
                                           m.x + r, m.y, false));
    g.fillEllipse(disc);

    // The 1 px outline is centred half a pixel inside the disc, so it doesn't spill over the edge;
    // the limit avoids a negative size for tiny caps.
    const float rim = std::max(2.0f * r - 1.0f, 0.0f);
    g.setColour(juce::Colour(0xffb9bdc6u));
    g.drawEllipse(m.x - r + 0.5f, m.y - r + 0.5f, rim, rim, 1.0f);
}

void KnobFace::drawBody(juce::Graphics& g, juce::Point<float> m, const KnobGeometry& k) const
{
    const auto track = makeArcPath(m, k.trackRadius, startAngle, endAngle);
    // A dark stroke 1 px wider than the track with a narrower light one on top leaves dark edges
    // on both sides, which reads as a groove.
    g.setColour(black.withAlpha(0.26f));
    g.strokePath(track, roundStroke(k.trackWidth + 1.0f));
    g.setColour(white.withAlpha(0.3f));
    g.strokePath(track, roundStroke(std::max(0.45f * k.trackWidth, 1.0f)));

    drawCapShadow(g, m, k.capRadius, k.shadowSpread, 0.45f * k.shadowSpread, 0.5f);
    drawLightCap(g, m, k.capRadius);
}

void KnobFace::drawCapHighlight(juce::Graphics& g, juce::Point<float> m, const KnobGeometry& k) const
{
    const float r = k.capRadius;

    // The highlight is filled 1 px inside the cap so that it leaves the rim line alone.
    const float spot = std::max(2.0f * r - 2.0f, 0.0f);
    g.setGradientFill(juce::ColourGradient(white.withAlpha(0.85f), m.x - 0.4f * r, m.y - 0.55f * r,
                                           white.withAlpha(0.0f), m.x + 0.15f * r, m.y - 0.55f * r, true));
    g.fillEllipse(m.x - r + 1.0f, m.y - r + 1.0f, spot, spot);

    // The gradient has faded out at 0.2 r above the centre, so only the upper part of this ring
    // shows.
    g.setGradientFill(juce::ColourGradient(white, m.x, m.y - r, white.withAlpha(0.0f), m.x, m.y - 0.2f * r, false));
    g.drawEllipse(squareAround(m, r - 1.0f), 1.0f);
}

void KnobFace::drawValueArc(juce::Graphics& g, juce::Point<float> m, const KnobGeometry& k, float proportion,
                            const KnobState& state) const
{
    const float v = sweepAngle(*this, proportion);
    // At the very start there is no arc to show, and rounded stroke ends could still leave a dot.
    // Over the default sweep the threshold is about 0.04 percent of the range.
    if (std::abs(v - startAngle) < 0.002f)
        return;

    const auto arc = makeArcPath(m, k.trackRadius, startAngle, v);
    const auto colour = state.disabled ? palette().disabled : (state.pressed ? accent.brighter(0.18f) : accent);

    // The dark edge and the glow go under the arc and are left out when disabled, which leaves a
    // flat arc.
    if (! state.disabled)
    {
        g.setColour(black.withAlpha(0.3f));
        g.strokePath(arc, roundStroke(k.valueWidth + 1.6f));

        if (k.glowWidth > 0.0f)
        {
            // Pressed wins over hover. The glow's alpha is 0.16 at rest, 0.2 on hover and about
            // 0.26 when pressed.
            const float lift = state.pressed ? 1.6f : (state.hover ? 1.25f : 1.0f);
            g.setColour(colour.withAlpha(0.16f * lift));
            g.strokePath(arc, roundStroke(k.glowWidth));
        }
    }

    g.setColour(colour);
    g.strokePath(arc, roundStroke(k.valueWidth));
}

void KnobFace::drawPointer(juce::Graphics& g, juce::Point<float> m, const KnobGeometry& k, float proportion,
                           const KnobState& state) const
{
    const float theta = sweepAngle(*this, proportion);
    // Unit vector for an angle clockwise from 12 o'clock with y pointing down: angle 0 gives (0,
    // -1), straight up.
    const juce::Point<float> direction(std::sin(theta), -std::cos(theta));

    juce::Path pointer;
    pointer.startNewSubPath(m + direction * (k.pointerInner * k.capRadius));
    pointer.lineTo(m + direction * (k.pointerOuter * k.capRadius));

    g.setColour(state.disabled ? palette().disabled : juce::Colour(0xff23252bu));
    g.strokePath(pointer, roundStroke(k.pointerWidth));
}

void KnobFace::ensureBody(const KnobGeometry& geometry, float scale)
{
    // The accent isn't part of the cached body, so changing it needs no new rendering.
    if (bodyImage.isValid() && scale == bodyScale && geometry.diameter == bodyDiameter && style == bodyStyle)
        return;

    bodyScale = scale;
    bodyDiameter = geometry.diameter;
    bodyStyle = style;

    bodySize = knobBodySize(geometry);
    // Rounded up so that the whole logical square fits: 200 at scale 1.5 gives 300 pixels.
    const int side = std::max((int) std::ceil(bodySize * scale), 4);
    bodyImage = juce::Image(juce::Image::ARGB, side, side, true);

    juce::Graphics body(bodyImage);
    // From here on drawing is in logical units, so the draw methods work the same at each scale.
    body.addTransform(juce::AffineTransform::scale(scale));
    const juce::Point<float> middle(bodySize / 2.0f, bodySize / 2.0f);
    drawBody(body, middle, geometry);
    drawCapHighlight(body, middle, geometry);
}

void KnobFace::paint(juce::Graphics& g, juce::Point<float> centre, float diameter, float proportion,
                     const KnobState& state)
{
    const float scale = zephel::physicalPixelScale(g);
    const auto geometry = knobGeometry(style, diameter, sizeType);
    ensureBody(geometry, scale);

    // Whole device pixels, so the blitted body stays sharp.
    const float half = bodySize / 2.0f;
    const float x0 = zephel::snapToDevicePixels(centre.x - half, scale);
    const float y0 = zephel::snapToDevicePixels(centre.y - half, scale);
    // The live parts use the centre of the snapped body, not the requested centre; otherwise the
    // arc and pointer could sit a fraction of a pixel off the cap.
    const juce::Point<float> m(x0 + half, y0 + half);

    // Only the body is faded when disabled; the arc and pointer switch to the palette's disabled
    // colour instead.
    g.setOpacity(state.disabled ? 0.45f : 1.0f);
    g.drawImageTransformed(bodyImage, juce::AffineTransform::scale(1.0f / scale).translated(x0, y0), false);
    g.setOpacity(1.0f);

    drawValueArc(g, m, geometry, proportion, state);
    drawPointer(g, m, geometry, proportion, state);

    if (state.hover && ! state.disabled)
    {
        g.setColour(white.withAlpha(state.pressed ? 0.18f : 0.1f));
        g.drawEllipse(squareAround(m, geometry.capRadius), 1.0f);
    }

    const float ring = knobRingRadius(geometry);
    if (state.focused)
    {
        g.setColour(accent.withAlpha(0.7f));
        g.drawEllipse(squareAround(m, ring), 1.0f);
    }
    // Drawn last on the same radius and twice as thick, so it lies over the focus ring when both
    // states are set.
    if (state.learning)
    {
        g.setColour(zephel::palette().amber);
        g.drawEllipse(squareAround(m, ring), 2.0f);
    }
}

zephel::DrawList layoutKnobTexts(const zephel::Typefaces* fonts, int style, int sizeType, juce::Point<float> m,
                                 float diameter, const KnobTexts& texts, const KnobState& state, juce::Colour accent,
                                 juce::Colour capInk)
{
    // Declared here so that the reference below has something living to bind to for the whole
    // function when fonts is null.
    const zephel::Typefaces noFaces;
    const auto& faces = fonts != nullptr ? *fonts : noFaces;
    const bool large = sizeType == 0;
    const float d = diameter;
    const float h = d / 2.0f;
    const float cap = knobGeometry(style, diameter, sizeType).capRadius;
    const bool halo = haloForStyle(style);
    const auto& kit = palette();

    // Splits the read-out at its first space: "-12.5 dB" becomes "-12.5" with "dB" below it, while
    // "Off" has no unit.
    const int space = texts.value.indexOfChar(' ');
    const auto number = space < 0 ? texts.value : texts.value.substring(0, space);
    const auto unit = space < 0 ? juce::String() : texts.value.substring(space + 1);

    const float fullSize = cap * (large ? 0.4f : 0.56f);
    const float width = zephel::makeFont(faces, true, fullSize, 0.0f).getStringWidthFloat(number);
    const float room = cap * (large ? 1.3f : 1.4f);
    // Shrinks a number that is too wide, but to no less than 55 percent. With cap 65 and a large
    // knob, full size is 26 and room 84.5: a width of 100 gives about 22, a width of 200 stops at
    // 14.3.
    const float numberSize = width > room && width > 0.0f ? fullSize * std::max(room / width, 0.55f) : fullSize;

    const auto numberColour = state.disabled ? kit.disabled : (state.pressed ? accent.darker(0.45f) : capInk);

    zephel::DrawList list;

    const auto captionFont = zephel::makeFont(faces, true, large ? 12.5f : 11.0f, 0.18f);
    zephel::addTextItem(list, texts.caption, captionFont,
                        { m.x - h - 40.0f, m.y - h - (large ? 26.0f : 21.0f), d + 80.0f, captionFont.getHeight() + 4.0f },
                        state.disabled ? kit.disabled : kit.text, juce::Justification::centred, halo);

    // Without a unit, 0.6 is half the box height of 1.2, so the number is centred on the cap. With
    // a unit it moves up, and its box ends at 0.45 of the number size below the centre, just where
    // the unit's box begins.
    const float lift = unit.isNotEmpty() ? 0.75f : 0.6f;
    zephel::addCentredTextItem(list, number, zephel::makeFont(faces, true, numberSize, 0.0f),
                               { m.x - 0.9f * cap, m.y - lift * numberSize, 1.8f * cap, 1.2f * numberSize },
                               numberColour, style, true);
    zephel::addCentredTextItem(list, unit, zephel::makeFont(faces, true, large ? 10.0f : 8.0f, 0.16f),
                               { m.x - 0.8f * cap, m.y + 0.45f * numberSize, 1.6f * cap, 12.0f },
                               numberColour.withAlpha(0.75f), style, true);

    zephel::addTextItem(list, texts.detail, zephel::makeFont(faces, false, large ? 10.5f : 9.5f, 0.14f),
                        { m.x - h - 40.0f, m.y + h + (large ? 6.0f : 3.0f), d + 80.0f, large ? 14.0f : 12.0f },
                        kit.textDim, juce::Justification::centred, halo);

    if (texts.minCaption.isNotEmpty() || texts.maxCaption.isNotEmpty())
    {
        const auto rangeFont = zephel::makeFont(faces, false, large ? 9.5f : 8.5f, 0.1f);
        // Follows the ends of the default sweep, which lie about 0.707 of the radius to each side.
        // The captions are aligned towards the knob, so longer ones grow away from it.
        const float reach = 0.7f * h + 6.0f;
        const float y = m.y + 0.86f * h - 6.0f;
        zephel::addTextItem(list, texts.minCaption, rangeFont, { m.x - reach - 56.0f, y, 56.0f, 12.0f }, kit.textDim,
                            juce::Justification::centredRight, halo);
        zephel::addTextItem(list, texts.maxCaption, rangeFont, { m.x + reach, y, 56.0f, 12.0f }, kit.textDim,
                            juce::Justification::centredLeft, halo);
    }

    return list;
}
} // namespace zephelkit
