/*
 * Tests a rotary knob from its numbers up to its pixels: the measurements derived from diameter
 * and size type, the cached body image, the painted face, the whole knob component and the layout
 * of its texts. The paint tests draw into off-screen ARGB images and read single pixels whose
 * positions are worked out from the geometry, so a change of a radius or an angle moves the pixels
 * they must look at. The text tests paint nothing; they compare the returned draw list item by
 * item, where order matters. Most tests build a new face for each picture, but the cache test
 * carries one face through its steps, and each step depends on the one before.
 */
#include "editor/KitKnob.h"
#include "editor/KnobRendering.h"
#include "editor/Palettes.h"
#include "editor/Typefaces.h"
#include "tests/support/ImageCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
using tilvane::test::samePixels;
using zephelkit::KnobFace;
using zephelkit::KnobState;

const juce::Colour accent(0xffff5fa8u);
const juce::Colour disabledInk(0xff6c6e76u);
const juce::Colour pointerInk(0xff23252bu);
const juce::Colour learnAmber(0xffffb020u);

::testing::AssertionResult colourNear(juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    // The channels arrive as 8-bit values and are widened to int here, so the difference can go
    // negative before abs. The limit is inclusive: at tolerance 2, 0x5f matches 0x61 but not 0x62.
    const auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (near(actual.getAlpha(), expected.getAlpha()) && near(actual.getRed(), expected.getRed())
        && near(actual.getGreen(), expected.getGreen()) && near(actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    // Returning an AssertionResult instead of a bool lets a failing EXPECT_TRUE print both
    // colours, alpha included.
    return ::testing::AssertionFailure() << actual.toDisplayString(true) << " is not "
                                         << expected.toDisplayString(true);
}

// The tests expect measurements and colours that belong to style 4 and this accent. The size type
// selects the proportions: 0 for the large knobs, 1 for TILE, 2 for MIX.
KnobFace makeFace(int sizeType = 0)
{
    KnobFace face;
    face.style = 4;
    face.sizeType = sizeType;
    face.accent = accent;
    return face;
}

// A large knob (diameter 150) painted round (120, 120) at scale 1.
juce::Image paintLarge(float proportion, const KnobState& state, juce::Colour background = {})
{
    // The image starts cleared and the default background is transparent, so a test can read the
    // alpha of what the knob itself drew. Tests that judge faint light pass opaque black instead.
    juce::Image image(juce::Image::ARGB, 240, 240, true);
    juce::Graphics g(image);
    g.fillAll(background);
    // A new face for each call means that no body image is carried over from an earlier picture,
    // so two results can be compared without regard to the order of the calls.
    auto face = makeFace();
    face.paint(g, { 120.0f, 120.0f }, 150.0f, proportion, state);
    return image;
}

// The flags are passed on by position, so their order has to match the order in which KnobState
// takes them; two swapped bools would still compile.
KnobState stateWith(bool hover, bool pressed, bool disabled, bool focused = false, bool learning = false)
{
    return { hover, pressed, disabled, focused, learning };
}
} // namespace

// Pins the measurements that the pixel positions in the later tests are derived from. Expected
// values are absolute numbers, not formulas, so a changed ratio shows up here first.
TEST(KnobGeometry, MeasuresFollowFromDiameterAndSizeType)
{
    struct Case
    {
        const char* what;
        float diameter;
        int sizeType;
        float trackWidth, glowWidth, trackRadius, capRadius, pointerFrom, pointerTo, pointerWidth, shadowSpread;
        float bodySize, ringRadius;
    };
    // The rows show the minimums as well as the ratios. Shadow spread is a tenth of the diameter,
    // but at 22 it is 3 and not 2.2. Body size agrees with diameter plus twice the spread plus 8,
    // rounded up: 56 + 11.2 + 8 = 75.2 gives 76. Ring radius is track radius plus half the track
    // width plus 2.5: 70.3125 + 1.875 + 2.5 = 74.6875.
    const Case cases[] = {
        { "ROOM and DOOR", 150, 0, 3.75f, 7.5f, 70.3125f, 60.9375f, 43.875f, 55.453f, 2.8125f, 15, 188, 74.6875f },
        { "TILE", 56, 1, 2, 4, 25.95f, 21.646f, 15.585f, 19.698f, 1.5f, 5.6f, 76, 29.45f },
        { "MIX: no glow", 22, 2, 2, 0, 9.5f, 6.5f, 4.68f, 5.915f, 1.5f, 3, 36, 13 },
        { "unplaced knob (160)", 160, 0, 4, 8, 75, 65, 46.8f, 59.15f, 3, 16, 200, 79.5f },
    };
    for (const auto& c : cases)
    {
        const auto k = zephelkit::knobGeometry(4, c.diameter, c.sizeType);
        EXPECT_FLOAT_EQ(k.diameter, c.diameter) << c.what;
        EXPECT_NEAR(k.trackWidth, c.trackWidth, 1e-4) << c.what;
        EXPECT_FLOAT_EQ(k.valueWidth, k.trackWidth) << c.what;
        EXPECT_NEAR(k.glowWidth, c.glowWidth, 1e-4) << c.what;
        EXPECT_NEAR(k.trackRadius, c.trackRadius, 1e-4) << c.what;
        EXPECT_NEAR(k.capRadius, c.capRadius, 1e-3) << c.what;
        // The geometry stores the pointer's ends as fractions of the cap radius, while the table
        // holds distances from the centre. For 150 that is 0.72 * 60.9375 = 43.875 and 0.91 *
        // 60.9375 = 55.453.
        EXPECT_NEAR(k.pointerInner * k.capRadius, c.pointerFrom, 1e-3) << c.what;
        EXPECT_NEAR(k.pointerOuter * k.capRadius, c.pointerTo, 1e-3) << c.what;
        EXPECT_NEAR(k.pointerWidth, c.pointerWidth, 1e-4) << c.what;
        EXPECT_NEAR(k.shadowSpread, c.shadowSpread, 1e-4) << c.what;
        EXPECT_FLOAT_EQ(zephelkit::knobBodySize(k), c.bodySize) << c.what;
        EXPECT_NEAR(zephelkit::knobRingRadius(k), c.ringRadius, 1e-4) << c.what;
    }
}

// One face is painted repeatedly, and the test detects a new rendering by whether the face holds a
// different image object afterwards. Each row changes at most one or two inputs against the row
// above it, so rows can't be reordered or removed without revising the renders column.
TEST(KnobBodyCache, RendersAgainOnlyWhenScaleDiameterOrStyleChange)
{
    struct Step
    {
        const char* what;
        float scale;
        float diameter;
        int style;
        bool renders;
        int side;
    };
    // The side is the body size times the effective scale: 188 * 1.5 = 282, 188 * 0.25 = 47, 76 *
    // 0.25 = 19. The rows at 0.2 and 0.25 must not render, because the cache has to compare the
    // scale after raising it to 0.25, not the one it was given.
    const Step steps[] = {
        { "first paint", 1.0f, 150, 4, true, 188 },
        { "same scale again", 1.0f, 150, 4, false, 188 },
        { "moved to a display at scale 2", 2.0f, 150, 4, true, 376 },
        { "again at scale 2", 2.0f, 150, 4, false, 376 },
        { "a scale of 1.5", 1.5f, 150, 4, true, 282 },
        { "a scale of 0.1 counts as 0.25", 0.1f, 150, 4, true, 47 },
        { "0.2 is 0.25 as well", 0.2f, 150, 4, false, 47 },
        { "0.25 itself", 0.25f, 150, 4, false, 47 },
        { "another diameter", 0.25f, 56, 4, true, 19 },
        { "another style", 0.25f, 56, 5, true, 19 },
        { "back at scale 1", 1.0f, 56, 5, true, 76 },
    };

    auto face = makeFace();
    // Starts as a null image, so the first paint counts as a rendering. Later it keeps a reference
    // to the last body image, which stops that pixel data from being freed and its address reused
    // by a new one.
    juce::Image previous;
    int renders = 0;
    for (const auto& step : steps)
    {
        face.style = step.style;
        const int side = (int) std::ceil(240.0f * step.scale);
        juce::Image target(juce::Image::ARGB, side, side, true);
        {
            juce::Graphics g(target);
            // The scale reaches the knob solely through the context's transform; paint takes no
            // scale argument and has to read it from there.
            g.addTransform(juce::AffineTransform::scale(step.scale));
            face.paint(g, { 120.0f, 120.0f }, step.diameter, 0.5f, {});
        }
        // Comparing juce::Image objects tests whether they share the same pixel data, not whether
        // the pixels look alike. A body rendered again with identical content would still count as
        // a rendering.
        const bool rendered = ! (face.bodyImage == previous);
        renders += rendered ? 1 : 0;
        previous = face.bodyImage;

        EXPECT_EQ(rendered, step.renders) << step.what;
        EXPECT_EQ(face.bodyImage.getWidth(), step.side) << step.what;
        EXPECT_EQ(face.bodyImage.getHeight(), step.side) << step.what;
        EXPECT_EQ(face.bodyImage.getFormat(), juce::Image::ARGB) << step.what;
        EXPECT_FLOAT_EQ(face.bodyScale, std::max(step.scale, 0.25f)) << step.what;
    }
    // Counts the rows marked true: the first paint, scales 2, 1.5 and 0.1, the other diameter, the
    // other style and the return to scale 1.
    EXPECT_EQ(renders, 7);
}

// Painting two faces in turn through the same context must leave each with its own image. Were the
// cache shared, knobs of different sizes would replace each other's body and render again at every
// repaint.
TEST(KnobBodyCache, EachKnobKeepsItsOwnImageAndTheSmallBodyIs36Pixels)
{
    auto mix = makeFace(2);
    auto tile = makeFace(1);
    juce::Image image(juce::Image::ARGB, 100, 100, true);
    juce::Graphics g(image);
    mix.paint(g, { 50, 50 }, 22, 0.3f, {});
    tile.paint(g, { 50, 50 }, 56, 0.3f, {});
    EXPECT_EQ(mix.bodyImage.getWidth(), 36);
    EXPECT_FLOAT_EQ(mix.bodySize, 36);
    EXPECT_EQ(tile.bodyImage.getWidth(), 76);
    EXPECT_FALSE(mix.bodyImage == tile.bodyImage);
}

TEST(KnobFacePaint, BodyIsSnappedToWholeDevicePixels)
{
    struct Case
    {
        const char* what;
        float scale;
        float diameter;
        juce::Point<float> centre, snapped;
    };
    const Case cases[] = {
        { "scale 1: a third of a pixel off", 1.0f, 150, { 120.3f, 119.7f }, { 120.0f, 120.0f } },
        { "scale 2: to half pixels", 2.0f, 75, { 60.3f, 60.2f }, { 60.5f, 60.0f } },
    };
    for (const auto& c : cases)
    {
        const auto render = [&](juce::Point<float> centre) {
            juce::Image image(juce::Image::ARGB, 240, 240, true);
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(c.scale));
            auto face = makeFace();
            face.paint(g, centre, c.diameter, 0.6f, {});
            return image;
        };
        // The whole picture is compared, so the track, arc and pointer must follow the snapped
        // centre along with the body. Moving only the body would leave them off centre by a
        // fraction of a pixel.
        EXPECT_TRUE(samePixels(render(c.centre), render(c.snapped))) << c.what;
        // The counter-check: a centre one unit further right must give a different picture, which
        // shows that the comparison is able to fail.
        EXPECT_FALSE(samePixels(render(c.centre), render(c.snapped + juce::Point<float>(1.0f, 0.0f)))) << c.what;
    }
}

// Probes one pixel on the track for each case. The sweep covers 270 degrees from 225, so
// proportion 0.34 reaches 225 + 91.8 = 316.8 and passes the leftmost point at 270, while 0.1 ends
// at 252 and stops short.
TEST(KnobFacePaint, ValueArcColourFollowsTheState)
{
    // The track's leftmost point (angle 270 degrees) lies inside the arc once the proportion passes 1/6; the start
    // of the sweep (225 degrees, lower left) is covered by any arc that is drawn at all.
    const juce::Point<int> trackLeft(49, 120);
    // The track radius 70.3125 at 45 degrees gives an offset of 49.7 both ways, so the point is
    // about (70.3, 169.7), inside this pixel.
    const juce::Point<int> sweepStart(70, 169);
    struct Case
    {
        const char* what;
        float proportion;
        KnobState state;
        juce::Point<int> pixel;
        bool arcThere;
        juce::Colour colour;
    };
    // The last row lies just under the drawing threshold: the sweep is about 4.712 rad, and 0.0003
    // of it is 0.0014 rad. The row with 0.01 is 0.047 rad and must be drawn.
    const Case cases[] = {
        { "full sweep", 1.0f, stateWith(false, false, false), trackLeft, true, accent },
        { "hovered", 1.0f, stateWith(true, false, false), trackLeft, true, accent },
        { "pressed: brighter", 1.0f, stateWith(true, true, false), trackLeft, true, accent.brighter(0.18f) },
        { "disabled", 1.0f, stateWith(false, false, true), trackLeft, true, disabledInk },
        { "a third of the sweep reaches the left", 0.34f, stateWith(false, false, false), trackLeft, true, accent },
        { "a tenth stops short of it", 0.1f, stateWith(false, false, false), trackLeft, false, {} },
        { "a short arc covers the start", 0.01f, stateWith(false, false, false), sweepStart, true, accent },
        { "at the minimum no arc is drawn", 0.0f, stateWith(false, false, false), sweepStart, false, {} },
        { "below 0.002 rad from the start nothing is drawn", 0.0003f, stateWith(false, false, false), sweepStart,
          false, {} },
    };
    for (const auto& c : cases)
    {
        const auto pixel = paintLarge(c.proportion, c.state).getPixelAt(c.pixel.x, c.pixel.y);
        if (c.arcThere)
        {
            EXPECT_TRUE(colourNear(pixel, c.colour)) << c.what;
        }
        else
        {
            // Two checks are needed for a missing arc: the colour must be far from the accent, and
            // the alpha must show that nothing opaque of another colour was drawn there either.
            EXPECT_FALSE(colourNear(pixel, accent, 40)) << c.what;
            EXPECT_LT(pixel.getAlpha(), 200) << c.what << ": only the translucent track is there";
        }
    }
}

TEST(KnobFacePaint, PointerShowsThePositionInItsInk)
{
    struct Case
    {
        const char* what;
        float proportion;
        bool disabled;
        juce::Point<int> pixel; // on the pointer's centre line, halfway along it
    };
    // Halfway along the pointer is (43.875 + 55.453) / 2 = 49.66 from the centre. Straight up that
    // is y = 70.3; at the ends of the sweep the offset is 35.1 both ways, giving x = 84.9 or 155.1
    // and y = 155.1. The pointer is 2.8 wide and centred on x = 120, so pixel 119 is fully
    // covered.
    const Case cases[] = {
        { "minimum: lower left", 0.0f, false, { 84, 155 } },
        { "middle: straight up", 0.5f, false, { 119, 70 } },
        { "maximum: lower right", 1.0f, false, { 155, 155 } },
        { "disabled", 0.5f, true, { 119, 70 } },
    };
    for (const auto& c : cases)
    {
        const auto image = paintLarge(c.proportion, stateWith(false, false, c.disabled));
        // The comparison includes alpha, so a disabled pointer must be opaque grey. The fading of
        // the disabled body does not extend to it.
        EXPECT_TRUE(colourNear(image.getPixelAt(c.pixel.x, c.pixel.y), c.disabled ? disabledInk : pointerInk))
            << c.what;
    }
}

// Values beyond either end are clamped and must not turn the pointer or arc past the sweep. The
// third check makes sure the proportion affects the picture at all, since otherwise the first two
// would pass trivially.
TEST(KnobFacePaint, ProportionOutsideTheSweepDrawsAsItsEnd)
{
    EXPECT_TRUE(samePixels(paintLarge(-0.5f, {}), paintLarge(0.0f, {})));
    EXPECT_TRUE(samePixels(paintLarge(1.7f, {}), paintLarge(1.0f, {})));
    EXPECT_FALSE(samePixels(paintLarge(0.5f, {}), paintLarge(0.0f, {})));
}

TEST(KnobFacePaint, DisabledBodyIsDrawnAtFortyFivePercent)
{
    // On the cap, below its centre, away from the pointer (which points up at 0.5).
    const auto enabled = paintLarge(0.5f, {}).getPixelAt(120, 150);
    // The image is transparent underneath, so the body's opacity can be read directly as the
    // pixel's alpha: 0.45 * 255 is about 115.
    const auto disabled = paintLarge(0.5f, stateWith(false, false, true)).getPixelAt(120, 150);
    EXPECT_EQ(enabled.getAlpha(), 255);
    EXPECT_NEAR(disabled.getAlpha(), 0.45 * 255, 3);
    // Alpha is set back to 255 to compare the colour channels alone. The tolerance is wider
    // because channels of a translucent pixel lose precision when stored premultiplied.
    EXPECT_TRUE(colourNear(disabled.withAlpha((juce::uint8) 255), enabled, 3)) << "same colours, only fainter";
}

TEST(KnobFacePaint, RingsForHoverFocusAndLearning)
{
    const juce::Colour black(0xff000000u);
    // Just outside the track, on the ring radius 74.6875: the pixel from 74 to 75 to the right of the centre.
    const juce::Point<int> ring(194, 120);
    // Separates the accent-coloured focus ring from the amber learn ring. Amber passes the red
    // test (255 > 176 + 40) but fails the blue one (32 is not above 176), so it never counts as a
    // focus ring.
    const auto pinkish = [](juce::Colour c) { return c.getRed() > c.getGreen() + 40 && c.getBlue() > c.getGreen(); };

    struct Case
    {
        const char* what;
        KnobState state;
        bool focusRing;
        bool learnRing;
    };
    // The last row sets both flags: the learn ring replaces the focus ring and is not blended with
    // it, as the two share one radius.
    const Case cases[] = {
        { "plain", stateWith(false, false, false), false, false },
        { "focused", stateWith(false, false, false, true), true, false },
        { "learning", stateWith(false, false, false, false, true), false, true },
        { "learning over focus", stateWith(false, false, false, true, true), false, true },
    };
    for (const auto& c : cases)
    {
        const auto pixel = paintLarge(0.5f, c.state, black).getPixelAt(ring.x, ring.y);
        if (c.learnRing)
        {
            EXPECT_TRUE(colourNear(pixel, learnAmber)) << c.what;
        }
        else
        {
            EXPECT_FALSE(colourNear(pixel, learnAmber, 60)) << c.what;
        }
        EXPECT_EQ(pinkish(pixel), c.focusRing) << c.what << ": " << pixel.toDisplayString(true);
    }

    // The hover ring is a faint white hairline round the cap, a little brighter while pressed; disabled has none.
    const auto capEdge = [&](const KnobState& state) {
        // Pixel 180 spans 60 to 61 right of the centre and so contains the cap's edge at 60.9375.
        // On opaque black a faint white line shows up as higher brightness, and comparing states
        // avoids fixing its exact strength.
        return paintLarge(0.5f, state, black).getPixelAt(180, 120).getPerceivedBrightness();
    };
    const float plain = capEdge(stateWith(false, false, false));
    const float hover = capEdge(stateWith(true, false, false));
    const float pressed = capEdge(stateWith(true, true, false));
    EXPECT_GT(hover, plain);
    EXPECT_GT(pressed, hover);
    // Hover must make no difference once the knob is disabled. The comparison is with the disabled
    // knob, not the plain one, because fading the body already changes the brightness.
    EXPECT_FLOAT_EQ(capEdge(stateWith(true, false, true)), capEdge(stateWith(false, false, true)));
}

// Covers the component, not just the face: it is given a centre in its parent's coordinates, sets
// its own bounds and must paint round the matching local centre. The learn ring serves as the
// marker, being a thin line in a distinct colour.
TEST(KnobPaint, KnobsDrawRoundTheirOwnCentres)
{
    struct Case
    {
        const char* what;
        int sizeType;
        juce::Point<float> centre;
        float diameter;
        juce::Point<int> ringPixel; // on the learn ring, right of the local centre
    };
    // Each pixel is the local centre plus the ring radius: 115 + 74.6875 = 189.7 and 68 + 29.45 =
    // 97.45. For MIX, 31 + 13 = 44 falls exactly between two pixels, and the inner one, 43, is
    // read.
    const Case cases[] = {
        { "ROOM", 0, { 168, 318 }, 150, { 189, 103 } }, // local centre (115, 103), ring 74.6875
        { "TILE", 1, { 792, 484 }, 56, { 97, 51 } },    // local centre (68, 51), ring 29.45
        { "MIX", 2, { 178, 572 }, 22, { 43, 27 } },     // local centre (31, 27), ring 13
    };
    for (const auto& c : cases)
    {
        klpmkit::RoomKnob knob(nullptr, 4, c.sizeType, "Knob", accent, c.centre, c.diameter);
        // The range is set before the value, because a slider limits its value to the current
        // range. The value 0.5 then lies in the middle, with the pointer straight up and away from
        // the ring pixel.
        knob.setRange(0.0, 1.0);
        knob.setValue(0.5, juce::dontSendNotification);
        knob.learnHighlight = true;

        juce::Image image(juce::Image::ARGB, knob.getWidth(), knob.getHeight(), true);
        {
            juce::Graphics g(image);
            knob.paint(g);
        }
        EXPECT_TRUE(colourNear(image.getPixelAt(c.ringPixel.x, c.ringPixel.y), learnAmber, 8)) << c.what;
    }
}

namespace
{
// One text as the layout should return it. There is no field for whether a halo is drawn, since
// expectItems requires one on every item.
struct ExpectedItem
{
    juce::String text;
    bool bold;
    float height;
    float kerning;
    juce::Rectangle<float> area;
    juce::Justification justification;
    juce::Colour colour;
    juce::Colour halo;
};

// Compares the list in order, position by position. That matters where two entries have the same
// text, such as the two SOFT items of TILE, which differ in size and area.
void expectItems(const zephel::DrawList& list, const std::vector<ExpectedItem>& expected,
                 const zephel::Typefaces& faces, const char* what)
{
    // A fatal assertion leaves this helper at once, so the loop can't index past a shorter list.
    // It ends the helper only; the calling test carries on.
    ASSERT_EQ(list.texts.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& item = list.texts[i];
        const auto& e = expected[i];
        const auto where = juce::String(what) + ", " + e.text;
        EXPECT_EQ(item.text, e.text) << where;
        // Compares typeface pointers, so the font must use the very object that was loaded, not
        // another face that happens to look the same.
        EXPECT_EQ(item.font.getTypefacePtr(), e.bold ? faces.bold : faces.regular) << where;
        EXPECT_NEAR(item.font.getHeight(), e.height, 1e-3) << where;
        EXPECT_NEAR(item.font.getExtraKerningFactor(), e.kerning, 1e-6) << where;
        EXPECT_NEAR(item.area.getX(), e.area.getX(), 1e-3) << where;
        EXPECT_NEAR(item.area.getY(), e.area.getY(), 1e-3) << where;
        EXPECT_NEAR(item.area.getWidth(), e.area.getWidth(), 1e-3) << where;
        EXPECT_NEAR(item.area.getHeight(), e.area.getHeight(), 1e-3) << where;
        EXPECT_EQ(item.justification.getFlags(), e.justification.getFlags()) << where;
        EXPECT_EQ(item.colour, e.colour) << where;
        EXPECT_TRUE(item.halo) << where;
        EXPECT_EQ(item.haloColour, e.halo) << where;
    }
}

// Supplies the loaded typefaces and the expected inks. Texts outside the cap are light with a dark
// halo, while those on the light cap are dark with a light halo.
class KnobTextLayoutTest : public ::testing::Test
{
protected:
    zephel::Typefaces faces = zephel::loadEmbeddedTypefaces();
    const juce::Colour capInk { zephelkit::lightCapInk };
    const juce::Colour text { 0xfff4f4f5u };
    const juce::Colour textDim { 0xffa7a9b0u };
    const juce::Colour darkHalo { juce::Colour(0xff000000u).withAlpha(0.42f) };
    const juce::Colour lightHalo { juce::Colour(0xffffffffu).withAlpha(0.35f) };
};
} // namespace

TEST_F(KnobTextLayoutTest, LargeAndMediumKnobsPlaceTheirFiveTexts)
{
    // Checked first because the item comparison uses these pointers as its reference; if both were
    // null, a layout without typefaces could match them.
    ASSERT_NE(faces.bold, nullptr);
    ASSERT_NE(faces.regular, nullptr);
    const auto centred = juce::Justification::centred;

    // Inputs are in mixed case and the results in capitals. The number's measurements come from
    // the cap radius 60.9375: height 0.4 * 60.9375 = 24.375, left edge 115 - 0.9 * 60.9375 =
    // 60.156, top 103 - 0.75 * 24.375 = 84.719.
    const auto room = zephelkit::layoutKnobTexts(&faces, 4, 0, { 115, 103 }, 150,
                                                 { "Room", "0.50 sec", "x1.00", "small", "large" }, {}, accent,
                                                 capInk);
    expectItems(room,
                {
                    { "ROOM", true, 12.5f, 0.18f, { 0, 2, 230, 16.5f }, centred, text, darkHalo },
                    { "0.50", true, 24.375f, 0, { 60.15625f, 84.71875f, 109.6875f, 29.25f }, centred, capInk,
                      lightHalo },
                    { "SEC", true, 10, 0.16f, { 66.25f, 113.96875f, 97.5f, 12 }, centred, capInk.withAlpha(0.75f),
                      lightHalo },
                    { "X1.00", false, 10.5f, 0.14f, { 0, 184, 230, 14 }, centred, textDim, darkHalo },
                    { "SMALL", false, 9.5f, 0.1f, { 0.5f, 161.5f, 56, 12 }, juce::Justification::centredRight,
                      textDim, darkHalo },
                    { "LARGE", false, 9.5f, 0.1f, { 173.5f, 161.5f, 56, 12 }, juce::Justification::centredLeft,
                      textDim, darkHalo },
                },
                faces, "ROOM");

    const auto tile = zephelkit::layoutKnobTexts(&faces, 4, 1, { 68, 51 }, 56, { "Tile", "45 %", "soft", "SOFT", "HARD" },
                                                 {}, accent, capInk);
    const float o = zephelkit::knobGeometry(4, 56, 1).capRadius;
    // On the medium knob the number takes 0.56 of the cap radius instead of 0.4, about 12.1, to
    // stay readable on the smaller cap.
    const float n = 0.56f * o;
    expectItems(tile,
                {
                    { "TILE", true, 11, 0.18f, { 0, 2, 136, 15 }, centred, text, darkHalo },
                    { "45", true, n, 0, { 68 - 0.9f * o, 51 - 0.75f * n, 1.8f * o, 1.2f * n }, centred, capInk,
                      lightHalo },
                    { "%", true, 8, 0.16f, { 68 - 0.8f * o, 51 + 0.45f * n, 1.6f * o, 12 }, centred,
                      capInk.withAlpha(0.75f), lightHalo },
                    { "SOFT", false, 9.5f, 0.14f, { 0, 82, 136, 12 }, centred, textDim, darkHalo },
                    { "SOFT", false, 8.5f, 0.1f, { -13.6f, 69.08f, 56, 12 }, juce::Justification::centredRight,
                      textDim, darkHalo },
                    { "HARD", false, 8.5f, 0.1f, { 93.6f, 69.08f, 56, 12 }, juce::Justification::centredLeft, textDim,
                      darkHalo },
                },
                faces, "TILE");
    // The expected areas above use the radius from knobGeometry itself, so they would follow any
    // change of it. This line ties them to a fixed number.
    EXPECT_NEAR(o, 21.646f, 1e-3);
}

TEST_F(KnobTextLayoutTest, NumberUnitAndColoursFollowTheValueAndState)
{
    const float o = zephelkit::knobGeometry(4, 150, 0).capRadius;
    const float full = 0.4f * o;
    struct Case
    {
        const char* what;
        juce::String value;
        KnobState state;
        juce::String number, unit;
        juce::Colour numberColour, captionColour;
    };
    // Rows with several flags settle the precedence: disabled is tested before pressed. Pressing
    // darkens the number but leaves the caption as it is.
    const Case cases[] = {
        { "no space: no unit line", "37", {}, "37", "", capInk, text },
        { "only the first space splits", "1.2 k sec", {}, "1.2", "K SEC", capInk, text },
        { "pressed: darker accent", "50 %", stateWith(true, true, false), "50", "%", accent.darker(0.45f), text },
        { "disabled: grey caption and number", "50 %", stateWith(false, false, true), "50", "%", disabledInk,
          disabledInk },
        { "disabled wins over pressed", "50 %", stateWith(true, true, true), "50", "%", disabledInk, disabledInk },
    };
    for (const auto& c : cases)
    {
        const auto list =
            zephelkit::layoutKnobTexts(&faces, 4, 0, { 115, 103 }, 150, { "Room", c.value, "", "", "" }, c.state,
                                       accent, capInk);
        // Empty texts are left out of the list instead of being added as blank items, so a missing
        // unit gives two entries. Being fatal, this also guards the indexing below.
        ASSERT_EQ(list.texts.size(), c.unit.isEmpty() ? 2u : 3u) << c.what;
        EXPECT_EQ(list.texts[0].colour, c.captionColour) << c.what;
        const auto& number = list.texts[1];
        EXPECT_EQ(number.text, c.number) << c.what;
        EXPECT_EQ(number.colour, c.numberColour) << c.what;
        EXPECT_NEAR(number.font.getHeight(), full, 1e-3) << c.what;
        // The number sits higher when there is no unit under it.
        EXPECT_NEAR(number.area.getY(), 103 - (c.unit.isEmpty() ? 0.6f : 0.75f) * full, 1e-3) << c.what;
        if (c.unit.isNotEmpty())
        {
            EXPECT_EQ(list.texts[2].text, c.unit) << c.what;
            // The unit takes its colour from the number, so it turns grey or darker along with it,
            // at three quarters opacity.
            EXPECT_EQ(list.texts[2].colour, c.numberColour.withAlpha(0.75f)) << c.what;
        }
    }
}

// A number may be 1.3 cap radii wide, here 79.2, although its area is 1.8 radii. A wider one is
// scaled by available width over actual width: a width of 100 at full size would give 24.375 *
// 0.792 = 19.3. The factor stops at 0.55, a height of 13.4, and beyond that the text stays wider
// than the limit.
TEST_F(KnobTextLayoutTest, WideNumbersShrinkToFitButNotBelowFiftyFivePercent)
{
    const float o = zephelkit::knobGeometry(4, 150, 0).capRadius;
    const float full = 0.4f * o;
    const float room = 1.3f * o;
    const auto widthAt = [&](const juce::String& s, float height) {
        return zephel::makeFont(faces, true, height, 0.0f).getStringWidthFloat(s);
    };

    struct Case
    {
        const char* what;
        juce::String number;
    };
    for (const Case& c : { Case { "narrow: full size", "0.50" }, Case { "wide: fitted", "0.500000" },
                          Case { "very wide: 55 % floor", "0.5000000000000000" } })
    {
        const auto list =
            zephelkit::layoutKnobTexts(&faces, 4, 0, { 115, 103 }, 150, { "", c.number + " SEC", "", "", "" }, {},
                                       accent, capInk);
        ASSERT_GE(list.texts.size(), 1u);
        // The caption is empty and therefore absent, which makes the number the first item.
        const float size = list.texts[0].font.getHeight();
        const float fullWidth = widthAt(c.number, full);
        float expected = full;
        if (fullWidth > room)
            expected = full * std::max(room / fullWidth, 0.55f);
        EXPECT_NEAR(size, expected, 1e-3) << c.what;
    }
    // These checks prove that each sample string still takes the branch it is named for. The
    // widths depend on the embedded typeface, and with a different one the loop could pass without
    // ever fitting or flooring a number.
    ASSERT_LE(widthAt("0.50", full), room) << "the narrow case must stay unshrunk";
    ASSERT_GT(widthAt("0.500000", full), room);
    ASSERT_GT(room / widthAt("0.500000", full), 0.55f) << "the wide case must be fitted, not floored";
    ASSERT_LT(room / widthAt("0.5000000000000000", full), 0.55f);
}

// All other texts are empty, so the list holds nothing but the range captions, and a missing one
// must leave no blank item behind.
TEST_F(KnobTextLayoutTest, RangeCaptionsAreDrawnOnlyWhereSet)
{
    struct Case
    {
        const char* what;
        juce::String minCaption, maxCaption;
        juce::StringArray drawn;
    };
    const Case cases[] = {
        { "both", "open", "closed", { "OPEN", "CLOSED" } },
        { "only the maximum", "", "closed", { "CLOSED" } },
        { "none (MIX)", "", "", {} },
    };
    for (const auto& c : cases)
    {
        const auto list = zephelkit::layoutKnobTexts(&faces, 4, 0, { 115, 103 }, 150,
                                                     { "", "", "", c.minCaption, c.maxCaption }, {}, accent, capInk);
        juce::StringArray drawn;
        for (const auto& item : list.texts)
            drawn.add(item.text);
        EXPECT_EQ(drawn, c.drawn) << c.what;
        if (c.maxCaption.isNotEmpty())
        {
            // The maximum caption comes last in the list, also when it is alone. Its left
            // alignment shows that it keeps its place on the right of the knob and doesn't slip
            // into the empty slot of the minimum.
            EXPECT_EQ(list.texts.back().justification.getFlags(), juce::Justification::centredLeft) << c.what;
        }
    }
}
