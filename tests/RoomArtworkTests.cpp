/*
 * Checks the loading, choosing and drawing of room pictures by rendering into in-memory images and
 * reading pixels back. The loading tests look at sizes, places and null results for names that
 * match nothing; the set tests cover room order, borrowed layers and clamped selection. Drawing
 * tests go through ScaledCanvas, whose scale stands in for a display's, and compare colours
 * exactly where pixels map one to one and with a small tolerance where blending rounds. The layer
 * tests also follow the cache fields across draws, so the order of their steps matters. The last
 * test checks the luminance average against areas of known colour.
 */
#include "editor/RoomArtwork.h"

#include "engine/RoomTable.h"
#include "tests/support/ImageCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

namespace
{
using tilvane::test::samePixels;
// Renders with a graphics context whose physical pixel scale is `scale`, as a scaled window would give.
struct ScaledCanvas
{
    // Width and height are physical pixels and do not grow with `scale`: a 1200 x 700 canvas at
    // scale 3 shows just 400 x 233 logical units.
    ScaledCanvas(int width, int height, float scale)
        : image(juce::Image::ARGB, width, height, true), g(image)
    {
        g.addTransform(juce::AffineTransform::scale(scale));
    }
    // Must stay declared before `g`: members are initialised in declaration order, and `g` is
    // built from this image and has to be destroyed before it.
    juce::Image image;
    juce::Graphics g;
};

// The channels are unsigned bytes that promote to int before the subtraction, so 10 against 250
// gives -240 and then 240 instead of wrapping round. Alpha counts too, so a transparent pixel does
// not pass for an opaque one of the same colour.
int maxChannelDifference(juce::Colour a, juce::Colour b)
{
    return std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()), std::abs(a.getAlpha() - b.getAlpha()) });
}

juce::Image filledImage(juce::Image::PixelFormat format, int w, int h, juce::Colour colour)
{
    juce::Image image(format, w, h, true);
    image.clear(image.getBounds(), colour);
    return image;
}

struct RoomCase
{
    const char* stem;
    juce::Rectangle<float> fog;
    // Expected pixel size of the @1x fog, kept apart from the `fog` rectangle so that the place
    // and the decoded picture are checked independently. The @2x picture must be exactly twice
    // this, such as 396 x 204 for 198 x 102.
    int fogWidth, fogHeight;
};

// GoogleTest prints parameters through this operator; without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const RoomCase& c) { return os << c.stem; }

class RoomArtworkLoading : public ::testing::TestWithParam<RoomCase>
{
};

TEST_P(RoomArtworkLoading, loadsEveryPictureOfTheRoomWithItsPlace)
{
    const auto& c = GetParam();
    const auto room = loadRoomArtwork(c.stem);

    EXPECT_TRUE(room.hasPhoto);
    EXPECT_EQ(room.photo.bounds, juce::Rectangle<float>(0, 40, 960, 504));
    EXPECT_EQ(room.fog.bounds, c.fog);
    EXPECT_EQ(room.glow.bounds, juce::Rectangle<float>(0, 432, 300, 112));

    struct Picture
    {
        const char* what;
        // Refers into `room`, which therefore has to outlive the table.
        const juce::Image& image;
        int w, h;
    };
    const Picture pictures[] {
        { "photo @1x", room.photo.at1x, 960, 504 },   { "photo @2x", room.photo.at2x, 1920, 1008 },
        { "fog @1x", room.fog.at1x, c.fogWidth, c.fogHeight }, { "fog @2x", room.fog.at2x, 2 * c.fogWidth, 2 * c.fogHeight },
        { "glow @1x", room.glow.at1x, 300, 112 },     { "glow @2x", room.glow.at2x, 600, 224 },
    };
    for (const auto& p : pictures)
    {
        // ASSERT ends the test here, since the size checks below mean nothing for a null image.
        ASSERT_TRUE(p.image.isValid()) << p.what;
        EXPECT_EQ(p.image.getWidth(), p.w) << p.what;
        EXPECT_EQ(p.image.getHeight(), p.h) << p.what;
    }
    // Each layer's place has the size of its @1x picture.
    EXPECT_EQ(room.fog.bounds.getWidth(), static_cast<float>(room.fog.at1x.getWidth()));
    EXPECT_EQ(room.fog.bounds.getHeight(), static_cast<float>(room.fog.at1x.getHeight()));

    // Loading leaves the rescale cache untouched: it is filled by drawing, and -1 marks that no
    // scale has been cached yet.
    for (const auto* layer : { &room.photo, &room.fog, &room.glow })
    {
        EXPECT_TRUE(layer->cache.isNull());
        EXPECT_EQ(layer->cacheScale, -1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRoom, RoomArtworkLoading,
                         ::testing::Values(RoomCase { "cafe-restroom", { 381, 150, 198, 102 }, 198, 102 },
                                           RoomCase { "guest-bathtub", { 392, 150, 158, 117 }, 158, 117 },
                                           RoomCase { "hotel-bathroom", { 371, 150, 219, 116 }, 219, 116 }));

TEST(RoomArtwork, unknownStemsAndNamesGiveNullPicturesAndNoPlaces)
{
    // Lookup is exact, so a capital letter or a trailing space is enough to miss. The photo's
    // place is still set for such a stem, while the fog and glow places stay empty.
    for (const char* stem : { "no-such-room", "Hotel-bathroom", "hotel-bathroom ", "" })
    {
        const auto room = loadRoomArtwork(stem);
        EXPECT_FALSE(room.hasPhoto) << stem;
        for (const auto* layer : { &room.photo, &room.fog, &room.glow })
        {
            EXPECT_TRUE(layer->at1x.isNull()) << stem;
            EXPECT_TRUE(layer->at2x.isNull()) << stem;
        }
        EXPECT_EQ(room.photo.bounds, juce::Rectangle<float>(0, 40, 960, 504)) << stem;
        EXPECT_TRUE(room.fog.bounds.isEmpty()) << stem;
        EXPECT_TRUE(room.glow.bounds.isEmpty()) << stem;
    }
    // The full file name with its extension and exact case is needed. The last entry has the form
    // of a JUCE BinaryData identifier, which is not accepted in place of the file name.
    for (const char* name : { "", "hotel-bathroom@1x", "HOTEL-BATHROOM@1X.JPG", "hotelbathroom1x_jpg" })
        EXPECT_TRUE(loadEmbeddedImage(name).isNull()) << name;
    // The same bytes decode once: a second load is the same image.
    EXPECT_EQ(loadEmbeddedImage("hotel-bathroom@1x.jpg"), loadEmbeddedImage("hotel-bathroom@1x.jpg"));
}

TEST(RoomArtworkSet, holdsTheRoomsInRoomTableOrder)
{
    RoomArtworkSet set;
    ASSERT_EQ(set.artworks.size(), 3u);
    EXPECT_EQ(set.selected, 0);
    EXPECT_TRUE(set.spots.empty());
    for (int i = 0; i < 3; ++i)
    {
        const juce::String stem = getRoomInfo(i).fileStem;
        EXPECT_TRUE(set.artworks[static_cast<size_t>(i)].hasPhoto) << stem;
        // Comparing juce::Image objects asks whether they share the same pixel data, not whether
        // they look alike. This passes because loading a name again yields the already decoded
        // image.
        EXPECT_EQ(set.artworks[static_cast<size_t>(i)].photo.at1x, loadEmbeddedImage(stem + "@1x.jpg")) << stem;
        EXPECT_EQ(set.artworks[static_cast<size_t>(i)].fog.at2x, loadEmbeddedImage(stem + "-fog@2x.png")) << stem;
    }
}

TEST(RoomArtworkSet, roomWithoutPhotoTakesRoomZerosLayers)
{
    RoomArtworkSet set(juce::StringArray { "hotel-bathroom", "missing-room", "guest-bathtub" });
    const auto& first = set.artworks[0];
    const auto& missing = set.artworks[1];
    // The flag keeps telling the truth about the room's own files even though its layers now come
    // from room 0.
    EXPECT_FALSE(missing.hasPhoto);
    EXPECT_EQ(missing.photo.at1x, first.photo.at1x);
    EXPECT_EQ(missing.photo.at2x, first.photo.at2x);
    EXPECT_EQ(missing.fog.at1x, first.fog.at1x);
    EXPECT_EQ(missing.fog.bounds, first.fog.bounds);
    EXPECT_EQ(missing.glow.at2x, first.glow.at2x);
    EXPECT_EQ(missing.glow.bounds, first.glow.bounds);
    EXPECT_NE(set.artworks[2].photo.at1x, first.photo.at1x); // a room with its own photo keeps it

    // Without a photo in room 0 nobody borrows anything.
    RoomArtworkSet bare(juce::StringArray { "missing-room", "also-missing", "cafe-restroom" });
    // Room 2 does have a photo here, yet room 1 stays empty: the fallback looks at room 0 and not
    // at the nearest room with pictures.
    EXPECT_TRUE(bare.artworks[1].photo.at1x.isNull());
    EXPECT_TRUE(bare.artworks[1].fog.at1x.isNull());
    EXPECT_TRUE(bare.artworks[2].hasPhoto);
}

TEST(RoomArtworkSet, selectClampsToTheRooms)
{
    RoomArtworkSet set;
    // Pairs of requested and resulting index for three rooms. One set runs through them all in
    // order, so -100 arrives while room 2 is selected and must move it to 0; a select that merely
    // ignored bad indices would fail there.
    const std::pair<int, int> cases[] { { -1, 0 }, { 0, 0 }, { 1, 1 }, { 2, 2 }, { 7, 2 }, { -100, 0 } };
    for (const auto& [room, shown] : cases)
    {
        set.select(room);
        EXPECT_EQ(set.selected, shown) << room;
        // Compares addresses: the result has to point at the element inside the set, not at a
        // copy.
        EXPECT_EQ(set.selectedArtwork(), &set.artworks[static_cast<size_t>(shown)]);
    }
}

TEST(RoomArtworkBackdrop, withoutPhotoIsTheDarkRadialGradient)
{
    struct Case
    {
        juce::StringArray stems;
        int select;
    };
    // The last case has no rooms at all, so both select and drawBackdrop must cope with an empty
    // list and still paint the gradient.
    const Case cases[] {
        { { "missing-a", "missing-b", "missing-c" }, 0 },
        { { "missing-a", "missing-b", "missing-c" }, 2 },
        { juce::StringArray(), 0 },
    };
    for (const auto& c : cases)
    {
        RoomArtworkSet set(c.stems);
        set.select(c.select);
        ScaledCanvas canvas(960, 600, 1.0f);
        set.drawBackdrop(canvas.g, { 0, 0 });
        const auto& image = canvas.image;
        // The gradient is lightest at (480, 232), 192 units below the top of the photo area, and
        // has reached its dark end in the bottom left corner. Rows 40 to 543 are the 504 rows of
        // the photo area, hence the transparent probes at 39 and 544.
        EXPECT_LE(maxChannelDifference(image.getPixelAt(480, 232), juce::Colour(0xff1e2731u)), 1);
        EXPECT_LE(maxChannelDifference(image.getPixelAt(0, 543), juce::Colour(0xff07090cu)), 2);
        EXPECT_EQ(image.getPixelAt(480, 39).getAlpha(), 0); // the bars are not the backdrop's
        EXPECT_EQ(image.getPixelAt(480, 544).getAlpha(), 0);
        EXPECT_EQ(image.getPixelAt(480, 40).getAlpha(), 255);
    }

    // Shifted by a view's position, the gradient's centre moves with it.
    RoomArtworkSet set(juce::StringArray { "missing-a" });
    ScaledCanvas canvas(400, 300, 1.0f);
    // The second argument is the view's top left corner in room coordinates and is subtracted when
    // drawing: the centre (480, 232) lands at (480 - 280, 232 - 44) = (200, 188).
    set.drawBackdrop(canvas.g, { 280, 44 });
    EXPECT_LE(maxChannelDifference(canvas.image.getPixelAt(200, 188), juce::Colour(0xff1e2731u)), 1);
}

TEST(RoomArtworkBackdrop, photoAtScaleOneMapsPixelForPixel)
{
    RoomArtworkSet set;
    set.select(1);
    const auto photo = set.artworks[1].photo.at1x;
    const juce::Point<int> origins[] { { 0, 0 }, { 280, 44 }, { 371, 150 } };
    for (const auto origin : origins)
    {
        ScaledCanvas canvas(300, 200, 1.0f);
        set.drawBackdrop(canvas.g, origin.toFloat());
        for (const auto p : { juce::Point<int> { 0, 0 }, { 123, 77 }, { 299, 199 }, { 50, 150 } })
        {
            // Canvas to room adds the origin, and room to photo takes off the 40 units above the
            // photo. With origin (280, 44), canvas pixel (123, 77) shows photo pixel (403, 81).
            const int px = p.x + origin.x, py = p.y + origin.y - 40;
            // Points above the photo have no source pixel; with origin (0, 0) the canvas point (0,
            // 0) would give row -40.
            if (py < 0)
                continue;
            EXPECT_EQ(canvas.image.getPixelAt(p.x, p.y), photo.getPixelAt(px, py))
                << origin.toString() << " at " << p.toString();
        }
    }
}

TEST(RoomArtworkBackdrop, spotsDarkenTowardsTheirCentre)
{
    RoomArtworkSet set(juce::StringArray { "missing-a" });
    // A plain white photo makes the darkening readable straight from one channel. The room's stem
    // matches nothing, so hasPhoto stays false, and the white expected below shows that drawing
    // goes by the picture and not by that flag.
    set.artworks[0].photo.at1x = filledImage(juce::Image::RGB, 960, 504, juce::Colours::white);
    // Centre x, centre y and radius, in room coordinates.
    set.spots = { { 168, 332, 150 }, { 792, 484, 90 } };
    ScaledCanvas canvas(960, 600, 1.0f);
    set.drawBackdrop(canvas.g, { 0, 0 });
    const auto& image = canvas.image;

    struct Probe
    {
        int x, y;
        float alpha; // of the black over white
    };
    // Black fades from 0.5 at the centre to 0.3 at 0.6 of the radius and to nothing at the edge.
    // 90 of 150 and 54 of 90 are both 0.6, and 45 of 150 lies halfway there, giving 0.4. The last
    // probe is outside both spots.
    const Probe probes[] {
        { 168, 332, 0.5f }, { 168 + 90, 332, 0.3f }, { 168 + 45, 332, 0.4f }, { 168, 332 + 149, 0.0f },
        { 792, 484, 0.5f }, { 792 - 54, 484, 0.3f }, { 480, 300, 0.0f },
    };
    for (const auto& p : probes)
    {
        // Black of opacity a over white leaves 255 * (1 - a): 0.4 gives 153.
        const int expected = juce::roundToInt(255.0f * (1.0f - p.alpha));
        EXPECT_NEAR(image.getPixelAt(p.x, p.y).getRed(), expected, 3) << p.x << "," << p.y;
    }
}

struct ScaleCase
{
    float scale;
    bool cached;
    // Layer size times scale, rounded to the nearest pixel with halves going up: 198 x 102 at 0.75
    // is 148.5 x 76.5 and becomes 149 x 77. Unused when `cached` is false.
    int cacheWidth, cacheHeight;
};

std::ostream& operator<<(std::ostream& os, const ScaleCase& c) { return os << "scale " << c.scale; }

class ArtworkLayerScale : public ::testing::TestWithParam<ScaleCase>
{
};

// Near scales 1 and 2 a stored picture is drawn directly and the cache stays null. 1.0005 still
// counts as 1, so tiny errors in the scale do not cause a resample.
TEST_P(ArtworkLayerScale, cachesARescaleOnlyOffTheOneAndTwoTimesScales)
{
    const auto& c = GetParam();
    auto fog = loadRoomArtwork("cafe-restroom").fog; // 198 x 102 at (381, 150)
    ScaledCanvas canvas(1200, 700, c.scale);
    fog.draw(canvas.g, { 0, 0 }, 1.0f);

    EXPECT_EQ(fog.cache.isValid(), c.cached);
    if (c.cached)
    {
        // The cache scale has a floor of 0.25: drawing at 0.1 builds a 50 x 26 cache from 49.5 x
        // 25.5, not one of 20 x 10.
        EXPECT_NEAR(fog.cacheScale, std::max(c.scale, 0.25f), 1.0e-5);
        // The cache holds the whole layer even when part of it falls off the canvas. At scale 3
        // the fog starts at x 1143 of 1200, yet the cache is 594 wide.
        EXPECT_EQ(fog.cache.getWidth(), c.cacheWidth);
        EXPECT_EQ(fog.cache.getHeight(), c.cacheHeight);
    }
    else
    {
        EXPECT_EQ(fog.cacheScale, -1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, ArtworkLayerScale,
                         ::testing::Values(ScaleCase { 1.0f, false, 0, 0 }, ScaleCase { 2.0f, false, 0, 0 },
                                           ScaleCase { 1.0005f, false, 0, 0 }, ScaleCase { 1.5f, true, 297, 153 },
                                           ScaleCase { 0.75f, true, 149, 77 }, ScaleCase { 1.25f, true, 248, 128 },
                                           ScaleCase { 3.0f, true, 594, 306 }, ScaleCase { 0.1f, true, 50, 26 }));

TEST(ArtworkLayer, cacheIsMadeOncePerScaleFromTheRightPicture)
{
    auto fog = loadRoomArtwork("hotel-bathroom").fog; // 219 x 116
    {
        ScaledCanvas canvas(900, 500, 1.5f);
        fog.draw(canvas.g, { 0, 0 }, 1.0f);
    }
    // Shares pixels with the cache instead of copying them. Holding on to it keeps the old data
    // alive, so a rebuilt cache is sure to compare as different.
    const juce::Image first = fog.cache;
    ASSERT_TRUE(first.isValid());
    // At 1.5 the @2x picture is the source.
    EXPECT_TRUE(samePixels(first, fog.at2x.rescaled(329, 174, juce::Graphics::highResamplingQuality)));

    struct Step
    {
        float scale;
        bool rebuilt;
    };
    // The cache was made at 1.5. A drift of 0.0009 keeps it and one of 0.002 replaces it. Drawing
    // at 1.0 and 2.0 in between bypasses the cache without dropping it, which is why 1.4995 can
    // still use it.
    const Step steps[] { { 1.5f, false }, { 1.5009f, false }, { 1.0f, false }, { 2.0f, false },
                         { 1.4995f, false }, { 1.502f, true } };
    juce::Image current = first;
    for (const auto& step : steps)
    {
        ScaledCanvas canvas(900, 500, step.scale);
        // Opacity differs from the first draw on purpose: it is applied while drawing and is not
        // baked into the cache, so changing it must not force a rebuild.
        fog.draw(canvas.g, { 0, 0 }, 0.5f);
        EXPECT_EQ(fog.cache != current, step.rebuilt) << step.scale;
        current = fog.cache;
    }

    // New bounds at the same scale: the old cache has the wrong size.
    fog.bounds.setSize(200.0f, 100.0f);
    // The first pass rebuilds and the second reuses. 200 x 100 at 1.502 is 300.4 x 150.2, which
    // rounds to 300 x 150.
    for (const bool rebuilt : { true, false })
    {
        ScaledCanvas canvas(900, 500, 1.502f);
        fog.draw(canvas.g, { 0, 0 }, 1.0f);
        EXPECT_EQ(fog.cache != current, rebuilt);
        EXPECT_EQ(fog.cache.getWidth(), 300);
        EXPECT_EQ(fog.cache.getHeight(), 150);
        current = fog.cache;
    }
    // Back to the real size, which the expected sizes below rely on: 219 x 116 at 0.75 is 164.25 x
    // 87, so 164 x 87.
    fog.bounds.setSize(219.0f, 116.0f);

    // At 0.75 the @1x picture is the source.
    ScaledCanvas small(400, 300, 0.75f);
    fog.draw(small.g, { 0, 0 }, 1.0f);
    // Needs samePixels because `rescaled` returns a new image here, which == would call different
    // however alike the two look.
    EXPECT_TRUE(samePixels(fog.cache, fog.at1x.rescaled(164, 87, juce::Graphics::highResamplingQuality)));

    // Only @2x present: it is the source at 1.0 too.
    ArtworkLayer only2x = fog;
    only2x.at1x = {};
    // The copied layer brings its cache along; picture and scale are cleared together to put it
    // back in the state of a layer never drawn.
    only2x.cache = {};
    only2x.cacheScale = -1.0f;
    ScaledCanvas one(900, 500, 1.0f);
    only2x.draw(one.g, { 0, 0 }, 1.0f);
    EXPECT_TRUE(samePixels(only2x.cache, fog.at2x.rescaled(219, 116, juce::Graphics::highResamplingQuality)));
}

TEST(ArtworkLayer, opacityZeroDrawsNothingAndAboveOneDrawsFull)
{
    auto glow = loadRoomArtwork("guest-bathtub").glow; // (0, 432, 300, 112)
    const auto render = [&glow](float opacity)
    {
        ScaledCanvas canvas(300, 112, 1.0f);
        canvas.g.fillAll(juce::Colours::black);
        // The origin is the glow's own top left corner, so canvas pixel (x, y) shows picture pixel
        // (x, y).
        glow.draw(canvas.g, { 0, 432 }, opacity);
        return canvas.image;
    };
    const auto none = render(0.0f);
    const auto negative = render(-1.0f);
    const auto full = render(1.0f);
    const auto over = render(1.3f);
    const auto half = render(0.5f);

    // Samples 16 rows by 28 columns, enough to meet different alpha values without comparing all
    // 33600 pixels.
    for (int y = 0; y < 112; y += 7)
        for (int x = 0; x < 300; x += 11)
        {
            EXPECT_EQ(none.getPixelAt(x, y).getARGB(), 0xff000000u);
            EXPECT_EQ(negative.getPixelAt(x, y).getARGB(), 0xff000000u);
            EXPECT_EQ(over.getPixelAt(x, y), full.getPixelAt(x, y));
            // Full opacity at scale 1 is the @1x picture over black, pixel for pixel.
            const auto expected = juce::Colours::black.overlaidWith(glow.at1x.getPixelAt(x, y));
            EXPECT_LE(maxChannelDifference(full.getPixelAt(x, y), expected), 1) << x << "," << y;
            const auto expectedHalf =
                juce::Colours::black.overlaidWith(glow.at1x.getPixelAt(x, y).withMultipliedAlpha(0.5f));
            // One step more tolerance than at full opacity, as scaling the alpha adds another
            // rounding.
            EXPECT_LE(maxChannelDifference(half.getPixelAt(x, y), expectedHalf), 2) << x << "," << y;
        }
}

TEST(ArtworkLayer, withoutPicturesOrPlaceDrawsNothing)
{
    // The two halves of the condition: `empty` has a place but no picture, `unplaced` a picture
    // but empty bounds.
    ArtworkLayer empty;
    empty.bounds = { 0, 0, 100, 100 };
    ArtworkLayer unplaced;
    unplaced.at1x = filledImage(juce::Image::ARGB, 10, 10, juce::Colours::white);
    for (auto* layer : { &empty, &unplaced })
    {
        // 1.5 is a scale at which a drawable layer would build a cache, so the null check below
        // also proves that the early exit comes before any rescaling.
        ScaledCanvas canvas(120, 120, 1.5f);
        layer->draw(canvas.g, { 0, 0 }, 1.0f);
        EXPECT_EQ(canvas.image.getPixelAt(5, 5).getAlpha(), 0);
        EXPECT_TRUE(layer->cache.isNull());
    }
}

TEST(AverageLuminance, weighsChannelsByRec709)
{
    // Vertical bands of white, black, red, green and blue, 10, 10, 10, 5 and 5 pixels wide.
    // Channels are either 0 or 255, so a band's luminance is simply the sum of the weights of its
    // lit channels.
    juce::Image image(juce::Image::RGB, 40, 20, true);
    image.clear({ 0, 0, 10, 20 }, juce::Colours::white);
    image.clear({ 10, 0, 10, 20 }, juce::Colours::black);
    image.clear({ 20, 0, 10, 20 }, juce::Colour(0xffff0000u));
    image.clear({ 30, 0, 5, 20 }, juce::Colour(0xff00ff00u));
    image.clear({ 35, 0, 5, 20 }, juce::Colour(0xff0000ffu));

    struct Case
    {
        juce::Rectangle<int> region;
        float expected;
    };
    // The region from x 5 to 15 is half white and half black, so 0.5. The whole image gives (10 +
    // 10 * 0.2126 + 5 * 0.7152 + 5 * 0.0722) / 40 = 0.401575. Regions without width or height must
    // return 0 instead of dividing by a pixel count of zero.
    const Case cases[] {
        { { 0, 0, 10, 20 }, 1.0f },        { { 10, 0, 10, 20 }, 0.0f },     { { 20, 0, 10, 20 }, 0.2126f },
        { { 30, 0, 5, 20 }, 0.7152f },     { { 35, 0, 5, 20 }, 0.0722f },   { { 5, 0, 10, 20 }, 0.5f },
        { { 2, 3, 0, 5 }, 0.0f },          { { 2, 3, 5, 0 }, 0.0f },        { { 0, 0, 40, 20 }, 0.401575f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(averageLuminance(image, c.region), c.expected, 1.0e-5) << c.region.toString();
}
} // namespace
