/*
 * Draws the animated wordmark and the room layers from cached images, so that most of the costly
 * drawing is done once per scale and size. Both views follow the same path: paint reads the pixel
 * scale, drops stale images, renders the chosen frame if it is missing and hands it to drawFrame.
 * SpriteView renders a frame straight from the room artwork, while LogoView composes one from
 * shared layers made by renderFrames. Those layers must be made in order, since the caption halo
 * is measured from the finished backdrop and vignette. Setting a view's cachedScale to -1 makes
 * its next paint rebuild everything.
 */
#include "editor/LogoView.h"

#include "editor/Palettes.h"
#include "editor/PixelScale.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace motion
{
namespace
{
// Scale differences up to this size keep the cached images, so float noise in the reported scale
// does not trigger a rebuild.
constexpr float scaleTolerance = 0.001f;

// The wordmark in path units; its top-left lies at the editor's logical (300, 52). Blocky tiled capitals with the
// drain emblem in place of the A.
const char* const letteringPath =
    "M28.87 3.38H70.87V12.38H28.87ZM44.37 3.38H55.37V40.62H44.37ZM80.87 3.38H91.87V40.62H80.87Z"
    "M101.87 3.38H112.87V40.62H101.87ZM101.87 31.62H137.87V40.62H101.87Z"
    "M147.87 3.38L159.87 3.38L178.44 40.62L166.44 40.62ZM185 3.38L197 3.38L178.44 40.62L166.44 40.62Z"
    "M166.44 31.62H178.44V40.62H166.44Z"
    "M251.25 3.38H262.25V40.62H251.25ZM278.13 3.38H289.13V40.62H278.13Z"
    "M251.25 3.38L262.25 3.38L289.13 40.62L278.13 40.62Z"
    "M297.13 3.38H308.13V40.62H297.13ZM297.13 3.38H331.13V12.38H297.13ZM297.13 17.5H327.13V26.5H297.13Z"
    "M297.13 31.62H331.13V40.62H297.13Z";

// Two circles about (224.63, 22), with radii 18.62 and 13.03. Both arcs run the same way, so only
// an even-odd fill leaves the inner circle open; each user of this path has to turn non-zero
// winding off.
const char* const ringPath =
    "M243.25 22A18.62 18.62 0 1 1 206.01 22A18.62 18.62 0 1 1 243.25 22Z"
    "M237.66 22A13.03 13.03 0 1 1 211.6 22A13.03 13.03 0 1 1 237.66 22Z";

// The bars end 0.3 units beyond the ring's inner edge (211.3 against 211.6 on the left), so no gap
// shows where metal meets metal.
const char* const crossPath = "M211.3 19.82H237.96V24.18H211.3ZM222.45 8.67H226.81V35.33H222.45Z";

const char* const dotPath = "M229.64 22A5.01 5.01 0 1 1 219.62 22A5.01 5.01 0 1 1 229.64 22Z";

const char* const sublinePath =
    "M106.92 50.81H120.89V53.21H106.92ZM106.92 58.59H118.49V60.99H106.92ZM106.92 50.81H109.32V60.99H106.92Z"
    "M118.49 50.81H120.89V58.59H118.49ZM115.29 57.59L117.69 57.59L120.89 62.19L118.49 62.19Z"
    "M124.89 50.81H127.29V62.19H124.89ZM136.46 50.81H138.86V62.19H136.46ZM124.89 59.79H138.86V62.19H124.89Z"
    "M142.86 50.81H145.26V62.19H142.86Z"
    "M149.26 50.81H151.66V62.19H149.26ZM149.26 59.79H163.23V62.19H149.26Z"
    "M167.23 50.81H169.63V62.19H167.23ZM167.23 59.79H181.2V62.19H167.23Z"
    "M185.2 50.81H187.6V62.19H185.2ZM185.2 50.81H199.17V53.21H185.2ZM185.2 55.3H196.17V57.7H185.2Z"
    "M203.17 50.81H205.57V62.19H203.17ZM203.17 50.81H217.14V53.21H203.17ZM203.17 55.3H215.14V57.7H203.17Z"
    "M203.17 59.79H217.14V62.19H203.17Z"
    "M221.14 50.81H223.54V62.19H221.14ZM221.14 50.81H235.11V53.21H221.14ZM232.71 50.81H235.11V57.7H232.71Z"
    "M221.14 55.3H235.11V57.7H221.14ZM228.71 57.7L231.51 57.7L235.11 62.19L232.31 62.19Z"
    "M239.11 50.81H241.51V62.19H239.11ZM250.68 50.81H253.08V62.19H250.68Z"
    "M239.11 50.81L242.11 50.81L253.08 62.19L250.08 62.19Z";

// The drain emblem: a metal ring and cross over a dark centre with the accent's dot; gradient ends and paths are in
// path units and go through the transform.
void fillEmblem(juce::Graphics& g, const juce::Path& ring, const juce::Path& cross, const juce::Path& dot,
                const juce::AffineTransform& transform)
{
    // The gradient ends have to move with the paths. drawEmblem may pass any transform, and ends
    // left in path units would then put the shading in the wrong place.
    const auto at = [&transform](float x, float y) { return juce::Point<float>(x, y).transformedBy(transform); };
    const auto moved = [&transform](const juce::Path& p)
    {
        juce::Path copy(p);
        copy.applyTransform(transform);
        return copy;
    };
    juce::ColourGradient metal(juce::Colour(0xfff3f5f8u), at(0.0f, 4.0f), juce::Colour(0xff7f858fu), at(0.0f, 40.0f),
                               false);
    metal.addColour(0.5, juce::Colour(0xffc2c7cfu));
    g.setGradientFill(metal);
    g.fillPath(moved(ring));
    g.fillPath(moved(cross));
    // The dot is filled after the cross because it covers the point where the bars meet.
    const auto centreDot = moved(dot);
    g.setColour(juce::Colour(0xff2b2f35u));
    g.fillPath(centreDot);
    const auto dotBounds = centreDot.getBounds();
    g.setColour(zephel::palette().accent);
    // reduced takes 28% of the width off each side, so the accent dot keeps 44% of the diameter: a
    // dot 10.02 units wide gets an accent of about 4.4.
    g.fillEllipse(dotBounds.reduced(0.28f * dotBounds.getWidth()));
}

// Rounds to the nearest pixel, halves away from zero: 361 units at scale 1.5 give 541.5 and so
// 542. The result can be 0 or negative, which is why callers that make images raise it to at least
// 1.
int scaledSize(int logical, float scale) { return static_cast<int>(std::lround(static_cast<float>(logical) * scale)); }

// Fills an ellipse with a radial gradient that reaches its last colour at the ellipse's rim in every direction.
void fillEllipticalGradient(juce::Graphics& g, juce::Point<float> centre, float radiusX, float radiusY,
                            const std::vector<std::pair<double, juce::Colour>>& stops)
{
    // Written as a negation so that a NaN radius is turned away along with zero and negative ones.
    // It also protects the division by radiusX below.
    if (! (radiusX > 0.0f && radiusY > 0.0f))
        return;
    // The first and last stops supply only their colours and are placed at 0 and 1, whatever
    // position they carry. The list must not be empty, as front and back are read unchecked.
    juce::ColourGradient gradient(stops.front().second, centre, stops.back().second, { centre.x + radiusX, centre.y },
                                  true);
    for (size_t i = 1; i + 1 < stops.size(); ++i)
        gradient.addColour(stops[i].first, stops[i].second);

    juce::Graphics::ScopedSaveState state(g);
    // The gradient is built as a circle of radiusX and squashed vertically about its centre. With
    // radii 223.2 and 72 the factor is about 0.32, and gradient and shape shrink together, so the
    // last colour still falls on the rim.
    g.addTransform(juce::AffineTransform::scale(1.0f, radiusY / radiusX, centre.x, centre.y));
    g.setGradientFill(gradient);
    g.fillEllipse(centre.x - radiusX, centre.y - radiusX, 2.0f * radiusX, 2.0f * radiusX);
}

juce::Path parsePath(const char* svg)
{
    return juce::Drawable::parseSVGPath(svg);
}

// A pre-rendered frame goes back one image pixel per screen pixel.
void drawFrame(juce::Graphics& g, const juce::Image& image, float scale)
{
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    // The context already magnifies by the pixel scale, so 1 / scale cancels it. Low quality
    // resampling then copies pixels without softening them.
    g.drawImageTransformed(image, juce::AffineTransform::scale(1.0f / scale));
}
} // namespace

//==============================================================================
SpriteView::SpriteView(RoomArtworkSet* artworkSet, int layerIndex) : artwork(artworkSet), layer(layerIndex)
{
    // The opaque promise holds because paint covers the view with an RGB image, which has no
    // transparency.
    setOpaque(true);
    setInterceptsMouseClicks(false, false);
}

void SpriteView::paint(juce::Graphics& g)
{
    const float s = zephel::physicalPixelScale(g);
    // The bounds are compared with their position, not just their size, because the artwork is
    // drawn relative to the view's origin and a moved view shows another part of it.
    if (std::abs(s - cachedScale) > scaleTolerance || getBounds() != cachedBounds)
    {
        for (auto& f : frames)
            f = {};
        cachedScale = s;
        cachedBounds = getBounds();
    }

    // frame is a public field that is set from outside, so it is clamped before it indexes the
    // array.
    const int i = std::clamp(frame, 0, numFrames - 1);
    auto& image = frames[static_cast<size_t>(i)];
    if (image.isNull())
    {
        image = juce::Image(juce::Image::RGB, std::max(1, scaledSize(getWidth(), s)),
                            std::max(1, scaledSize(getHeight(), s)), true);
        juce::Graphics fg(image);
        // From here on the drawing is in logical units, as in the component itself; only the image
        // size is in pixels.
        fg.addTransform(juce::AffineTransform::scale(s));
        const juce::Point<float> origin(static_cast<float>(getX()), static_cast<float>(getY()));
        if (artwork != nullptr)
        {
            // The backdrop is baked into every frame, as the view is opaque and nothing beneath it
            // shows through. With no room selected the frame holds the backdrop alone, and with no
            // artwork it stays black.
            artwork->drawBackdrop(fg, origin);
            if (auto* room = artwork->selectedArtwork())
                (layer != 0 ? room->glow : room->fog).draw(fg, origin, static_cast<float>(i) * 0.0625f);
        }
    }

    drawFrame(g, image, s);
}

//==============================================================================
LogoView::LogoView(RoomArtworkSet* artworkSet, const zephel::Typefaces* typefaces, const juce::String& captionText)
    : artwork(artworkSet), fonts(typefaces), caption(captionText)
{
    lettering = parsePath(letteringPath);
    ring = parsePath(ringPath);
    ring.setUsingNonZeroWinding(false);
    cross = parsePath(crossPath);
    dot = parsePath(dotPath);
    subline = parsePath(sublinePath);

    setOpaque(true);
    setInterceptsMouseClicks(false, false);
}

float LogoView::glowOpacity(int frameIndex)
{
    const int i = std::clamp(frameIndex, 0, numFrames - 1);
    // The frame adds up to 0.3 to a base of 0.85, and the sum is scaled by 0.55. Frame 4 gives
    // (0.15 + 0.85) * 0.55 = 0.55.
    return std::clamp((static_cast<float>(i) * 0.3f * 0.125f + 0.85f) * 0.55f, 0.0f, 1.0f);
}

float LogoView::haloStrength(float luminance)
{
    // The negated test also sends NaN to 0, and it keeps a luminance of 0 out of the division
    // below.
    if (! (luminance > 0.34f))
        return 0.0f;
    // Grows with the brightness above the threshold: 0.5 gives (1 - 0.68) * 1.15 = 0.368, and full
    // white gives about 0.76.
    return std::clamp((1.0f - 0.34f / luminance) * 1.15f, 0.0f, 0.8f);
}

zephel::TextItem LogoView::captionItem() const
{
    const zephel::Typefaces noFaces;
    zephel::TextItem item;
    item.text = caption.toUpperCase();
    item.font = zephel::makeFont(fonts != nullptr ? *fonts : noFaces, true, 12.0f, 0.18f);
    // Logical editor coordinates less the view's position. The area is centred on x = 480, the
    // same axis as the vignette.
    item.area = { 300.0f - static_cast<float>(getX()), 126.0f - static_cast<float>(getY()), 360.0f, 16.0f };
    item.justification = juce::Justification::centred;
    item.colour = zephel::palette().text.withAlpha(0.7f);
    // The item's own halo stays off because updateHalo has already painted the darkening into the
    // base image.
    item.halo = false;
    item.haloColour = juce::Colour(0xff000000u).withAlpha(0.42f);
    return item;
}

void LogoView::paint(juce::Graphics& g)
{
    const float s = zephel::physicalPixelScale(g);
    // Besides a new scale (or a room change), a new size makes the images stale.
    const bool sizeChanged = base.getWidth() != std::max(1, scaledSize(getWidth(), cachedScale))
                             || base.getHeight() != std::max(1, scaledSize(getHeight(), cachedScale));
    // A cachedScale of -1 always passes this test: physicalPixelScale returns at least 0.25, so
    // the difference is at least 1.25.
    if (std::abs(s - cachedScale) > scaleTolerance || sizeChanged)
        renderFrames(s);

    const int i = std::clamp(frame, 0, numFrames - 1);
    auto& image = frames[static_cast<size_t>(i)];
    if (image.isNull())
    {
        // JUCE images share their pixels when assigned, so a real copy is needed. Drawing into a
        // plain assignment would leave the glow and caption in base and spoil the other frames.
        image = base.createCopy();
        juce::Graphics fg(image);
        fg.setOpacity(glowOpacity(i));
        fg.drawImageAt(glowImage, 0, 0);
        // The opacity set for the glow would otherwise also thin out the wordmark.
        fg.setOpacity(1.0f);
        fg.drawImageAt(top, 0, 0);
        // The scale comes after the two layers because they are already in pixels, while the
        // caption is laid out in logical units.
        fg.addTransform(juce::AffineTransform::scale(s));
        zephel::DrawList list;
        list.texts.push_back(captionItem());
        zephel::drawTextItems(fg, list);
    }

    drawFrame(g, image, s);
}

// Each step builds on the ones before it: backdrop, vignette over it, then a halo whose strength
// depends on both. The composed frames are only cleared here, and paint makes each again when it
// is next needed.
void LogoView::renderFrames(float s)
{
    cachedScale = s;
    const float X = static_cast<float>(getX());
    const float Y = static_cast<float>(getY());
    const juce::Point<float> offset(300.0f - X, 52.0f - Y);
    const int W = std::max(1, scaledSize(getWidth(), s));
    const int H = std::max(1, scaledSize(getHeight(), s));

    base = juce::Image(juce::Image::RGB, W, H, true);
    {
        juce::Graphics bg(base);
        bg.addTransform(juce::AffineTransform::scale(s));
        if (artwork != nullptr)
            artwork->drawBackdrop(bg, { X, Y });
    }
    {
        juce::Graphics bg(base);
        bg.setColour(juce::Colours::black);
        // The last argument treats the image as a mask and fills it with the current colour, so
        // the vignette's alpha becomes black of that strength.
        bg.drawImageAt(renderVignette(s), 0, 0, true);
    }

    updateHalo(s);
    glowImage = renderGlow(s);

    for (auto& f : frames)
        f = {};

    top = juce::Image(juce::Image::ARGB, W, H, true);
    juce::Graphics tg(top);
    tg.addTransform(juce::AffineTransform::scale(s));
    drawWordmark(tg, offset);
}

float LogoView::edgeFade(float distance)
{
    const float t = std::clamp(distance / vignetteFadeWidth, 0.0f, 1.0f);
    // Smoothstep, level at both ends so that no line shows where the fade starts or stops. At 3
    // units t is 0.25 and the result about 0.156; at 6 units it is 0.5.
    return t * t * (3.0f - 2.0f * t);
}

juce::Image LogoView::renderVignette(float s) const
{
    const int W = std::max(1, scaledSize(getWidth(), s));
    const int H = std::max(1, scaledSize(getHeight(), s));

    // The darkening about the wordmark: an ellipse that reaches past the view's edges.
    juce::Image shade(juce::Image::SingleChannel, W, H, true);
    {
        juce::Graphics sg(shade);
        sg.addTransform(juce::AffineTransform::scale(s));
        fillEllipticalGradient(sg, { 480.0f - static_cast<float>(getX()), 91.6f - static_cast<float>(getY()) },
                               223.2f, 72.0f,
                               { { 0.0, juce::Colours::black.withAlpha(0.55f) },
                                 { 0.6, juce::Colours::black.withAlpha(0.38f) },
                                 { 1.0, juce::Colours::black.withAlpha(0.0f) } });
    }

    // It fades out smoothly within the last units before each edge, so the view never shows as a darker box.
    const float width = static_cast<float>(getWidth());
    const float height = static_cast<float>(getHeight());
    std::vector<float> across(static_cast<size_t>(W));
    for (int x = 0; x < W; ++x)
    {
        // Measured from the pixel's centre, so the first and last columns are treated alike: at
        // scale 2 the first lies 0.25 units from the edge.
        const float u = (static_cast<float>(x) + 0.5f) / s;
        across[static_cast<size_t>(x)] = edgeFade(std::min(u, width - u));
    }
    juce::Image::BitmapData pixels(shade, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < H; ++y)
    {
        const float v = (static_cast<float>(y) + 0.5f) / s;
        const float down = edgeFade(std::min(v, height - v));
        auto* row = pixels.getLinePointer(y);
        for (int x = 0; x < W; ++x)
        {
            auto* alpha = row + x * pixels.pixelStride;
            // The two fades multiply, so a corner darkens least: 6 units from both edges leaves
            // 0.5 * 0.5 = 0.25 of the alpha. The factor never exceeds 1, so the product still fits
            // a byte.
            const float kept = down * across[static_cast<size_t>(x)];
            *alpha = static_cast<juce::uint8>(std::lround(static_cast<float>(*alpha) * kept));
        }
    }
    return shade;
}

// Darkens base behind the caption where the picture is too bright for it. The text is laid out
// here just to find its ink bounds; paint draws the visible caption later.
void LogoView::updateHalo(float s)
{
    const auto item = captionItem();
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText(item.font, item.text, 0.0f, 0.0f, item.area.getWidth(), false);
    glyphs.justifyGlyphs(0, glyphs.getNumGlyphs(), item.area.getX(), item.area.getY(), item.area.getWidth(),
                         item.area.getHeight(), item.justification);
    juce::Path ink;
    glyphs.createPath(ink);
    const auto box = ink.getBounds();

    const float padX = box.getX() - 8.0f;
    const float padY = box.getY() - 4.0f;
    const float padW = box.getWidth() + 16.0f;
    const float padH = box.getHeight() + 8.0f;
    // The box is in units and base in pixels, hence the scaling. The intersection keeps the
    // measurement inside the image when the caption's margin crosses an edge.
    const auto region = juce::Rectangle<float>(padX * s, padY * s, std::max(0.0f, padW * s), std::max(0.0f, padH * s))
                            .getSmallestIntegerContainer()
                            .getIntersection(base.getBounds());

    const float v = haloStrength(averageLuminance(base, region));
    if (v <= 0.0f)
        return;

    const juce::Point<float> centre(padX + padW / 2.0f, padY + padH / 2.0f);
    // The gradient holds full strength up to 0.45 of its radius, so dividing by 0.45 keeps the
    // padded box's half-width inside that part. For a box 180 wide the radius is 210, and 0.45 *
    // 210 = 94.5 covers the 90 needed.
    const float radiusX = padW / 2.0f / 0.45f + 10.0f;
    // Limited so that the halo ends half a unit above the view's bottom edge instead of being cut
    // off there. If no height remains, fillEllipticalGradient draws nothing.
    const float radiusY = std::min(padH / 2.0f / 0.45f, static_cast<float>(getHeight()) - centre.y - 0.5f);

    juce::Graphics bg(base);
    bg.addTransform(juce::AffineTransform::scale(s));
    fillEllipticalGradient(bg, centre, radiusX, radiusY,
                           { { 0.0, juce::Colours::black.withAlpha(v) },
                             { 0.45, juce::Colours::black.withAlpha(v) },
                             { 0.75, juce::Colours::black.withAlpha(0.35f * v) },
                             { 1.0, juce::Colours::black.withAlpha(0.0f) } });
}

juce::Image LogoView::renderGlow(float s) const
{
    const int W = std::max(1, scaledSize(getWidth(), s));
    const int H = std::max(1, scaledSize(getHeight(), s));
    // The glow is drawn at a sixth of the size and enlarged, and the smooth enlargement does the
    // blurring. A 720 x 180 base gives a 120 x 30 image; the minimum of 2 covers tiny views.
    juce::Image small(juce::Image::ARGB, std::max(2, W / 6), std::max(2, H / 6), true);
    {
        juce::Graphics g(small);
        g.addTransform(juce::AffineTransform::scale(s / 6.0f));
        const auto toView = juce::AffineTransform::translation(300.0f - static_cast<float>(getX()),
                                                               52.0f - static_cast<float>(getY()));
        // The ring keeps its own even-odd fill: added into the letters' non-zero outline it would fill its hole.
        juce::Path letters(lettering), emblemRing(ring), outline;
        letters.addPath(subline);
        letters.applyTransform(toView);
        emblemRing.applyTransform(toView);
        outline.addPath(letters);
        outline.addPath(emblemRing);
        const auto accent = zephel::palette().accent;
        g.setColour(accent);
        g.fillPath(letters);
        g.fillPath(emblemRing);
        juce::Path stroke;
        // A stroke 5 units wide spreads 2.5 units to each side of the outline, which at half
        // strength gives the glow a softer border beyond the letters.
        juce::PathStrokeType(5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath(stroke, outline);
        g.setColour(accent.withAlpha(0.5f));
        g.fillPath(stroke);
    }
    return small.rescaled(W, H, juce::Graphics::highResamplingQuality);
}

void LogoView::drawWordmark(juce::Graphics& g, juce::Point<float> offset) const
{
    const float ox = offset.x;
    const float oy = offset.y;
    const auto shift = [ox, oy](const juce::Path& p, float dx = 0.0f, float dy = 0.0f)
    {
        juce::Path moved(p);
        moved.applyTransform(juce::AffineTransform::translation(ox + dx, oy + dy));
        return moved;
    };
    const auto accent = zephel::palette().accent;

    // Shadow, then the two bevels.
    g.setColour(juce::Colours::black.withAlpha(0.55f));
    // The layers are painted back to front with small offsets. The face later covers all but thin
    // slivers of them, leaving a dark edge at the lower right and a light one at the upper left.
    g.fillPath(shift(lettering, 1.2f, 2.2f));
    g.fillPath(shift(ring, 1.2f, 2.2f));
    g.setColour(juce::Colour(0xff6f7d8cu));
    g.fillPath(shift(lettering, 0.6f, 0.9f));
    g.setColour(juce::Colours::white);
    g.fillPath(shift(lettering, -0.4f, -0.5f));

    // Face.
    const auto letters = shift(lettering);
    juce::ColourGradient face(juce::Colour(0xfffffdf8u), ox, oy + 4.0f, juce::Colour(0xffd3d0c8u), ox, oy + 40.0f,
                              false);
    face.addColour(0.48, juce::Colour(0xfff2efe8u));
    face.addColour(0.52, juce::Colour(0xffe2ded6u));
    g.setGradientFill(face);
    g.fillPath(letters);

    // Sheen and tile joints, inside the letters only.
    {
        juce::Graphics::ScopedSaveState state(g);
        // The sheen and joints are plain rectangles across the whole word, and this clip cuts them
        // to the letters. It ends with the block, so the emblem and subline are not clipped.
        g.reduceClipRegion(letters);
        g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.55f), ox, oy + 4.0f,
                                               juce::Colours::white.withAlpha(0.0f), ox, oy + 4.0f + 11.52f, false));
        g.fillRect(juce::Rectangle<float>(ox, oy + 4.0f, 360.0f, 11.52f));
        g.setColour(juce::Colour(0xff3b4048u));
        g.fillRect(juce::Rectangle<float>(ox, oy + 21.3f, 360.0f, 1.4f));
        for (int k = 0; k < 8; ++k)
            g.fillRect(juce::Rectangle<float>(ox + 52.32f + 36.0f * static_cast<float>(k), oy + 3.0f, 1.3f, 18.3f));
        // The lower row's joints start 18 units left of the upper row's, half the 36-unit tile
        // width, so the tiles are staggered like brickwork. The rows meet at the horizontal joint
        // from 21.3 to 22.7.
        for (int k = 0; k < 9; ++k)
            g.fillRect(juce::Rectangle<float>(ox + 34.32f + 36.0f * static_cast<float>(k), oy + 22.7f, 1.3f, 18.3f));
    }

    fillEmblem(g, ring, cross, dot, juce::AffineTransform::translation(ox, oy));

    g.setColour(accent);
    g.fillPath(shift(subline));
}

// The ring alone is enough, since the cross and dot lie within its outer circle.
juce::Rectangle<float> emblemBounds() { return parsePath(ringPath).getBounds(); }

void drawEmblem(juce::Graphics& g, const juce::AffineTransform& transform)
{
    auto ring = parsePath(ringPath);
    ring.setUsingNonZeroWinding(false);
    fillEmblem(g, ring, parsePath(crossPath), parsePath(dotPath), transform);
}
} // namespace motion
