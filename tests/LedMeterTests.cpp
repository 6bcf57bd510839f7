/*
 * Checks the level meter from its input peaks to its pixels. A call to setLevels turns two peaks
 * and a time step into a decibel level per channel: a rise is taken at once, a fall is limited to
 * 26 dB per second. From these levels follow the number of lit dots, the read-out text and the
 * areas to repaint, and paint draws them. A meter keeps its levels between calls, so the tests
 * either build a new one or rely on the order of their calls.
 */
#include "editor/LedMeter.h"

#include "editor/Palettes.h"
#include "support/RecordingGraphicsContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

namespace
{
using zephel::LedMeter;

// Records the partial repaints that setLevels asks for.
class ProbeMeter : public LedMeter
{
public:
    // The base is built before faces, so at this point it is given no more than an address. The
    // size of 120 by 56 is the one on which the expected rectangles and pixels rest.
    ProbeMeter() : LedMeter(&faces, "IN") { setBounds(24, 544, 120, 56); }

    std::vector<juce::Rectangle<int>> repainted;

protected:
    // Stores the request in place of a real repaint, in the order of the calls.
    void repaintArea(juce::Rectangle<int> area) override { repainted.push_back(area); }

private:
    zephel::Typefaces faces;
};

// Brings a meter to exactly `db` on both channels: full scale, then a fall of -db.
void setLevelByFalling(LedMeter& meter, float db)
{
    // With a step of 0 the rise to 0 dB is still complete, since a rise does not depend on time.
    // The second call then lasts just long enough: for -48.5 dB it is 48.5 / 26, about 1.87
    // seconds. This works for levels from 0 dB down to the floor of -100 dB.
    meter.setLevels(1.0f, 1.0f, 0.0);
    meter.setLevels(0.0f, 0.0f, static_cast<double>(-db) / 26.0);
}

struct PeakCase
{
    float peak;
    float expectedDb;
    int expectedDots;
    const char* expectedText;
};

// Lets the test framework name the case by its peak when a check fails. It must stand in the
// namespace of PeakCase to be found.
std::ostream& operator<<(std::ostream& os, const PeakCase& c) { return os << "peak " << c.peak; }

class LedMeterPeaks : public ::testing::TestWithParam<PeakCase>
{
};

TEST_P(LedMeterPeaks, peakSetsLevelDotsAndReadOut)
{
    const auto& c = GetParam();
    ProbeMeter meter;
    // A new meter starts at silence, so any peak above the floor is a rise and the step of 1/30
    // second has no effect.
    meter.setLevels(c.peak, c.peak, 1.0 / 30.0);
    EXPECT_NEAR(meter.getLevelDb(0), c.expectedDb, 1.0e-4);
    EXPECT_NEAR(meter.getLevelDb(1), c.expectedDb, 1.0e-4);
    EXPECT_NEAR(meter.getDisplayDb(), c.expectedDb, 1.0e-4);
    EXPECT_EQ(LedMeter::dotCount(meter.getLevelDb(0)), c.expectedDots);
    EXPECT_EQ(meter.levelText(), juce::String(c.expectedText));
}

// The level is 20 * log10(peak) with a floor of -100 dB, which also takes in zero, negative peaks
// and 1e-7 (-140 dB). Above full scale the dots stop at 16 while the text goes on to 6.0 DB. At
// -48 dB no dot is lit, but the number is still shown.
INSTANTIATE_TEST_SUITE_P(Table, LedMeterPeaks,
                         ::testing::Values(PeakCase { 0.0f, -100.0f, 0, "-INF DB" },
                                           PeakCase { -0.5f, -100.0f, 0, "-INF DB" },
                                           PeakCase { 1.0e-7f, -100.0f, 0, "-INF DB" },
                                           PeakCase { 1.0f, 0.0f, 16, "0.0 DB" },
                                           PeakCase { 2.0f, 6.0206f, 16, "6.0 DB" },
                                           PeakCase { 0.1f, -20.0f, 9, "-20.0 DB" },
                                           PeakCase { 0.5f, -6.0206f, 14, "-6.0 DB" },
                                           PeakCase { 0.0039811f, -48.0f, 0, "-48.0 DB" }));

TEST(LedMeter, dotCountSpansMinus48To0AndRoundsHalvesToEven)
{
    struct Case
    {
        float db;
        int dots;
    };
    // The count is (db + 48) / 3, rounded and held between 0 and 16. Halves go to the even
    // neighbour: -43.5 gives 1.5 and so 2, and -40.5 gives 2.5 and also 2.
    const Case cases[] {
        { -100.0f, 0 }, { -48.0f, 0 }, { -46.5f, 0 }, { -46.4f, 1 }, { -43.5f, 2 }, { -40.5f, 2 }, { -37.5f, 4 },
        { -3.0f, 15 },  { -1.5f, 16 }, { -1.6f, 15 }, { 0.0f, 16 },  { 6.0f, 16 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LedMeter::dotCount(c.db), c.dots) << c.db << " dB";
}

TEST(LedMeter, readOutRoundsToOneDecimalAndShowsInfinityAtOrBelowMinus48Point5)
{
    struct Case
    {
        float db;
        const char* text;
    };
    // The limit applies to the level, not to the rounded text: -48.45 is shown as -48.5 DB, while
    // a level of exactly -48.5 is already shown as infinity.
    const Case cases[] {
        { -48.5f, "-INF DB" }, { -48.6f, "-INF DB" }, { -48.45f, "-48.5 DB" }, { -48.46f, "-48.5 DB" },
        { -48.44f, "-48.4 DB" }, { -12.34f, "-12.3 DB" }, { -12.36f, "-12.4 DB" },
    };
    for (const auto& c : cases)
    {
        ProbeMeter meter;
        setLevelByFalling(meter, c.db);
        EXPECT_NEAR(meter.getDisplayDb(), c.db, 1.0e-5);
        EXPECT_EQ(meter.levelText(), juce::String(c.text)) << c.db << " dB";
    }
}

TEST(LedMeter, readOutFollowsTheLouderChannel)
{
    ProbeMeter meter;
    meter.setLevels(0.1f, 0.5f, 0.0);
    EXPECT_EQ(meter.levelText(), juce::String("-6.0 DB"));
    // The left channel rises at once to -6.02 dB. The right one has a lower peak now, but a step
    // of 0 allows no fall, so both end level.
    meter.setLevels(0.5f, 0.1f, 0.0);
    EXPECT_EQ(meter.levelText(), juce::String("-6.0 DB"));
    EXPECT_NEAR(meter.getLevelDb(0), -6.0206f, 1.0e-3);
    EXPECT_NEAR(meter.getLevelDb(1), -6.0206f, 1.0e-3); // right falls with dt 0: frozen at its old level
}

// One tick of 1/30 second lowers the level by 26 / 30 = 0.8667 dB. After 2 ticks it is -1.73 dB,
// which gives 15.4 and so 15 dots; after 56 ticks it is -48.53 dB, past the limit for the infinity
// text.
TEST(LedMeter, fallsAt26DbPerSecondAfterFullScale)
{
    ProbeMeter meter;
    meter.setLevels(1.0f, 1.0f, 1.0 / 30.0);

    struct Tick
    {
        int tick;
        int dots;
        const char* text;
    };
    const Tick expected[] { { 1, 16, "-0.9 DB" }, { 2, 15, "-1.7 DB" }, { 55, 0, "-47.7 DB" }, { 56, 0, "-INF DB" } };

    int tick = 0;
    for (const auto& e : expected)
    {
        // Ticks add up from one row to the next on the same meter, so the rows must be in rising
        // order.
        while (tick < e.tick)
        {
            meter.setLevels(0.0f, 0.0f, 1.0 / 30.0);
            ++tick;
        }
        EXPECT_NEAR(meter.getLevelDb(0), -0.866667f * static_cast<float>(tick), 1.0e-3) << "tick " << tick;
        EXPECT_EQ(LedMeter::dotCount(meter.getLevelDb(0)), e.dots) << "tick " << tick;
        EXPECT_EQ(meter.levelText(), juce::String(e.text)) << "tick " << tick;
    }

    // The fall continues to the floor and stays there.
    for (int i = 0; i < 200; ++i)
        meter.setLevels(0.0f, 0.0f, 1.0 / 30.0);
    EXPECT_FLOAT_EQ(meter.getLevelDb(0), -100.0f);
}

TEST(LedMeter, fallStopsAtTheCurrentPeakAndScalesWithDt)
{
    struct Case
    {
        float secondPeak;
        double dt;
        float expectedDb;
    };
    // The new level is the higher of the peak and old level - 26 * dt. After one second the fall
    // alone would give -26 dB, so a peak of -20 dB stops it there.
    const Case cases[] {
        { 0.1f, 1.0 / 30.0, -0.866667f }, // the fall, not the peak, decides
        { 0.1f, 1.0, -20.0f },           // a long fall ends at the new peak
        { 0.0f, 0.0, 0.0f },             // dt 0 freezes
        { 0.0f, 0.25, -6.5f },           // the longest step the refresh loop allows
    };
    for (const auto& c : cases)
    {
        ProbeMeter meter;
        meter.setLevels(1.0f, 1.0f, 0.0);
        meter.setLevels(c.secondPeak, c.secondPeak, c.dt);
        EXPECT_NEAR(meter.getLevelDb(0), c.expectedDb, 1.0e-3) << c.secondPeak << " " << c.dt;
    }

    // An unchanged peak must hold the level still for 90 ticks, without a dip between calls.
    ProbeMeter steady;
    for (int i = 0; i < 90; ++i)
        steady.setLevels(0.1f, 0.1f, 1.0 / 30.0);
    EXPECT_NEAR(steady.getLevelDb(0), -20.0f, 1.0e-4);
    EXPECT_EQ(steady.levelText(), juce::String("-20.0 DB"));
}

TEST(LedMeter, repaintsOnlyTheDotsThatChangeAndTheReadOutWhenItsTextChanges)
{
    // The read-out strip in the meter's own coordinates, repainted in full whenever its text
    // changes.
    const juce::Rectangle<int> readOut { 0, 41, 120, 13 };
    struct Case
    {
        const char* name;
        float fromLeft, fromRight, toLeft, toRight;
        double dt;
        std::vector<juce::Rectangle<int>> expected;
    };
    // Dot j starts at 11 + 6.6 * j and is 6 wide, and the area is rounded outwards to whole
    // pixels. When the left row drops from 16 to 9 dots, dots 9 to 15 change: from 70.4 to 116,
    // which gives x = 70 and a width of 46.
    const std::vector<Case> cases {
        { "silence to full scale", 0.0f, 0.0f, 1.0f, 1.0f, 0.0,
          { { 11, 20, 105, 6 }, { 11, 29, 105, 6 }, readOut } },
        // Left drops from 16 to 9 dots; the louder right channel keeps the read-out.
        { "left drops under a louder right", 1.0f, 1.0f, 0.1f, 1.0f, 1.0, { { 70, 20, 46, 6 } } },
        // 0 dB to -0.87 dB: the text changes, all sixteen dots stay lit.
        { "read-out only", 1.0f, 1.0f, 0.0f, 0.0f, 1.0 / 30.0, { readOut } },
        { "nothing changes", 0.1f, 0.1f, 0.1f, 0.1f, 1.0 / 30.0, {} },
        // Right goes from 0 to 1 dot (-46 dB): one dot area, plus the text.
        { "one dot", 0.0f, 0.0f, 0.0f, 0.005f, 0.0, { { 11, 29, 6, 6 }, readOut } },
    };
    for (const auto& c : cases)
    {
        ProbeMeter meter;
        meter.setLevels(c.fromLeft, c.fromRight, 0.0);
        // Drops the requests made while reaching the starting levels, so that just the second call
        // is judged.
        meter.repainted.clear();
        meter.setLevels(c.toLeft, c.toRight, c.dt);
        // Compares whole lists, so the order left row, right row, read-out matters, and an extra
        // request fails as well.
        EXPECT_EQ(meter.repainted, c.expected) << c.name;
    }
}

juce::Colour pixelAt(const juce::Image& image, float x, int y)
{
    // Rounds down to the pixel that contains x; for dot 1, 20.6 becomes 20.
    return image.getPixelAt(static_cast<int>(std::floor(x)), y);
}

TEST(LedMeter, paintsLitDotsUnlitDotsAndTheAccentDot)
{
    ProbeMeter meter;
    meter.setLevels(1.0f, 0.1f, 0.0); // left 16 dots, right 9
    juce::Image image(juce::Image::ARGB, 120, 56, true);
    {
        // The inner block ends the drawing context before the pixels are read.
        juce::Graphics g(image);
        meter.paint(g);
    }
    const auto& colours = zephel::palette();
    // An unlit dot is the text colour at 22 % over black, worked out here as one opaque colour.
    const juce::Colour unlit = colours.black.overlaidWith(colours.text.withAlpha(0.22f));

    for (int j = 0; j < LedMeter::numDots; ++j)
    {
        // The middle of dot j: its left edge at 11 + 6.6 * j plus half its width of 6. Rows 22 and
        // 31 lie inside the dot rows that start at 20 and 29.
        const float x = 14.0f + 6.6f * static_cast<float>(j);
        // Dot 15 alone uses the accent colour. It is lit on the left, where all 16 dots are on.
        const auto expectedLeft = j == 15 ? colours.accent : colours.text;
        const auto expectedRight = j < 9 ? colours.text : unlit;
        const auto left = pixelAt(image, x, 22);
        const auto right = pixelAt(image, x, 31);
        EXPECT_EQ(left.getARGB(), expectedLeft.getARGB()) << "left dot " << j;
        // Allows a difference of 1, as blending the translucent colour may round differently from
        // the sum above.
        EXPECT_NEAR(right.getRed(), expectedRight.getRed(), 1) << "right dot " << j;
        EXPECT_NEAR(right.getGreen(), expectedRight.getGreen(), 1) << "right dot " << j;
    }
    // Between the rows and between two dots: the opaque black ground.
    EXPECT_EQ(image.getPixelAt(60, 27).getARGB(), colours.black.getARGB());
    // Dot 0 ends at 17 and dot 1 starts at 17.6, so this pixel belongs to neither.
    EXPECT_EQ(image.getPixelAt(17, 22).getARGB(), colours.black.getARGB());
}

// A recording context whose clip is a given rectangle, so that the row skipping shows in the fill count.
class ClippedRecording : public tilvane::test::RecordingGraphicsContext
{
public:
    explicit ClippedRecording(juce::Rectangle<int> c) : clip(c) {}
    juce::Rectangle<int> getClipBounds() const override { return clip; }

private:
    juce::Rectangle<int> clip;
};

TEST(LedMeter, paintSkipsRowsOutsideTheClip)
{
    struct Case
    {
        juce::Rectangle<int> clip;
        size_t dotFills;
    };
    // Rows are kept or skipped whole: a clip around one dot still fills 16. The test has a small
    // margin, so a clip that merely borders a row draws it too. The gap from 26 to 29 touches both
    // rows and gives 32, while a clip ending at 19 gives none.
    const Case cases[] {
        { { 0, 0, 120, 56 }, 32 }, { { 0, 41, 120, 13 }, 0 }, { { 0, 0, 120, 19 }, 0 },
        { { 0, 0, 120, 20 }, 16 }, { { 0, 20, 120, 6 }, 16 }, { { 11, 29, 6, 6 }, 16 },
        { { 0, 26, 120, 3 }, 32 }, { { 0, 36, 120, 5 }, 0 },
    };
    // The meter is silent, yet the counts hold, because unlit dots are filled as well.
    ProbeMeter meter;
    for (const auto& c : cases)
    {
        ClippedRecording context(c.clip);
        {
            juce::Graphics g(context);
            meter.paint(g);
        }
        // Reading front() needs at least one entry, so an empty list ends the test here.
        ASSERT_FALSE(context.fills.empty());
        EXPECT_EQ(context.fills.front().getARGB(), zephel::palette().black.getARGB());
        // The first fill is the black ground, which is not a dot and is taken off.
        EXPECT_EQ(context.fills.size() - 1, c.dotFills) << c.clip.toString();
    }
}

TEST(LedMeter, drawListHoldsCaptionReadOutAndRowLabels)
{
    // Loaded before the meter and kept alive longer, since the meter uses its address and the
    // fonts are compared with these very typefaces.
    const zephel::Typefaces faces = zephel::loadEmbeddedTypefaces();
    LedMeter meter(&faces, "OUT");
    meter.setBounds(212, 544, 120, 56);
    // The left channel is the louder one, so the read-out must show its -6.0 dB.
    meter.setLevels(0.5f, 0.25f, 0.0);
    const auto list = meter.drawMeter();
    const auto& colours = zephel::palette();

    struct Expected
    {
        const char* text;
        juce::Rectangle<float> area;
        // Flags of juce::Justification: 0x24 is centred both ways (4 + 32), 0x21 is left and
        // vertically centred (1 + 32).
        int justification;
        juce::Colour colour;
        float height;
        float kerning;
        bool bold;
    };
    const Expected expected[] {
        { "OUT", { 0, 2, 120, 14 }, 0x24, colours.text, 11.0f, 0.16f, true },
        { "-6.0 DB", { 0, 41, 120, 13 }, 0x24, colours.textDim, 10.0f, 0.1f, false },
        { "L", { 0, 18, 8, 10 }, 0x21, colours.textDim, 7.5f, 0.0f, true },
        { "R", { 0, 27, 8, 10 }, 0x21, colours.textDim, 7.5f, 0.0f, true },
    };
    // Both lists are walked with one index below, so their sizes must agree first.
    ASSERT_EQ(list.texts.size(), std::size(expected));
    for (size_t i = 0; i < list.texts.size(); ++i)
    {
        const auto& item = list.texts[i];
        const auto& e = expected[i];
        EXPECT_EQ(item.text, juce::String(e.text));
        EXPECT_EQ(item.area, e.area) << e.text;
        EXPECT_EQ(item.justification.getFlags(), e.justification) << e.text;
        EXPECT_EQ(item.colour.getARGB(), e.colour.getARGB()) << e.text;
        EXPECT_FALSE(item.halo) << e.text;
        EXPECT_FLOAT_EQ(item.font.getHeight(), e.height) << e.text;
        EXPECT_FLOAT_EQ(item.font.getExtraKerningFactor(), e.kerning) << e.text;
        EXPECT_EQ(item.font.getTypefacePtr(), e.bold ? faces.bold : faces.regular) << e.text;
    }
}

TEST(LedMeter, ignoresTheMouseAndIsOpaque)
{
    ProbeMeter meter;
    // Both start as true, so the checks fail unless the call really sets them to false.
    bool self = true, children = true;
    meter.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
    EXPECT_TRUE(meter.isOpaque());
    // Before the first setLevels the meter already reads as silent.
    EXPECT_EQ(meter.levelText(), juce::String("-INF DB"));
}
} // namespace
