/*
 * Looks up embedded pictures and typefaces by file name and checks that the framework can use them
 * as the editor needs. Pictures pass two stages: their raw header bytes must show the expected
 * encoding, then the decoded image must have the listed size and pixel format. The fog and glow
 * layers are decoded once more to measure their transparency at the edges and on average.
 * Typefaces are loaded from memory, compared by family and style, and made to produce outlines.
 * All three groups share one lookup and take their cases from tables, so a new file needs a new
 * row.
 */
#include "resources/EmbeddedResources.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

// The pictures and typefaces the editor takes from the embedded files: each must decode with the framework's own
// image formats and typefaces, as the kind of file the editor expects, at exactly the size it lays out.
namespace
{
// Selects both the header check made on the raw bytes and the pixel format expected after
// decoding.
enum class PictureKind
{
    photo, // progressive three-component JPEG, decodes to RGB
    layer  // 8-bit RGBA PNG, decodes to ARGB
};

// Width and height are the file's real pixels, so an @2x row has twice the numbers of its @1x row:
// 198 x 102 becomes 396 x 204.
struct PictureCase
{
    const char* name;
    PictureKind kind;
    int width, height;
};

// googletest prints parameters through this operator, so a failure shows the file name rather than
// raw bytes.
std::ostream& operator<< (std::ostream& os, const PictureCase& c) { return os << c.name; }

const std::vector<PictureCase> pictureCases {
    { "cafe-restroom-fog@1x.png", PictureKind::layer, 198, 102 },
    { "cafe-restroom-fog@2x.png", PictureKind::layer, 396, 204 },
    { "cafe-restroom-glow@1x.png", PictureKind::layer, 300, 112 },
    { "cafe-restroom-glow@2x.png", PictureKind::layer, 600, 224 },
    { "cafe-restroom@1x.jpg", PictureKind::photo, 960, 504 },
    { "cafe-restroom@2x.jpg", PictureKind::photo, 1920, 1008 },
    { "guest-bathtub-fog@1x.png", PictureKind::layer, 158, 117 },
    { "guest-bathtub-fog@2x.png", PictureKind::layer, 316, 234 },
    { "guest-bathtub-glow@1x.png", PictureKind::layer, 300, 112 },
    { "guest-bathtub-glow@2x.png", PictureKind::layer, 600, 224 },
    { "guest-bathtub@1x.jpg", PictureKind::photo, 960, 504 },
    { "guest-bathtub@2x.jpg", PictureKind::photo, 1920, 1008 },
    { "hotel-bathroom-fog@1x.png", PictureKind::layer, 219, 116 },
    { "hotel-bathroom-fog@2x.png", PictureKind::layer, 438, 232 },
    { "hotel-bathroom-glow@1x.png", PictureKind::layer, 300, 112 },
    { "hotel-bathroom-glow@2x.png", PictureKind::layer, 600, 224 },
    { "hotel-bathroom@1x.jpg", PictureKind::photo, 960, 504 },
    { "hotel-bathroom@2x.jpg", PictureKind::photo, 1920, 1008 },
    { "quillfern-wordmark-white.png", PictureKind::layer, 987, 101 },
};

// A view of an embedded file that owns nothing; null data means the name was not found.
struct EmbeddedBytes
{
    const unsigned char* data = nullptr;
    int size = 0;
};

EmbeddedBytes lookUp (const char* name)
{
    EmbeddedBytes b;
    // The call delivers the length through its second argument, so pointer and size are set
    // together.
    b.data = reinterpret_cast<const unsigned char*> (findEmbeddedFile (name, b.size));
    return b;
}

// PNG: signature, then IHDR with bit depth 8 and colour type 6 (truecolour with alpha).
::testing::AssertionResult isRgbaPng (const EmbeddedBytes& b)
{
    static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    // 33 bytes are the 8 of the signature plus a whole IHDR chunk: 4 length, 4 type, 13 data and 4
    // checksum. This one test makes all the fixed offsets below readable.
    if (b.size < 33 || std::memcmp (b.data, signature, sizeof (signature)) != 0)
        return ::testing::AssertionFailure() << "no PNG signature";
    // The chunk type follows the 8 signature bytes and the 4-byte chunk length, hence offset 12.
    if (std::memcmp (b.data + 12, "IHDR", 4) != 0)
        return ::testing::AssertionFailure() << "first chunk is not IHDR";
    // IHDR data starts at 16 with 4 bytes each of width and height, which puts bit depth at 24 and
    // colour type at 25.
    if (b.data[24] != 8 || b.data[25] != 6)
        return ::testing::AssertionFailure() << "bit depth " << int (b.data[24]) << ", colour type "
                                             << int (b.data[25]) << " instead of 8-bit RGBA";
    return ::testing::AssertionSuccess();
}

// JPEG: walks the markers up to the first start-of-frame; it must be SOF2 (progressive) with three components.
::testing::AssertionResult isProgressiveThreeComponentJpeg (const EmbeddedBytes& b)
{
    if (b.size < 4 || b.data[0] != 0xff || b.data[1] != 0xd8)
        return ::testing::AssertionFailure() << "no JPEG start-of-image marker";
    // The first segment begins right after the two-byte start-of-image marker.
    int pos = 2;
    // Four bytes are needed for each step: two for the marker and two for the segment length.
    while (pos + 4 <= b.size)
    {
        if (b.data[pos] != 0xff)
            return ::testing::AssertionFailure() << "marker expected at byte " << pos;
        const int marker = b.data[pos + 1];
        // Big-endian, and it counts its own two bytes but not the marker.
        const int length = (b.data[pos + 2] << 8) | b.data[pos + 3];
        // 0xc4, 0xc8 and 0xcc lie within the range of frame markers but do not start a frame: they
        // are Huffman tables, a reserved code and arithmetic coding conditions.
        const bool isFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (isFrame)
        {
            if (marker != 0xc2)
                return ::testing::AssertionFailure() << "frame marker 0x" << std::hex << marker << " is not progressive";
            // The component count is at offset 9, after marker (2), length (2), precision (1),
            // height (2) and width (2), so ten bytes must be present.
            if (pos + 10 > b.size)
                return ::testing::AssertionFailure() << "truncated frame header";
            const int components = b.data[pos + 9];
            if (components != 3)
                return ::testing::AssertionFailure() << components << " components instead of 3";
            return ::testing::AssertionSuccess();
        }
        // With a length of 16, a segment at byte 2 is followed by the next marker at byte 20. The
        // step is at least 2, so the loop ends even on odd data.
        pos += 2 + length;
    }
    return ::testing::AssertionFailure() << "no frame header";
}

class EmbeddedPicture : public ::testing::TestWithParam<PictureCase>
{
};

// The lookup uses ASSERT because the header checks and the decoder read through the pointer; the
// later EXPECTs let one run report every mismatch of a picture.
TEST_P (EmbeddedPicture, DecodesAsItsKindWithExactSize)
{
    const auto& c = GetParam();
    const auto bytes = lookUp (c.name);
    ASSERT_NE (bytes.data, nullptr) << c.name << " is not embedded";
    ASSERT_GT (bytes.size, 0);

    // false makes the stream read the embedded bytes in place instead of copying them. Only one
    // canUnderstand call runs per case, so the stream needs no rewinding.
    juce::MemoryInputStream stream (bytes.data, (size_t) bytes.size, false);
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    if (c.kind == PictureKind::layer)
    {
        EXPECT_TRUE (isRgbaPng (bytes));
        EXPECT_TRUE (png.canUnderstand (stream));
    }
    else
    {
        EXPECT_TRUE (isProgressiveThreeComponentJpeg (bytes));
        EXPECT_TRUE (jpeg.canUnderstand (stream));
    }

    // loadFrom chooses the decoder from the bytes themselves, not from the file name or the kind
    // in the table.
    const auto image = juce::ImageFileFormat::loadFrom (bytes.data, (size_t) bytes.size);
    ASSERT_TRUE (image.isValid()) << "the framework cannot decode " << c.name;
    EXPECT_EQ (image.getWidth(), c.width);
    EXPECT_EQ (image.getHeight(), c.height);
    EXPECT_EQ (image.getFormat(), c.kind == PictureKind::layer ? juce::Image::ARGB : juce::Image::RGB);
}

INSTANTIATE_TEST_SUITE_P (AllPictures, EmbeddedPicture, ::testing::ValuesIn (pictureCases),
                          [] (const ::testing::TestParamInfo<PictureCase>& testInfo)
                          {
                              std::string s;
                              for (const char* p = testInfo.param.name; *p != 0; ++p)
                                  if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))
                                      s += *p;
                              return s;
                          });

// The fog and glow layers are blended over the photo inside their own rectangles: an opaque pixel on an edge that
// lies over the photo would show the rectangle as a seam. The fog floats inside the photo (every edge is inside);
// the glow rectangle sits in the photo's lower left corner, so only its top and right edges are inside.
struct LayerEdgeCase
{
    const char* name;
    bool left, right, top, bottom; // edges that lie over the photo
};

std::ostream& operator<< (std::ostream& os, const LayerEdgeCase& c) { return os << c.name; }

// Returns the highest alpha, 0 to 1, on the one-pixel border lines whose flags are set. A corner
// shared by two chosen edges is read twice, which does not change a maximum; with no flag set the
// result is 0.
float edgeAlphaMax (const juce::Image& image, bool left, bool right, bool top, bool bottom)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    float worst = 0.0f;
    auto take = [&] (int x, int y) { worst = juce::jmax (worst, pixels.getPixelColour (x, y).getFloatAlpha()); };
    for (int x = 0; x < image.getWidth(); ++x)
    {
        if (top)
            take (x, 0);
        if (bottom)
            take (x, image.getHeight() - 1);
    }
    for (int y = 0; y < image.getHeight(); ++y)
    {
        if (left)
            take (0, y);
        if (right)
            take (image.getWidth() - 1, y);
    }
    return worst;
}

// Average alpha over all pixels, 0 to 1. The image must not be empty, since its pixel count is the
// divisor; the caller asserts validity first.
float meanAlpha (const juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    // Summed in double, because a 600 x 224 layer adds 134400 small values and a float total would
    // gather rounding error.
    double sum = 0.0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            sum += pixels.getPixelColour (x, y).getFloatAlpha();
    return (float) (sum / ((double) image.getWidth() * image.getHeight()));
}

class LayerEdges : public ::testing::TestWithParam<LayerEdgeCase>
{
};

TEST_P (LayerEdges, FadeOutWhereTheyLieOverThePhoto)
{
    const auto& c = GetParam();
    const auto bytes = lookUp (c.name);
    ASSERT_NE (bytes.data, nullptr) << c.name << " is not embedded";
    const auto image = juce::ImageFileFormat::loadFrom (bytes.data, (size_t) bytes.size);
    ASSERT_TRUE (image.isValid());

    // With 8-bit alpha the limit lets 5 pass (5/255 is about 0.0196) and stops 6 (about 0.0235).
    EXPECT_LE (edgeAlphaMax (image, c.left, c.right, c.top, c.bottom), 0.02f);
    // A fully transparent layer would pass the edge check, so the mean must show some content: for
    // 198 x 102 pixels, 0.01 equals about 202 opaque ones. The upper limit catches a layer that
    // would cover the photo.
    const float mean = meanAlpha (image);
    EXPECT_GT (mean, 0.01f) << "layer is empty";
    EXPECT_LT (mean, 0.5f) << "layer is not mostly transparent";
}

INSTANTIATE_TEST_SUITE_P (AllLayers, LayerEdges,
                          ::testing::Values (LayerEdgeCase { "cafe-restroom-fog@1x.png", true, true, true, true },
                                             LayerEdgeCase { "cafe-restroom-fog@2x.png", true, true, true, true },
                                             LayerEdgeCase { "guest-bathtub-fog@1x.png", true, true, true, true },
                                             LayerEdgeCase { "guest-bathtub-fog@2x.png", true, true, true, true },
                                             LayerEdgeCase { "hotel-bathroom-fog@1x.png", true, true, true, true },
                                             LayerEdgeCase { "hotel-bathroom-fog@2x.png", true, true, true, true },
                                             LayerEdgeCase { "cafe-restroom-glow@1x.png", false, true, true, false },
                                             LayerEdgeCase { "cafe-restroom-glow@2x.png", false, true, true, false },
                                             LayerEdgeCase { "guest-bathtub-glow@1x.png", false, true, true, false },
                                             LayerEdgeCase { "guest-bathtub-glow@2x.png", false, true, true, false },
                                             LayerEdgeCase { "hotel-bathroom-glow@1x.png", false, true, true, false },
                                             LayerEdgeCase { "hotel-bathroom-glow@2x.png", false, true, true, false }),
                          [] (const ::testing::TestParamInfo<LayerEdgeCase>& testInfo)
                          {
                              // The same filter as for the pictures, as these names come from the
                              // same kind of file name.
                              std::string s;
                              for (const char* p = testInfo.param.name; *p != 0; ++p)
                                  if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))
                                      s += *p;
                              return s;
                          });

// The file to look up, and the family and style the loaded typeface must report; the style also
// names the test.
struct TypefaceCase
{
    const char* name;
    const char* family;
    const char* style;
};

std::ostream& operator<< (std::ostream& os, const TypefaceCase& c) { return os << c.name; }

class EmbeddedTypeface : public ::testing::TestWithParam<TypefaceCase>
{
};

TEST_P (EmbeddedTypeface, LoadsFromMemoryWithItsFamilyAndStyle)
{
    const auto& c = GetParam();
    const auto bytes = lookUp (c.name);
    ASSERT_NE (bytes.data, nullptr) << c.name << " is not embedded";

    // Loads from the embedded bytes, so the result does not depend on which fonts the machine has
    // installed.
    const auto typeface = juce::Typeface::createSystemTypefaceFor (bytes.data, (size_t) bytes.size);
    ASSERT_NE (typeface, nullptr) << c.name << " does not load as a typeface";
    EXPECT_EQ (typeface->getName(), juce::String (c.family));
    EXPECT_EQ (typeface->getStyle(), juce::String (c.style));

    // A typeface that loaded but has no outlines would draw nothing.
    juce::Path glyph;
    juce::Font font (typeface);
    // The size sets the scale for the width check below: the nine letters together must be wider
    // than one font height.
    font.setHeight (40.0f);
    juce::GlyphArrangement arrangement;
    arrangement.addLineOfText (font, "Quillfern", 0.0f, 0.0f);
    arrangement.createPath (glyph);
    EXPECT_FALSE (glyph.isEmpty());
    EXPECT_GT (glyph.getBounds().getWidth(), 40.0f);
}

// The style is used as the test name unfiltered, so a new row needs a style that is unique and has
// no spaces.
INSTANTIATE_TEST_SUITE_P (BothWeights, EmbeddedTypeface,
                          ::testing::Values (TypefaceCase { "DMSans-Regular.ttf", "DM Sans", "Regular" },
                                             TypefaceCase { "DMSans-Bold.ttf", "DM Sans", "Bold" }),
                          [] (const ::testing::TestParamInfo<TypefaceCase>& testInfo)
                          { return std::string (testInfo.param.style); });
} // namespace
