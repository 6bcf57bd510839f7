/*
 * Paints the animated layer views and the wordmark view into images and compares pixels with
 * values worked out separately: from the room artwork, from a formula for the vignette or from a
 * reference drawing of the backdrop. A view renders the wanted frame when it is painted and keeps
 * it in frames, which the tests read directly. Setting cachedScale to -1 forces new images, so a
 * test that swaps a photo does this before it paints again. Position matters as well as size,
 * because a view draws the part of the backdrop that lies behind it in the editor.
 */
#include "editor/LogoView.h"

#include "editor/Palettes.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/ViewPainting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <vector>

namespace
{
using tilvane::test::paintAt;
using tilvane::test::samePixels;
using motion::LogoView;
using motion::SpriteView;

// Alpha is left out, so a caller has to check it separately where it matters. The getters return
// bytes, which become int before the subtraction: 10 - 20 gives -10 and then 10, with no
// wrap-around.
int maxChannelDifference(juce::Colour a, juce::Colour b)
{
    return std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()) });
}

// Counts the cache slots that hold an image, since a default-constructed juce::Image is not valid.
// A result of 1 after a paint shows that the other slots are empty, which is how the tests see
// that old frames were dropped.
int renderedFrames(const SpriteView& view)
{
    int n = 0;
    for (const auto& f : view.frames)
        n += f.isValid() ? 1 : 0;
    return n;
}

// Looks at frames alone: base, glowImage and top do not count, so a view with one composed frame
// gives 1.
int renderedFrames(const LogoView& view)
{
    int n = 0;
    for (const auto& f : view.frames)
        n += f.isValid() ? 1 : 0;
    return n;
}

// The photo area begins 40 pixels below the editor's top and ends at 40 + 504 = 544, where a view
// at 432 with height 112 ends too. With one colour everywhere the backdrop has no detail of its
// own, so a difference comes from what the view draws over it.
juce::Image uniformPhoto(juce::Colour colour)
{
    juce::Image image(juce::Image::RGB, 960, 504, true);
    image.clear(image.getBounds(), colour);
    return image;
}

// ----------------------------------------------------------------------------------------------------------------

struct SpriteCase
{
    // 0 picks the fog and 1 the glow; the same number goes to the constructor of SpriteView.
    int layer;
    int frame;
    // The expected opacity is frame / 16, held between 0 and 1: frame 4 gives 0.25, frame 8 gives
    // 0.5, frame -3 gives 0 and frame 20 gives 1.
    float opacity;
};

// GoogleTest prints the parameter of a failing case through this operator; without it the struct
// would show up as raw bytes.
std::ostream& operator<<(std::ostream& os, const SpriteCase& c)
{
    return os << (c.layer == 0 ? "fog" : "glow") << " frame " << c.frame;
}

class SpriteViewFrames : public ::testing::TestWithParam<SpriteCase>
{
};

TEST_P(SpriteViewFrames, frameShowsTheBackdropWithTheLayerAtItsOpacity)
{
    const auto& c = GetParam();
    RoomArtworkSet set;
    // The set starts at another room, so this also proves that the view draws the selected one.
    set.select(2);
    const auto& room = set.artworks[2];
    const auto& layer = c.layer == 0 ? room.fog : room.glow;

    SpriteView view(&set, c.layer);
    // The layer's bounds can have fractions, so the view takes the whole-pixel rectangle around
    // them. Pixel (x, y) of the view and of the 1x layer image then coincide, and the width
    // assertion below guards that before pixels are compared.
    view.setBounds(layer.bounds.getSmallestIntegerContainer());
    view.frame = c.frame;
    const auto image = paintAt(view, 1.0f);
    ASSERT_EQ(image.getWidth(), layer.at1x.getWidth());

    int checked = 0;
    for (int y = 0; y < image.getHeight(); y += 5)
        for (int x = 0; x < image.getWidth(); x += 7)
        {
            // View pixels are turned into photo pixels here. The photo's first row lies at editor
            // y 40, so a view at y 432 starts at photo row 392.
            const auto photo = room.photo.at1x.getPixelAt(view.getX() + x, view.getY() - 40 + y);
            const auto art = layer.at1x.getPixelAt(x, y);
            const auto expected = photo.overlaidWith(art.withMultipliedAlpha(c.opacity));
            EXPECT_LE(maxChannelDifference(image.getPixelAt(x, y), expected), 2) << x << "," << y;
            // Counted from the artwork and not from the painted result, so that the cases with
            // opacity 0 reach the threshold as well.
            checked += art.getAlpha() > 64 ? 1 : 0;
        }
    EXPECT_GT(checked, 20); // the layer really has ink where we looked
}

INSTANTIATE_TEST_SUITE_P(Frames, SpriteViewFrames,
                         ::testing::Values(SpriteCase { 1, 0, 0.0f }, SpriteCase { 1, 8, 0.5f },
                                           SpriteCase { 1, 16, 1.0f }, SpriteCase { 0, 16, 1.0f },
                                           SpriteCase { 0, 4, 0.25f }, SpriteCase { 1, -3, 0.0f },
                                           SpriteCase { 1, 20, 1.0f }, SpriteCase { 0, 1000, 1.0f }));

TEST(SpriteView, outOfRangeFramesUseTheNearestEndFrame)
{
    RoomArtworkSet set;
    SpriteView view(&set, 1);
    view.setBounds(0, 432, 300, 112);
    const std::pair<int, int> cases[] { { -3, 0 }, { 20, 16 }, { 16, 16 }, { 0, 0 }, { 9, 9 } };
    for (const auto& [frame, used] : cases)
    {
        // With the cache dropped before each case, one paint leaves exactly one valid slot, and
        // its index tells which frame was used: -3 must fill slot 0, and 20 must fill slot 16.
        view.cachedScale = -1.0f;
        view.frame = frame;
        paintAt(view, 1.0f);
        EXPECT_EQ(renderedFrames(view), 1) << frame;
        EXPECT_TRUE(view.frames[static_cast<size_t>(used)].isValid()) << frame;
    }
}

TEST(SpriteView, framesAreKeptUntilScaleBoundsOrRoomChange)
{
    RoomArtworkSet set;
    SpriteView view(&set, 0);
    view.setBounds(set.artworks[0].fog.bounds.getSmallestIntegerContainer()); // 219 x 116
    view.frame = 16;
    const auto painted = paintAt(view, 1.5f);
    // This copy shares the pixel data with the cache slot and keeps it alive. An image rendered
    // later can therefore never reuse its address and be taken for the old one in the comparisons
    // below.
    juce::Image current = view.frames[16];
    ASSERT_TRUE(current.isValid());
    // 219 x 1.5 = 328.5 becomes 329, and 116 x 1.5 is exactly 174.
    EXPECT_EQ(current.getWidth(), 329);
    EXPECT_EQ(current.getHeight(), 174);
    EXPECT_EQ(current.getFormat(), juce::Image::RGB);
    // The frame is drawn back one image pixel per physical pixel.
    EXPECT_TRUE(samePixels(painted, current.convertedToFormat(juce::Image::ARGB)));

    // Another frame at the same scale joins the cache and does not replace frame 16.
    view.frame = 3;
    paintAt(view, 1.5f);
    EXPECT_EQ(renderedFrames(view), 2);

    // The steps run in order on one view, so each starts from the scale, bounds and images that
    // the one before left. Reordering them changes what they test: 1.5009 is 0.0009 away from the
    // rendered scale 1.5, while 1.502 is 0.002 away.
    struct Step
    {
        const char* what;
        std::function<void()> change;
        float scale;
        bool rerendered;
    };
    const std::vector<Step> steps {
        { "same scale", [] {}, 1.5f, false },
        { "scale within 0.001", [] {}, 1.5009f, false },
        { "scale beyond 0.001", [] {}, 1.502f, true },
        { "moved", [&view] { view.setTopLeftPosition(view.getX() + 1, view.getY()); }, 1.502f, true },
        { "resized", [&view] { view.setSize(view.getWidth() - 10, view.getHeight()); }, 1.502f, true },
        { "room change", [&view] { view.cachedScale = -1.0f; }, 1.502f, true },
        { "nothing", [] {}, 1.502f, false },
    };
    view.frame = 16;
    for (const auto& step : steps)
    {
        step.change();
        paintAt(view, step.scale);
        // Comparing juce::Image objects compares which pixel data they refer to, not the pixels. A
        // re-render that happens to look the same still counts as new here.
        EXPECT_EQ(view.frames[16] != current, step.rerendered) << step.what;
        if (step.rerendered)
        {
            EXPECT_EQ(renderedFrames(view), 1) << step.what << ": every other frame is dropped";
        }
        current = view.frames[16];
    }
}

TEST(SpriteView, showsTheGradientBackdropWhenNoRoomHasPhotos)
{
    // None of these names leads to a photo, so the set has to fall back to the gradient.
    RoomArtworkSet set(juce::StringArray { "missing-a", "missing-b", "missing-c" });
    SpriteView view(&set, 1);
    view.setBounds(0, 432, 300, 112);
    view.frame = 16;
    const auto image = paintAt(view, 1.0f);

    juce::Image reference(juce::Image::ARGB, 300, 112, true);
    {
        juce::Graphics g(reference);
        // The origin is the view's place in the editor. The gradient must continue across the view
        // as if the editor had drawn it, so a reference drawn from (0, 0) would not match.
        set.drawBackdrop(g, { 0.0f, 432.0f });
    }
    EXPECT_TRUE(samePixels(image, reference));
    // Guards against two empty images, which would also be equal.
    EXPECT_GT(image.getPixelAt(150, 50).getAlpha(), 0);
}

TEST(LayerViews, areOpaqueAndLetTheMouseThrough)
{
    RoomArtworkSet set;
    zephel::Typefaces faces;
    SpriteView sprite(&set, 0);
    LogoView logo(&set, &faces, "REVERB EFFECT");
    for (juce::Component* view : { static_cast<juce::Component*>(&sprite), static_cast<juce::Component*>(&logo) })
    {
        // Both start as true, so that the false values below must come from the call.
        bool self = true, children = true;
        view->getInterceptsMouseClicks(self, children);
        EXPECT_FALSE(self);
        EXPECT_FALSE(children);
        // JUCE does not paint what lies behind an opaque component. A view that claims this has to
        // fill its whole area, which is why it draws the backdrop itself.
        EXPECT_TRUE(view->isOpaque());
    }
    EXPECT_EQ(sprite.frame, 0);
    // No real scale is near -1, so the first paint finds no match and renders.
    EXPECT_EQ(sprite.cachedScale, -1.0f);
    EXPECT_EQ(logo.frame, 0);
    EXPECT_EQ(logo.cachedScale, -1.0f);
}

// ----------------------------------------------------------------------------------------------------------------

class LogoViewTest : public ::testing::Test
{
protected:
    LogoViewTest() : logo(&set, &faces, "Reverb Effect") { logo.setBounds(280, 44, 400, 104); }

    // Members are constructed in the order of declaration, and logo receives the addresses of set
    // and faces. Both must stay above it, which also means they are destroyed after it.
    RoomArtworkSet set;
    zephel::Typefaces faces = zephel::loadEmbeddedTypefaces();
    LogoView logo;
};

juce::Rectangle<float> flattenedBounds(const juce::Path& path)
{
    // The extremes start inverted, so the first point replaces all four. A path without segments
    // keeps them and fails the comparison with real extents.
    float x0 = std::numeric_limits<float>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    juce::PathFlatteningIterator it(path, {}, 0.001f);
    while (it.next())
        for (const auto p : { juce::Point<float>(it.x1, it.y1), juce::Point<float>(it.x2, it.y2) })
        {
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
    return juce::Rectangle<float>::leftTopRightBottom(x0, y0, x1, y1);
}

TEST_F(LogoViewTest, wordmarkPathsFitTheirExtents)
{
    struct Case
    {
        const char* name;
        const juce::Path& path;
        float left, top, right, bottom;
    };
    // The coordinates are the wordmark's own. Lettering and subline share the middle x 180, as
    // (28.87 + 331.13) / 2 and (106.92 + 253.08) / 2 show; with the offset of 20 that is 200, the
    // middle of the 400 wide view. Ring, cross and dot share the centre (224.63, 22) with radii
    // 18.62, 13.33 and 5.01.
    const Case cases[] {
        { "lettering", logo.lettering, 28.87f, 3.38f, 331.13f, 40.62f },
        { "ring", logo.ring, 224.63f - 18.62f, 22.0f - 18.62f, 224.63f + 18.62f, 22.0f + 18.62f },
        { "cross", logo.cross, 224.63f - 13.33f, 22.0f - 13.33f, 224.63f + 13.33f, 22.0f + 13.33f },
        { "dot", logo.dot, 224.63f - 5.01f, 22.0f - 5.01f, 224.63f + 5.01f, 22.0f + 5.01f },
        { "subline", logo.subline, 106.92f, 50.81f, 253.08f, 62.19f },
    };
    for (const auto& c : cases)
    {
        const auto b = flattenedBounds(c.path);
        EXPECT_NEAR(b.getX(), c.left, 0.02f) << c.name;
        EXPECT_NEAR(b.getY(), c.top, 0.02f) << c.name;
        EXPECT_NEAR(b.getRight(), c.right, 0.02f) << c.name;
        EXPECT_NEAR(b.getBottom(), c.bottom, 0.02f) << c.name;
    }

    // Only the ring between the two circles is filled; the emblem takes a letter's place, clear of the lettering.
    const juce::Point<float> centre(224.63f, 22.0f);
    EXPECT_FALSE(logo.ring.contains(centre));
    // These distances bracket the band: 12.9 is still in the hole, 15.8 is on the ring, and 18.8
    // is just past the outer radius of 18.62.
    EXPECT_FALSE(logo.ring.contains(centre + juce::Point<float>(12.9f, 0.0f)));
    EXPECT_TRUE(logo.ring.contains(centre + juce::Point<float>(15.8f, 0.0f)));
    EXPECT_TRUE(logo.ring.contains(centre + juce::Point<float>(0.0f, -15.8f)));
    EXPECT_FALSE(logo.ring.contains(centre + juce::Point<float>(18.8f, 0.0f)));
    // The scanned area is the ring's bounding box: 224.63 - 18.62 = 206.01 and 224.63 + 18.62 =
    // 243.25.
    for (float x = 206.0f; x <= 243.3f; x += 0.5f)
        for (float y = 3.0f; y <= 41.0f; y += 0.5f)
            EXPECT_FALSE(logo.lettering.contains(x, y)) << x << "," << y;
    EXPECT_TRUE(logo.cross.contains(centre + juce::Point<float>(13.0f, 0.0f)));
    EXPECT_TRUE(logo.cross.contains(centre + juce::Point<float>(0.0f, 13.0f)));
    // The point (3, 3) lies in the corner between two arms, which shows that the shape is a cross
    // and not a filled square.
    EXPECT_FALSE(logo.cross.contains(centre + juce::Point<float>(3.0f, 3.0f)));
}

TEST(LogoViewArithmetic, glowOpacityBreathesFromFrameZeroToEight)
{
    // The three points lie on a line through 0.55 at frame 4, with 0.0825 to either side. Frames
    // outside 0 to 8 take the value of the nearer end.
    const std::pair<int, float> cases[] { { 0, 0.4675f }, { 4, 0.55f }, { 8, 0.6325f }, { -3, 0.4675f }, { 20, 0.6325f } };
    for (const auto& [frame, opacity] : cases)
        EXPECT_NEAR(LogoView::glowOpacity(frame), opacity, 1.0e-6f) << frame;
}

TEST(LogoViewArithmetic, haloStrengthRisesWithTheBrightnessBehindTheCaption)
{
    // The table fits 1.15 * (1 - 0.34 / luminance), held between 0 and 0.8. For 0.68 that is 1.15
    // * 0.5 = 0.575, and for 4.0 the raw 1.05 is cut to 0.8. Luminance 0 has its own row because
    // the quotient has no value there.
    const std::pair<float, float> cases[] {
        { 0.0f, 0.0f }, { 0.2f, 0.0f }, { 0.34f, 0.0f }, { 0.40f, 0.1725f }, { 0.68f, 0.575f }, { 1.0f, 0.759f },
        { 4.0f, 0.8f },
    };
    for (const auto& [luminance, strength] : cases)
        EXPECT_NEAR(LogoView::haloStrength(luminance), strength, 1.0e-5f) << luminance;
}

TEST_F(LogoViewTest, frameIsBaseThenGlowAtItsOpacityThenTheWordmark)
{
    for (const int frame : { 0, 8 })
    {
        logo.frame = frame;
        paintAt(logo, 1.0f);
        const auto& composed = logo.frames[static_cast<size_t>(frame)];
        ASSERT_TRUE(composed.isValid());
        const float opacity = LogoView::glowOpacity(frame);
        int glowOnly = 0;
        for (int y = 0; y < 80; y += 3) // above the caption
            for (int x = 0; x < 400; x += 3)
            {
                const auto glow = logo.glowImage.getPixelAt(x, y);
                // The order of the two overlays is part of the check: the wordmark covers the
                // glow, so swapping them would tint the letters. The tolerance of 3 allows for
                // rounding in two blends.
                const auto expected = logo.base.getPixelAt(x, y)
                                          .overlaidWith(glow.withMultipliedAlpha(opacity))
                                          .overlaidWith(logo.top.getPixelAt(x, y));
                EXPECT_LE(maxChannelDifference(composed.getPixelAt(x, y), expected), 3) << x << "," << y;
                // Counts points where strong glow shows beside the wordmark. Without them the
                // comparison could pass although the glow was never visible.
                glowOnly += (glow.getAlpha() > 80 && logo.top.getPixelAt(x, y).getAlpha() == 0) ? 1 : 0;
            }
        EXPECT_GT(glowOnly, 10);
    }
    // The caption is drawn into the frame, not into the base.
    int captionInk = 0;
    for (int y = 82; y < 98; ++y)
        for (int x = 140; x < 260; ++x)
            captionInk += maxChannelDifference(logo.frames[8].getPixelAt(x, y), logo.base.getPixelAt(x, y)) > 40;
    EXPECT_GT(captionInk, 50);
}

TEST_F(LogoViewTest, wordmarkSitsAtItsPlaceInItsColours)
{
    paintAt(logo, 1.0f);
    // The emblem's centre (224.63, 22) becomes (244.63, 30) in the view, so pixel (244, 30) holds
    // it. Pixel (248, 30) is about 3.9 away from it, inside the dot's radius of 5.01.
    const auto accent = zephel::palette().accent;
    // Path point (x, y) lies at view pixel (x + 20, y + 8): the wordmark's origin is the editor's (300, 52).
    EXPECT_EQ(logo.top.getPixelAt(244, 30).getARGB(), accent.getARGB()) << "the emblem's centre";
    EXPECT_EQ(logo.top.getPixelAt(164, 64).getARGB(), accent.getARGB()) << "the subline";
    EXPECT_EQ(logo.top.getPixelAt(244 + 4, 30).getARGB(), 0xff2b2f35u) << "the dark dot around the centre";
    const auto face = logo.top.getPixelAt(106, 38); // inside the I, off the tile joints
    EXPECT_EQ(face.getAlpha(), 255);
    EXPECT_GT(face.getBrightness(), 0.75f);
    EXPECT_EQ(logo.top.getPixelAt(20, 30).getAlpha(), 0) << "left of the lettering";
    EXPECT_LT(logo.top.getPixelAt(106, 30).getBrightness(), face.getBrightness() - 0.3f)
        << "the horizontal tile joint crosses the letters";
}

TEST(LogoEmblem, drawnAloneFillsTheGivenPlaceWithRingCrossAndDot)
{
    // The emblem's bounds mapped onto a 128 px square, as the desktop icon draws it.
    juce::Image image(juce::Image::ARGB, 128, 128, true);
    {
        juce::Graphics g(image);
        const auto bounds = motion::emblemBounds();
        EXPECT_NEAR(bounds.getWidth(), 37.24f, 0.01f);
        EXPECT_NEAR(bounds.getHeight(), 37.24f, 0.01f);
        // Moves the emblem's corner to (0, 0) first and scales afterwards; the other order would
        // scale the offset wrongly. The factor is 128 / 37.24 = 3.44, so the dot's radius becomes
        // about 17 pixels and the pixel 12 to the right of the centre is still on it.
        motion::drawEmblem(g, juce::AffineTransform::translation(-bounds.getX(), -bounds.getY())
                                  .scaled(128.0f / bounds.getWidth()));
    }
    EXPECT_EQ(image.getPixelAt(64, 64).getARGB(), zephel::palette().accent.getARGB()) << "the centre";
    EXPECT_EQ(image.getPixelAt(64 + 12, 64).getARGB(), 0xff2b2f35u) << "the dark dot around the centre";
    // The point is about 54 pixels from the centre, or 15.6 in the emblem's units, which is in the
    // middle of the band.
    const auto ring = image.getPixelAt(102, 26); // on the ring, half-way between two arms of the cross
    EXPECT_EQ(ring.getAlpha(), 255);
    EXPECT_GT(ring.getBrightness(), 0.6f);
    EXPECT_EQ(image.getPixelAt(64, 10).getAlpha(), 255) << "where the cross meets the ring";
    EXPECT_EQ(image.getPixelAt(83, 45).getAlpha(), 0) << "the gap between the cross's arms";
    EXPECT_EQ(image.getPixelAt(3, 3).getAlpha(), 0) << "outside the ring";
}

TEST_F(LogoViewTest, imagesAreKeptUntilTheScaleChangesByMoreThanAThousandth)
{
    logo.frame = 8;
    paintAt(logo, 1.25f);
    EXPECT_EQ(logo.base.getWidth(), 500);
    EXPECT_EQ(logo.base.getHeight(), 130);
    EXPECT_EQ(logo.glowImage.getWidth(), 500);
    // The top image needs alpha because it is laid over the glow, while the base is a full
    // backdrop and needs none.
    EXPECT_EQ(logo.top.getFormat(), juce::Image::ARGB);
    EXPECT_EQ(logo.base.getFormat(), juce::Image::RGB);
    // These copies keep the old pixel data alive, so an inequality below really means a new image.
    juce::Image base = logo.base, frame = logo.frames[8];

    struct Step
    {
        const char* what;
        bool roomChange;
        float scale;
        bool rerendered;
    };
    const Step steps[] { { "same", false, 1.25f, false },        { "within", false, 1.2509f, false },
                         { "beyond", false, 1.252f, true },      { "room", true, 1.252f, true },
                         { "again", false, 1.252f, false } };
    for (const auto& step : steps)
    {
        if (step.roomChange)
            logo.cachedScale = -1.0f;
        paintAt(logo, step.scale);
        EXPECT_EQ(logo.base != base, step.rerendered) << step.what;
        EXPECT_EQ(logo.frames[8] != frame, step.rerendered) << step.what;
        EXPECT_EQ(renderedFrames(logo), 1) << step.what;
        base = logo.base;
        frame = logo.frames[8];
    }

    // A new size at the same scale makes new images of that size.
    logo.setSize(380, 104);
    paintAt(logo, 1.252f);
    EXPECT_NE(logo.base, base);
    // 380 x 1.252 = 475.76, which becomes 476. The scale has not changed, so the size alone must
    // have caused the new images.
    EXPECT_EQ(logo.base.getWidth(), 476);
    EXPECT_EQ(logo.top.getWidth(), 476);
    EXPECT_EQ(logo.frames[8].getWidth(), 476);
    base = logo.base;
    paintAt(logo, 1.252f);
    EXPECT_EQ(logo.base, base);

    const std::pair<int, int> clamped[] { { 20, 8 }, { -3, 0 } };
    for (const auto& [asked, used] : clamped)
    {
        logo.cachedScale = -1.0f;
        logo.frame = asked;
        paintAt(logo, 1.0f);
        EXPECT_EQ(renderedFrames(logo), 1) << asked;
        EXPECT_TRUE(logo.frames[static_cast<size_t>(used)].isValid()) << asked;
    }
}

// Black alpha of the vignette at a point of the view (the editor's (480, 91.6), radii 223.2 and 72), away from the
// view's edges, where it fades out.
float vignetteAlpha(float x, float y)
{
    // The centre is (480 - 280, 91.6 - 44) = (200, 47.6) in the view. Dividing by the radii turns
    // the ellipse into a unit circle with p as the distance from its centre.
    const float dx = (x - 200.0f) / 223.2f, dy = (y - 47.6f) / 72.0f;
    const float p = std::sqrt(dx * dx + dy * dy);
    if (p >= 1.0f)
        return 0.0f;
    // Alpha falls from 0.55 at the centre to 0.38 at p = 0.6 and from there to 0 at p = 1. Both
    // branches give 0.38 at 0.6, so there is no step between them.
    if (p <= 0.6f)
        return 0.55f + (0.38f - 0.55f) * p / 0.6f;
    return 0.38f * (1.0f - (p - 0.6f) / 0.4f);
}

TEST_F(LogoViewTest, haloDarkensOnlyABrightBackdropBehindTheCaption)
{
    struct Case
    {
        juce::Colour photo;
        bool halo;
    };
    // White under the caption keeps about 0.62 of its brightness, above the 0.34 where the halo
    // begins. Grey 0x80 comes to about 0.31 there and stays just below it.
    const Case cases[] { { juce::Colours::white, true }, { juce::Colour(0xff808080u), false },
                         { juce::Colours::black, false } };
    for (const auto& c : cases)
    {
        set.artworks[0].photo.at1x = uniformPhoto(c.photo);
        // With the 2x image emptied, the uniform photo is the one photo this room has left.
        set.artworks[0].photo.at2x = {};
        // The view does not notice the new photo by itself; at the same scale and size it would go
        // on showing the images of the case before.
        logo.cachedScale = -1.0f;
        paintAt(logo, 1.0f);

        // Without a halo the base is the photo under the vignette, everywhere.
        const juce::Point<int> probes[] { { 200, 90 }, { 200, 60 }, { 330, 48 }, { 10, 10 }, { 60, 88 } };
        for (const auto p : probes)
        {
            // Adding 0.5 takes the value at the middle of the pixel, where the drawn gradient is
            // sampled.
            const float alpha = vignetteAlpha(static_cast<float>(p.x) + 0.5f, static_cast<float>(p.y) + 0.5f);
            const float plain = static_cast<float>(c.photo.getRed()) * (1.0f - alpha);
            const float actual = static_cast<float>(logo.base.getPixelAt(p.x, p.y).getRed());
            const bool underCaption = p == juce::Point<int>(200, 90);
            if (c.halo && underCaption)
            {
                // Bright enough (about 0.6 under the caption) for a strength near 0.5.
                EXPECT_LT(actual, plain * (1.0f - 0.4f)) << c.photo.toString();
                EXPECT_GT(actual, plain * (1.0f - 0.65f)) << c.photo.toString();
            }
            else
            {
                EXPECT_NEAR(actual, plain, 3.0f) << c.photo.toString() << " at " << p.toString();
            }
        }
    }
}

// The ellipse alone would not end inside the view. At the middle of the top edge p is 47.6 / 72 =
// 0.66, which gives alpha 0.32 and a visible step of about 41 levels on grey 128. The fade towards
// the edges has to remove it.
TEST_F(LogoViewTest, vignetteDarkensTheMiddleAndFadesOutBeforeEveryEdge)
{
    const juce::Colour photo(0xff808080u); // dark enough under the vignette for no caption halo
    set.artworks[0].photo.at1x = uniformPhoto(photo);
    set.artworks[0].photo.at2x = {};
    const float grey = static_cast<float>(photo.getRed());

    for (const float scale : { 1.0f, 1.5f, 2.0f })
    {
        logo.cachedScale = -1.0f;
        paintAt(logo, scale);
        const int W = logo.base.getWidth(), H = logo.base.getHeight();
        const auto red = [&](int x, int y) { return static_cast<float>(logo.base.getPixelAt(x, y).getRed()); };

        // The outermost pixels read as the photo around the view: no edge, on any side.
        for (int x = 0; x < W; x += 7)
        {
            EXPECT_NEAR(red(x, 0), grey, 1.0f) << "top, x " << x << " at " << scale;
            EXPECT_NEAR(red(x, H - 1), grey, 1.0f) << "bottom, x " << x << " at " << scale;
        }
        for (int y = 0; y < H; y += 5)
        {
            EXPECT_NEAR(red(0, y), grey, 1.0f) << "left, y " << y << " at " << scale;
            EXPECT_NEAR(red(W - 1, y), grey, 1.0f) << "right, y " << y << " at " << scale;
        }

        // From the middle of each edge inwards the darkening grows in small steps, without a jump.
        const auto smoothInwards = [&](juce::Point<int> from, juce::Point<int> step, int count, const char* edge) {
            float previous = red(from.x, from.y);
            for (int i = 1; i < count; ++i)
            {
                const auto p = from + step * i;
                const float value = red(p.x, p.y);
                // Each pixel is compared with its neighbour: it may be 1 level brighter, for
                // rounding, and at most 6 darker. A long gradual fall passes, a sudden one fails.
                EXPECT_LE(value, previous + 1.0f) << edge << " at " << scale << ", step " << i;
                EXPECT_GE(value, previous - 6.0f) << edge << " at " << scale << ", step " << i;
                previous = value;
            }
        };
        // Covers the first 16 view pixels from an edge, which are 16, 24 or 32 image pixels.
        const int inX = static_cast<int>(16.0f * scale), inY = static_cast<int>(16.0f * scale);
        smoothInwards({ W / 2, H - 1 }, { 0, -1 }, inY, "bottom");
        smoothInwards({ W / 2, 0 }, { 0, 1 }, inY, "top");
        smoothInwards({ 0, H / 2 }, { 1, 0 }, inX, "left");
        smoothInwards({ W - 1, H / 2 }, { -1, 0 }, inX, "right");

        // Away from the edges the vignette is the ellipse about the wordmark, as dark as ever in its middle.
        const juce::Point<float> middle[] { { 200, 47.6f }, { 120, 40 }, { 300, 60 }, { 200, 20 }, { 40, 50 },
                                            { 200, 80 },    { 360, 30 } };
        for (const auto p : middle)
        {
            const int x = static_cast<int>(p.x * scale), y = static_cast<int>(p.y * scale);
            // The position was cut to a whole pixel above, so the formula is evaluated at that
            // pixel's middle, converted back to view units.
            const float alpha = vignetteAlpha((static_cast<float>(x) + 0.5f) / scale,
                                              (static_cast<float>(y) + 0.5f) / scale);
            EXPECT_NEAR(red(x, y), grey * (1.0f - alpha), 2.0f) << p.toString() << " at " << scale;
        }
        // Alpha is close to 0.55 here, which leaves about 45 percent of the grey.
        EXPECT_LT(red(static_cast<int>(200 * scale), static_cast<int>(47.6f * scale)), grey * 0.5f);
    }
}

TEST_F(LogoViewTest, glowFollowsTheEmblemRingAndLeavesItsHoleDark)
{
    // The emblem in the view: the centre of its hole (the glow has no cross or dot), and the middle of the ring.
    const juce::Point<float> centre(20.0f + 224.63f, 8.0f + 22.0f);
    const juce::Point<float> onRing = centre + juce::Point<float>(0.0f, -15.8f);
    for (const float scale : { 1.0f, 2.0f, 3.0f })
    {
        // Calls the renderer directly, so the glow image is checked at the wanted scale without a
        // paint.
        logo.renderFrames(scale);
        const auto alpha = [&](juce::Point<float> p) {
            return static_cast<int>(logo.glowImage.getPixelAt(static_cast<int>(p.x * scale),
                                                              static_cast<int>(p.y * scale))
                                        .getAlpha());
        };
        EXPECT_GT(alpha(onRing), 90) << scale;
        // A blur that spreads too far would fill the hole. Comparing with the ring's own alpha
        // keeps the check independent of the absolute strength.
        EXPECT_LT(alpha(centre), alpha(onRing) / 3) << scale;
    }
}

TEST_F(LogoViewTest, showsTheGradientBackdropWithoutPhotos)
{
    RoomArtworkSet bare(juce::StringArray { "missing-a", "missing-b", "missing-c" });
    LogoView view(&bare, &faces, "REVERB EFFECT");
    view.setBounds(280, 44, 400, 104);
    paintAt(view, 1.0f);

    juce::Image reference(juce::Image::ARGB, 400, 104, true);
    {
        juce::Graphics g(reference);
        bare.drawBackdrop(g, { 280.0f, 44.0f });
    }
    // The corners lie outside the vignette.
    for (const auto p : { juce::Point<int> { 0, 0 }, { 399, 0 }, { 0, 103 }, { 399, 103 } })
        EXPECT_LE(maxChannelDifference(view.base.getPixelAt(p.x, p.y), reference.getPixelAt(p.x, p.y)), 1)
            << p.toString();
    EXPECT_GT(view.top.getPixelAt(106, 38).getAlpha(), 0); // the wordmark is still drawn
}
} // namespace
