#include "editor/LogoView.h"
#include "editor/RoomArtwork.h"
#include "tests/support/ViewPainting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

// The fog and glow layers answer the music: between silence (frame 0) and full level (frame 16) each must change
// its part of the room's picture clearly, as drawn by the views that show them, and must still melt into the photo
// at every edge that lies over it.
namespace
{
using motion::SpriteView;

// One frame of a view as its parent paints it at a physical pixel scale: one pixel per physical pixel.
juce::Image paintFrame(SpriteView& view, int frame, float scale)
{
    view.frame = frame;
    return tilvane::test::paintAt(view, scale);
}

// Largest channel difference between two same-sized images along the given edges (one pixel deep).
int edgeChange(const juce::Image& a, const juce::Image& b, bool left, bool right, bool top, bool bottom)
{
    int worst = 0;
    const auto take = [&](int x, int y)
    {
        const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
        worst = std::max({ worst, std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                           std::abs(p.getBlue() - q.getBlue()) });
    };
    const int w = a.getWidth(), h = a.getHeight();
    for (int x = 0; x < w; ++x)
    {
        if (top)
            take(x, 0);
        if (bottom)
            take(x, h - 1);
    }
    for (int y = 0; y < h; ++y)
    {
        if (left)
            take(0, y);
        if (right)
            take(w - 1, y);
    }
    return worst;
}

struct LayerCase
{
    const char* stem;
    int layer; // 0 fog, 1 glow
    float scale;
};

std::ostream& operator<<(std::ostream& os, const LayerCase& c)
{
    return os << c.stem << (c.layer == 0 ? " fog" : " glow") << " at " << c.scale << "x";
}

// Mean brightness (Rec. 709 luma, 0..255) that a layer at full level must add to its region: a change the eye
// cannot miss. A faint veil that adds a dozen levels is lost in the picture.
constexpr float minimumBrightening = 28.0f;
// The layers fade out where they meet the photo: a frame's edge pixels stay within this of the bare photo.
constexpr int edgeTolerance = 6;

class RoomLayerVisibility : public ::testing::TestWithParam<LayerCase>
{
};

TEST_P(RoomLayerVisibility, fullLevelBrightensItsRegionClearlyAndStaysTransparentAtItsEdges)
{
    const auto& c = GetParam();
    RoomArtworkSet set(juce::StringArray { c.stem });
    ASSERT_TRUE(set.artworks[0].hasPhoto);
    const auto& layer = c.layer == 0 ? set.artworks[0].fog : set.artworks[0].glow;
    ASSERT_TRUE(layer.at1x.isValid() && layer.at2x.isValid());

    SpriteView view(&set, c.layer);
    view.setBounds(layer.bounds.getSmallestIntegerContainer());
    const auto silent = paintFrame(view, 0, c.scale);
    const auto loud = paintFrame(view, SpriteView::numFrames - 1, c.scale);
    ASSERT_EQ(silent.getBounds(), loud.getBounds());

    const float before = 255.0f * averageLuminance(silent, silent.getBounds());
    const float after = 255.0f * averageLuminance(loud, loud.getBounds());
    EXPECT_GE(after - before, minimumBrightening) << "mean brightness " << before << " -> " << after;

    // The fog floats inside the photo; the glow sits in its lower left corner, where only the top and right edges
    // lie over the picture.
    const bool fog = c.layer == 0;
    EXPECT_LE(edgeChange(silent, loud, fog, true, true, fog), edgeTolerance);
}

INSTANTIATE_TEST_SUITE_P(EveryRoom, RoomLayerVisibility,
                         ::testing::Values(LayerCase { "hotel-bathroom", 0, 1.0f }, LayerCase { "hotel-bathroom", 1, 1.0f },
                                           LayerCase { "cafe-restroom", 0, 1.0f }, LayerCase { "cafe-restroom", 1, 1.0f },
                                           LayerCase { "guest-bathtub", 0, 1.0f }, LayerCase { "guest-bathtub", 1, 1.0f },
                                           LayerCase { "hotel-bathroom", 0, 2.0f }, LayerCase { "cafe-restroom", 1, 2.0f },
                                           LayerCase { "guest-bathtub", 0, 2.0f }, LayerCase { "guest-bathtub", 1, 2.0f }),
                         [](const ::testing::TestParamInfo<LayerCase>& testInfo)
                         {
                             std::string s;
                             for (const char* p = testInfo.param.stem; *p != 0; ++p)
                                 if (*p != '-')
                                     s += *p;
                             s += testInfo.param.layer == 0 ? "Fog" : "Glow";
                             s += testInfo.param.scale > 1.5f ? "At2x" : "At1x";
                             return s;
                         });
} // namespace
