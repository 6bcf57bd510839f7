/*
 * Checks the drawing, text layout and mouse handling of the editor's JUCE keys and its preset
 * field. Painting goes into a ShapeRecordingContext, which keeps shapes and glyphs in drawing
 * order, so the tests pick a shape by its place in that order and compare its bounds and colour
 * with values worked out by hand. The drawing functions are tested first, then whole components.
 * The component fixtures derive from KitKeyTest, whose typefaces have to be loaded before a key is
 * built or a text is measured. Mouse input is built as MouseEvents and handed straight to a
 * component's handlers, so no real pointer is needed.
 */
#include "../editor/KitKey.h"
#include "../editor/KitKeyRendering.h"
#include "../editor/Palettes.h"
#include "../editor/PresetField.h"
#include "../editor/TopBarKeys.h"
#include "support/ShapeRecordingContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
using tilvane::test::ShapeRecordingContext;
using Shape = ShapeRecordingContext::Shape;

// Its brightness lies between 0.60 and 0.62, so text on a lit key in this colour is white. The
// tests that use it check that range first where the threshold matters.
const juce::Colour editorAccent(0xffff5fa8u);
// Just above the 0.62 brightness threshold, and just below it.
const juce::Colour brightAccent(0xffff6fb8u);
const juce::Colour nearlyBrightAccent(0xffff66a8u);

class KitKeyTest : public ::testing::Test
{
protected:
    // GoogleTest runs this once before the first test of a suite, so the embedded fonts are parsed
    // once per suite and not once per test. The derived fixtures are suites of their own and
    // repeat the load; they share the one static pointer in turn.
    static void SetUpTestSuite() { faces = new zephel::Typefaces(zephel::loadEmbeddedTypefaces()); }
    static void TearDownTestSuite()
    {
        // Runs after the suite's last test. By then each test's fixture, and with it any key that
        // was given this pointer, has been destroyed.
        delete faces;
        faces = nullptr;
    }

    // Owned by the suite through SetUpTestSuite and TearDownTestSuite. Keys receive the bare
    // pointer, so a key must not outlive the suite.
    static zephel::Typefaces* faces;
};

zephel::Typefaces* KitKeyTest::faces = nullptr;

// Builds an event at a position in c's own coordinates. The same point also serves as the press
// position and the same time as the press time, the click count is 1 and the event is marked as
// not dragged. A sequence of calls therefore counts as a drag only by which handler receives it.
juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1,
                            false);
}

// The buttons keep their mouse handlers protected; the framework calls them through the component.
juce::Component& asComponent(juce::Component& c)
{
    // Access is checked against the static type, and the handlers are public in juce::Component.
    // The call is still virtual, so the button's own override runs.
    return c;
}

const juce::ModifierKeys leftButton(juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys rightButton(juce::ModifierKeys::rightButtonModifier);

// A right press with the small drags of a real hand before the release. The framework button goes down on a drag
// and clicks on the release, so none of it may reach the button: it keeps the state the pointer gave it (over).
void rightPressWithDrags(juce::Button& key, juce::Point<float> at)
{
    int stateChanges = 0;
    // The state is set before the callback is attached, otherwise this change would itself be
    // counted.
    key.setState(juce::Button::buttonOver);
    key.onStateChange = [&] { ++stateChanges; };
    asComponent(key).mouseDown(mouseEvent(key, at, rightButton));
    // Ends one unit away from the press in y, passing through one unit in x, so the pointer stays
    // well inside the key in the tests that call this.
    for (const auto step : { juce::Point<float>(1, 0), juce::Point<float>(1, 1), juce::Point<float>(0, 1) })
        asComponent(key).mouseDrag(mouseEvent(key, at + step, rightButton));
    asComponent(key).mouseUp(mouseEvent(key, at + juce::Point<float>(0, 1), rightButton));
    // The callback holds a reference to the local counter, so it has to go before this function
    // returns. The key lives on in the fixture.
    key.onStateChange = nullptr;
    EXPECT_EQ(stateChanges, 0);
    EXPECT_EQ(key.getState(), juce::Button::buttonOver);
}

// Paints the component and its children at once, without waiting for a repaint message. The true
// makes JUCE ignore the component's own alpha, so the recorded colours are those that the paint
// code chose.
void paintInto(juce::Component& c, ShapeRecordingContext& context)
{
    juce::Graphics g(context);
    c.paintEntireComponent(g, true);
}

// Needs a shape that was filled with a gradient: for a plain colour the gradient pointer is null.
// Check fill.isGradient() first, as the body test does.
juce::Colour gradientTop(const Shape& s)
{
    return s.fill.gradient->getColour(0);
}

// Takes the last stop and not stop 1, so it still returns the bottom colour if stops are added in
// between. The same precondition as for the top holds.
juce::Colour gradientBottom(const Shape& s)
{
    return s.fill.gradient->getColour(s.fill.gradient->getNumColours() - 1);
}

// Compares the packed 8-bit channels exactly, with no tolerance. An expected colour must therefore
// be rounded as the drawn one is: two alpha factors multiplied as floats can differ by one step
// from two multiplications in a row.
void expectColour(juce::Colour actual, juce::Colour expected, const char* what)
{
    EXPECT_EQ(actual.getARGB(), expected.getARGB())
        << what << ": got " << actual.toDisplayString(true) << ", wanted " << expected.toDisplayString(true);
}

// Compares position and size edge by edge, so a failure shows which of the four is off. The
// tolerance absorbs float error from scaling and is far smaller than a pixel.
void expectRect(juce::Rectangle<float> actual, juce::Rectangle<float> expected, const char* what, float tol = 1e-3f)
{
    EXPECT_NEAR(actual.getX(), expected.getX(), tol) << what;
    EXPECT_NEAR(actual.getY(), expected.getY(), tol) << what;
    EXPECT_NEAR(actual.getWidth(), expected.getWidth(), tol) << what;
    EXPECT_NEAR(actual.getHeight(), expected.getHeight(), tol) << what;
}

// Baselines (y) of the drawn glyphs, each with the fonts of its glyphs.
std::map<float, std::vector<ShapeRecordingContext::PlacedGlyph>> linesOf(const ShapeRecordingContext& context)
{
    // The key is the exact float y, which works because the glyphs of one line share a baseline.
    // The map is sorted, so begin() is the upper line and rbegin() the lower one.
    std::map<float, std::vector<ShapeRecordingContext::PlacedGlyph>> lines;
    for (const auto& glyph : context.placed)
        lines[glyph.position.y].push_back(glyph);
    return lines;
}

//==============================================================================
TEST(KitKeyColours, TextColourFollowsStateAndAccentBrightness)
{
    // These guard the table below: an accent on the wrong side of 0.62 would make its rows test
    // something other than they seem to.
    ASSERT_LT(editorAccent.getPerceivedBrightness(), 0.62f);
    ASSERT_GT(editorAccent.getPerceivedBrightness(), 0.6f);
    ASSERT_GT(brightAccent.getPerceivedBrightness(), 0.62f);
    ASSERT_LT(nearlyBrightAccent.getPerceivedBrightness(), 0.62f);
    ASSERT_GT(nearlyBrightAccent.getPerceivedBrightness(), 0.61f);

    // The disabled text colour, dark at 45 percent. The last two rows expect it for a lit and an
    // unlit key and for both accents, so disabled outranks the other inputs.
    const juce::Colour dimmed = juce::Colour(0xff24262cu).withAlpha(0.45f);
    const struct
    {
        bool on;
        // The three flags are over, down and disabled, in that order, as the named body cases
        // further down show.
        zephelkit::KeyState state;
        juce::Colour accent;
        juce::Colour expected;
    } cases[] {
        { true, { false, false, false }, editorAccent, juce::Colours::white },
        { true, { true, true, false }, editorAccent, juce::Colours::white },
        { true, { false, false, false }, nearlyBrightAccent, juce::Colours::white },
        { true, { false, false, false }, brightAccent, juce::Colour(0xff15171bu) },
        { false, { false, false, false }, brightAccent, juce::Colour(0xff24262cu) },
        { false, { true, false, false }, editorAccent, juce::Colour(0xff24262cu) },
        { true, { false, false, true }, editorAccent, dimmed },
        { false, { true, true, true }, brightAccent, dimmed },
    };
    for (const auto& c : cases)
        expectColour(zephelkit::keyTextColour(4, c.on, c.state, c.accent), c.expected, "text colour");
}

TEST(KitKeyColours, CornerIsThirtyPercentOfTheHeightUpToSeven)
{
    // The radius is min(0.3 x height, 7). At 23 it is 6.9, just under the cap; at 26 the product
    // would be 7.8 and the cap gives 7. The cap takes over at about 23.3. A height of zero gives a
    // radius of zero.
    const struct
    {
        float height, corner;
    } cases[] { { 10.0f, 3.0f }, { 20.0f, 6.0f }, { 23.0f, 6.9f }, { 26.0f, 7.0f }, { 42.0f, 7.0f }, { 0.0f, 0.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(zephelkit::cornerRadius(4, c.height), c.corner) << c.height;
}

//==============================================================================
struct SnapCase
{
    // Physical pixels per unit, as the recording context reports them to the drawing code.
    float scale;
    juce::Rectangle<float> in;
    // The rectangle expected back in the caller's variable: drawKeyBody takes the area by
    // reference and overwrites it with the body it drew.
    juce::Rectangle<float> snapped;
};

TEST(KitKeyBody, SnapsToPhysicalPixelsWithAQuarterPixelFloor)
{
    // Each of x, y, width and height is multiplied by the scale, rounded and divided again. At
    // scale 2, x 2.25 becomes 4.5, rounds to 5 and returns as 2.5, and height 9.74 becomes 19.48,
    // 19 and 9.5. Scales below 0.25 count as 0.25, so 0.1 and 0 give the same result as 0.25, and
    // a scale of zero never becomes a divisor. There, height 26 becomes 6.5, 7 and then 28.
    const SnapCase cases[] {
        { 1.5f, { 10.2f, 4.0f, 60.0f, 26.0f }, { 10.0f, 4.0f, 60.0f, 26.0f } },
        { 1.0f, { 10.5f, 3.5f, 60.4f, 25.5f }, { 11.0f, 4.0f, 60.0f, 26.0f } }, // halves away from zero
        { 2.0f, { 2.25f, 3.3f, 10.0f, 9.74f }, { 2.5f, 3.5f, 10.0f, 9.5f } },
        { 0.25f, { 10.2f, 4.0f, 61.0f, 26.0f }, { 12.0f, 4.0f, 60.0f, 28.0f } },
        { 0.1f, { 10.2f, 4.0f, 61.0f, 26.0f }, { 12.0f, 4.0f, 60.0f, 28.0f } },
        { 0.0f, { 10.2f, 4.0f, 61.0f, 26.0f }, { 12.0f, 4.0f, 60.0f, 28.0f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scale);
        ShapeRecordingContext context(c.scale);
        juce::Graphics g(context);
        // A copy, because the call writes the snapped rectangle back and the table entry is const.
        auto area = c.in;
        zephelkit::drawKeyBody(g, 4, area, false, {}, editorAccent);
        expectRect(area, c.snapped, "area after the call");

        // Off: shadow, face, highlight, outline.
        ASSERT_EQ(context.shapes.size(), 4u);
        // The shadow is measured from the snapped body, not from the input: it sticks out half a
        // unit left and right, starts one unit below the top and ends two below the bottom.
        const auto& r = c.snapped;
        expectRect(context.shapes[0].bounds, { r.getX() - 0.5f, r.getY() + 1.0f, r.getWidth() + 1.0f, r.getHeight() + 1.0f },
                   "shadow");
        expectRect(context.shapes[1].bounds, r, "face");
    }
}

TEST(KitKeyBody, CornerIsTakenBeforeSnappingAndTheHighlightSitsOnAWholeRow)
{
    ShapeRecordingContext context(1.0f);
    juce::Graphics g(context);
    juce::Rectangle<float> area(4.0f, 2.4f, 50.0f, 20.3f); // snaps to height 20, corner stays 6.09
    zephelkit::drawKeyBody(g, 4, area, false, {}, editorAccent);
    ASSERT_EQ(context.shapes.size(), 4u);
    // Third in the order shadow, face, highlight, outline of an unlit key.
    const auto& highlight = context.shapes[2];
    EXPECT_EQ(highlight.kind, ShapeRecordingContext::Kind::rectangle);
    // The highlight runs between the two corners. 0.3 x 20.3 is 6.09, while a corner taken from
    // the snapped height of 20 would be 6.0, and the tight tolerance tells the two apart.
    EXPECT_NEAR(highlight.bounds.getX(), 4.0f + 6.09f, 1e-4f);
    EXPECT_NEAR(highlight.bounds.getRight(), 54.0f - 6.09f, 1e-4f);
    EXPECT_FLOAT_EQ(highlight.bounds.getY(), 3.0f); // floor(2 + 1)
    expectColour(highlight.fill.colour, juce::Colours::white.withAlpha(0.95f), "highlight off");
}

struct BodyCase
{
    // Goes into SCOPED_TRACE, so that a failure inside the loop names its row.
    const char* name;
    bool on;
    zephelkit::KeyState state;
    // Final colours, with the dimming of a disabled key already worked in. The shadow and the glow
    // are not listed here; the loop derives them from opacity.
    juce::Colour top, bottom, outline, highlight;
    // 1 for an enabled key and 0.45 for a disabled one. It multiplies the alpha of each part of
    // the body.
    float opacity;
};

TEST(KitKeyBody, ColoursAndOpacityFollowTheState)
{
    const auto a = editorAccent;
    // Hovering lightens the face of an unlit key but leaves a lit one unchanged, so "on" and "on
    // over" expect the same colours. For the disabled highlight the two factors are multiplied
    // before the colour is made: 0.95 x 0.45 = 0.4275 unlit and 0.45 x 0.45 = 0.2025 lit.
    const BodyCase cases[] {
        { "off", false, {}, juce::Colour(0xfffbfbfcu), juce::Colour(0xffdfe2e7u), juce::Colour(0xffaeb2bbu),
          juce::Colours::white.withAlpha(0.95f), 1.0f },
        { "off over", false, { true, false, false }, juce::Colour(0xffffffffu), juce::Colour(0xffe9ebefu),
          juce::Colour(0xffaeb2bbu), juce::Colours::white.withAlpha(0.95f), 1.0f },
        { "on", true, {}, a.brighter(0.15f), a.darker(0.12f), a.darker(0.3f), juce::Colours::white.withAlpha(0.45f),
          1.0f },
        { "on over", true, { true, false, false }, a.brighter(0.15f), a.darker(0.12f), a.darker(0.3f),
          juce::Colours::white.withAlpha(0.45f), 1.0f },
        { "off disabled", false, { false, false, true }, juce::Colour(0xfffbfbfcu).withMultipliedAlpha(0.45f),
          juce::Colour(0xffdfe2e7u).withMultipliedAlpha(0.45f), juce::Colour(0xffaeb2bbu).withMultipliedAlpha(0.45f),
          juce::Colours::white.withAlpha(0.95f * 0.45f), 0.45f },
        { "on disabled", true, { false, false, true }, a.brighter(0.15f).withMultipliedAlpha(0.45f),
          a.darker(0.12f).withMultipliedAlpha(0.45f), a.darker(0.3f).withMultipliedAlpha(0.45f),
          juce::Colours::white.withAlpha(0.45f * 0.45f), 0.45f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShapeRecordingContext context(1.0f);
        juce::Graphics g(context);
        juce::Rectangle<float> area(10.0f, 10.0f, 60.0f, 26.0f);
        zephelkit::drawKeyBody(g, 4, area, c.on, c.state, a);

        ASSERT_EQ(context.shapes.size(), c.on ? 5u : 4u);
        // Walks the shapes in drawing order: shadow, glow if the key is on, face, highlight,
        // outline. An index that advances keeps the later checks right whether or not the glow is
        // there.
        size_t i = 0;
        expectColour(context.shapes[i++].fill.colour, juce::Colours::black.withAlpha(0.35f * c.opacity), "shadow");
        if (c.on)
        {
            const auto& glow = context.shapes[i++];
            expectColour(glow.fill.colour, a.withAlpha(0.3f * c.opacity), "glow");
            // The glow reaches 2.5 units beyond the body on each side: 10 - 2.5 = 7.5, 60 + 5 = 65
            // and 26 + 5 = 31.
            expectRect(glow.bounds, { 7.5f, 7.5f, 65.0f, 31.0f }, "glow");
        }
        const auto& face = context.shapes[i++];
        // An assertion that ends the test, because the next checks dereference the gradient.
        ASSERT_TRUE(face.fill.isGradient());
        EXPECT_FALSE(face.fill.gradient->isRadial);
        // The gradient runs straight down over the exact height of the body, from y 10 to 10 + 26
        // = 36.
        EXPECT_EQ(face.fill.gradient->point1, juce::Point<float>(10.0f, 10.0f));
        EXPECT_EQ(face.fill.gradient->point2, juce::Point<float>(10.0f, 36.0f));
        expectColour(gradientTop(face), c.top, "face top");
        expectColour(gradientBottom(face), c.bottom, "face bottom");
        expectColour(context.shapes[i++].fill.colour, c.highlight, "highlight");
        const auto& outline = context.shapes[i++];
        expectColour(outline.fill.colour, c.outline, "outline");
        expectRect(outline.bounds, { 10.0f, 10.0f, 60.0f, 26.0f }, "outline (1 px around the half-unit inset)");
    }
}

TEST(KitKeyBody, PressedBodySitsHalfAUnitLower)
{
    // The half unit has to be added after snapping. Moved first, y 10.5 would round to 11 at scale
    // 1, a shift of a whole unit, and at 1.5 it would become 15.75, then 16, then 10.67. Only at
    // scale 2 is half a unit a whole pixel anyway.
    for (const float scale : { 1.0f, 1.5f, 2.0f })
    {
        SCOPED_TRACE(scale);
        ShapeRecordingContext up(scale), down(scale);
        juce::Graphics gUp(up), gDown(down);
        // Two copies of the same input, since each call changes its own.
        juce::Rectangle<float> a1(10.0f, 10.0f, 60.0f, 26.0f), a2 = a1;
        zephelkit::drawKeyBody(gUp, 4, a1, false, {}, editorAccent);
        zephelkit::drawKeyBody(gDown, 4, a2, false, { true, true, false }, editorAccent);
        // The shift is also visible in the rectangle handed back, so a caller that places content
        // by that rectangle would move the content along with the body.
        EXPECT_FLOAT_EQ(a2.getY() - a1.getY(), 0.5f);
        EXPECT_FLOAT_EQ(a2.getHeight(), a1.getHeight());
        ASSERT_EQ(up.shapes.size(), down.shapes.size());
        EXPECT_FLOAT_EQ(down.shapes[1].bounds.getY() - up.shapes[1].bounds.getY(), 0.5f);
    }
}

//==============================================================================
class KitKeyTextTest : public KitKeyTest
{
protected:
    // Measures with the 0.14 letter spacing that key text has before it is shrunk. Pass upper
    // case, since that is what gets drawn.
    float widthOf(const juce::String& text, float height) const
    {
        return zephel::makeFont(*faces, true, height, 0.14f).getStringWidthFloat(text);
    }
};

TEST_F(KitKeyTextTest, OneLineTextShrinksToFitButNeverBelowSeventyTwoPercent)
{
    const juce::String text = "Bathroom";
    // Measured in capitals although the text passed in is mixed case; the lower case word would
    // have another width and spoil the ratios below.
    const float full = widthOf("BATHROOM", 12.0f);
    const struct
    {
        const char* name;
        // The fitting leaves 8 units of the box free, so full + 8 is the narrowest box without
        // shrinking.
        float boxWidth;
        // The room divided by the full width gives the factor: a box of 0.9 x full + 8 leaves 0.9
        // x full, so 12 becomes 10.8. The factor stops at 0.72, which is 8.64 here, even if the
        // box asks for 0.4.
        float expectedHeight;
        // Shrunk text also gets tighter spacing, 0.1 in place of 0.14. The factor comes from the
        // width at 0.14, so the shrunk line ends up a little narrower than the room it was fitted
        // to.
        float expectedKerning;
        bool allGlyphsFit;
    } cases[] {
        { "fits", full + 8.0f, 12.0f, 0.14f, true },
        { "wide box", full + 40.0f, 12.0f, 0.14f, true },
        { "a little too wide", 0.9f * full + 8.0f, 0.9f * 12.0f, 0.1f, true },
        { "at the floor", 0.72f * full + 8.0f, 0.72f * 12.0f, 0.1f, true },
        // Still too wide at the floor: the framework drops what does not fit (no ellipsis).
        { "below the floor", 0.4f * full + 8.0f, 0.72f * 12.0f, 0.1f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShapeRecordingContext context(1.0f);
        juce::Graphics g(context);
        zephelkit::drawKeyText(g, *faces, text, { 0.0f, 0.0f, c.boxWidth, 20.0f }, juce::Colours::red, 12.0f);
        if (c.allGlyphsFit)
        {
            // One glyph per letter of the word, so nothing was dropped.
            ASSERT_EQ(context.placed.size(), 8u);
        }
        else
        {
            // How many glyphs survive depends on the font's widths, so the count is left open.
            // Something must still be drawn, or the loop below would check nothing.
            ASSERT_FALSE(context.placed.empty());
        }
        for (const auto& glyph : context.placed)
        {
            EXPECT_NEAR(glyph.font.getHeight(), c.expectedHeight, 1e-3f);
            EXPECT_FLOAT_EQ(glyph.font.getExtraKerningFactor(), c.expectedKerning);
            EXPECT_EQ(glyph.font.getTypefacePtr(), faces->bold);
            expectColour(glyph.colour, juce::Colours::red, "glyph");
        }
    }
}

TEST_F(KitKeyTextTest, TextIsUpperCasedAndCentred)
{
    // The same word in both cases, each drawn into its own context, so the two results can be
    // compared glyph by glyph.
    ShapeRecordingContext lower(1.0f), upper(1.0f);
    juce::Graphics gl(lower), gu(upper);
    zephelkit::drawKeyText(gl, *faces, "duck", { 0.0f, 0.0f, 100.0f, 20.0f }, juce::Colours::black, 11.0f);
    zephelkit::drawKeyText(gu, *faces, "DUCK", { 0.0f, 0.0f, 100.0f, 20.0f }, juce::Colours::black, 11.0f);

    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    // Glyph numbers of the capitals, taken from the font itself. Comparing them with the glyphs
    // drawn for "duck" proves the upper-casing in the output and not just in a string.
    zephel::makeFont(*faces, true, 11.0f, 0.14f).getGlyphPositions("DUCK", glyphs, offsets);
    ASSERT_EQ(glyphs.size(), 4);
    ASSERT_EQ(lower.placed.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(lower.placed[i].glyphNumber, glyphs[(int) i]);

    const float width = widthOf("DUCK", 11.0f);
    // Half of the unused width should lie left of the first glyph. The tolerance stays below one
    // unit.
    EXPECT_NEAR(lower.placed.front().position.x, (100.0f - width) / 2.0f, 0.6f);
    EXPECT_EQ(lower.placed.front().position, upper.placed.front().position);
}

TEST_F(KitKeyTextTest, LineFeedGivesTwoLinesEachFittedByItself)
{
    // With a line feed each line starts at 92 percent of the height asked for: 11.5 gives 10.58.
    // The baselines lie 2 units more than that apart, so 12.58.
    const float height = 11.5f, h2 = 0.92f * height, pitch = h2 + 2.0f;
    const juce::Rectangle<float> box(2.5f, 3.5f, 105.33f, 37.0f);
    const float middle = box.getCentreY();

    {
        SCOPED_TRACE("both lines fit");
        ShapeRecordingContext context(1.0f);
        juce::Graphics g(context);
        zephelkit::drawKeyText(g, *faces, "Hotel\nbathroom", box, juce::Colours::white, height);
        const auto lines = linesOf(context);
        ASSERT_EQ(lines.size(), 2u);
        const float first = lines.begin()->first, second = lines.rbegin()->first;
        // The pitch is checked as a difference, which needs no knowledge of the font's ascent. The
        // two checks after it place the pair around the middle of the box.
        EXPECT_NEAR(second - first, pitch, 1e-3f);
        EXPECT_LT(first, middle);
        EXPECT_GT(second, middle);
        EXPECT_EQ(lines.begin()->second.size(), 5u);
        EXPECT_EQ(lines.rbegin()->second.size(), 8u);
        for (const auto& glyph : context.placed)
            EXPECT_NEAR(glyph.font.getHeight(), h2, 1e-3f);
    }
    {
        SCOPED_TRACE("the long second line shrinks, the first does not");
        const juce::String longLine = "BATHTUBBATHTUBBATH";
        // Leaves exactly 0.8 of the long line's width after the 8 units of margin, so this line
        // has to shrink to 0.8 x 10.58, about 8.46. The short line has room to spare and must keep
        // 10.58, which fails if one factor is shared by both. The text is in capitals already, so
        // it is measured as drawn.
        const float narrow = 0.8f * zephel::makeFont(*faces, true, h2, 0.14f).getStringWidthFloat(longLine) + 8.0f;
        ShapeRecordingContext context(1.0f);
        juce::Graphics g(context);
        zephelkit::drawKeyText(g, *faces, "Guest\n" + longLine, box.withWidth(narrow), juce::Colours::white, height);
        const auto lines = linesOf(context);
        ASSERT_EQ(lines.size(), 2u);
        for (const auto& glyph : lines.begin()->second)
            EXPECT_NEAR(glyph.font.getHeight(), h2, 1e-3f);
        for (const auto& glyph : lines.rbegin()->second)
            EXPECT_NEAR(glyph.font.getHeight(), 0.8f * h2, 1e-3f);
    }
}

//==============================================================================
// The DUCK key as the editor makes it: 70 x 28, style 4, with its lamp dot.
class DuckKeyTest : public KitKeyTest
{
protected:
    // GoogleTest makes a new fixture for each test, so the key, its toggle state and the click
    // count start afresh. The inherited typefaces are loaded by then.
    void SetUp() override
    {
        key = std::make_unique<klpmkit::FootKey>("DUCK", faces, 4, editorAccent);
        key->setName("Duck");
        key->setBounds(0, 0, 70, 28);
        key->setVisible(true);
        key->onClick = [this] { ++clicks; };
    }

    std::unique_ptr<klpmkit::FootKey> key;
    int clicks = 0;

    // Finds dots by size and not by index, because the number of body shapes before them changes
    // with the lit state. It can serve for both the dot and its larger glow, as neither comes
    // close to the size of a body shape.
    static std::vector<Shape> dotsOf(const ShapeRecordingContext& context, float diameter)
    {
        std::vector<Shape> dots;
        for (const auto& s : context.shapes)
            if (std::abs(s.bounds.getWidth() - diameter) < 1e-3f && std::abs(s.bounds.getHeight() - diameter) < 1e-3f)
                dots.push_back(s);
        return dots;
    }
};

TEST_F(DuckKeyTest, LampDotAndTextSitWhereTheLayoutPutsThem)
{
    // Diameter of the dot on the 70 x 28 key.
    const float d = 5.72f;
    ShapeRecordingContext context(1.0f);
    paintInto(*key, context);

    const auto dots = dotsOf(context, d);
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_NEAR(dots[0].bounds.getCentreX(), 15.45f, 1e-3f);
    // Half the key's height of 28, so the dot is centred vertically.
    EXPECT_NEAR(dots[0].bounds.getCentreY(), 14.0f, 1e-3f);
    expectColour(dots[0].fill.colour, juce::Colours::black.withAlpha(0.22f), "unlit dot");

    // The text asks for 10.92 (0.42 x 26) and is fitted into the 36.5 wide box right of the dot.
    const float asked = 10.92f;
    const float width = zephel::makeFont(*faces, true, asked, 0.14f).getStringWidthFloat("DUCK");
    // Repeats the fitting rule of drawKeyText: the 36.5 wide box less 8 leaves 28.5. If the word
    // measured 30, the factor would be 0.95 and the height about 10.37. It is computed here
    // because the width depends on the font.
    const float fitted = width > 28.5f ? juce::jmax(28.5f / width, 0.72f) * asked : asked;
    ASSERT_EQ(context.placed.size(), 4u);
    for (const auto& glyph : context.placed)
    {
        EXPECT_NEAR(glyph.font.getHeight(), fitted, 1e-3f);
        EXPECT_GT(glyph.position.x, 0.5f + 23.4f); // right of the dot's square
        expectColour(glyph.colour, juce::Colour(0xff24262cu), "unlit text");
    }
    EXPECT_EQ(key->getButtonText(), "DUCK");
    EXPECT_EQ(key->getTitle(), "DUCK"); // the editor renames it afterwards
}

struct LampCase
{
    const char* name;
    bool on;
    bool enabled;
    juce::Colour accent;
    // Whether the larger, faint disc around the dot is expected; it appears when the key is both
    // lit and enabled.
    bool glow;
    juce::Colour dot;
    juce::Colour text;
};

TEST_F(DuckKeyTest, LitLookFollowsTheOwnersToggleStateAndTheAccent)
{
    const float d = 5.72f;
    // A disabled key shows the same dot and text whether it is lit or not. With a bright accent
    // both dot and text turn dark, by the same 0.62 threshold as the text colour.
    const LampCase cases[] {
        { "lit", true, true, editorAccent, true, juce::Colours::white, juce::Colours::white },
        { "lit bright accent", true, true, brightAccent, true, juce::Colour(0xff15171bu), juce::Colour(0xff15171bu) },
        { "lit disabled", true, false, editorAccent, false, juce::Colours::black.withAlpha(0.22f),
          juce::Colour(0xff24262cu).withAlpha(0.45f) },
        { "unlit disabled", false, false, editorAccent, false, juce::Colours::black.withAlpha(0.22f),
          juce::Colour(0xff24262cu).withAlpha(0.45f) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // One key serves all rows, so accent, enablement and toggle state are set anew in each
        // pass and nothing carries over from the row before.
        key->accent = c.accent;
        key->setEnabled(c.enabled);
        key->setToggleState(c.on, juce::dontSendNotification);
        ShapeRecordingContext context(1.0f);
        paintInto(*key, context);

        // The glow is 2.2 x 5.72 = 12.584 across, far enough from 5.72 that neither search finds
        // the other's shape.
        const auto glows = dotsOf(context, 2.2f * d);
        ASSERT_EQ(glows.size(), c.glow ? 1u : 0u);
        if (c.glow)
            expectColour(glows[0].fill.colour, c.accent.withAlpha(0.35f), "dot glow");
        const auto dots = dotsOf(context, d);
        ASSERT_EQ(dots.size(), 1u);
        expectColour(dots[0].fill.colour, c.dot, "dot");
        // Without this the loop over the glyphs would pass on a key that drew no text.
        ASSERT_FALSE(context.placed.empty());
        for (const auto& glyph : context.placed)
            expectColour(glyph.colour, c.text, "text");

        // The first shape is the body's shadow: dimmed with the key.
        expectColour(context.shapes[0].fill.colour, juce::Colours::black.withAlpha(c.enabled ? 0.35f : 0.35f * 0.45f),
                     "shadow");
    }
}

TEST_F(DuckKeyTest, PressedBodyMovesWhileTextAndDotStay)
{
    for (const bool indicator : { true, false })
    {
        SCOPED_TRACE(indicator ? "with lamp dot" : "without lamp dot");
        key->indicator = indicator;
        // The previous pass left the key down, so it has to be released before the reference
        // picture is taken.
        key->setState(juce::Button::buttonNormal);
        ShapeRecordingContext up(1.5f), down(1.5f);
        paintInto(*key, up);
        key->setState(juce::Button::buttonDown);
        paintInto(*key, down);

        ASSERT_EQ(up.shapes.size(), down.shapes.size());
        // At scale 1.5 half a unit is three quarters of a pixel, so this also holds the key to
        // shifting the body after snapping.
        EXPECT_FLOAT_EQ(down.shapes[0].bounds.getY() - up.shapes[0].bounds.getY(), 0.5f); // shadow
        EXPECT_FLOAT_EQ(down.shapes[1].bounds.getY() - up.shapes[1].bounds.getY(), 0.5f); // face
        ASSERT_EQ(dotsOf(up, 5.72f).size(), indicator ? 1u : 0u);
        // Without the lamp there is no dot to compare, and at(0) would throw.
        if (indicator)
            expectRect(dotsOf(down, 5.72f).at(0).bounds, dotsOf(up, 5.72f).at(0).bounds, "dot");
        ASSERT_EQ(up.placed.size(), down.placed.size());
        ASSERT_FALSE(up.placed.empty());
        // Exact equality on purpose: even a shift of a fraction of a unit would make the text
        // jitter when the key is pressed.
        for (size_t i = 0; i < up.placed.size(); ++i)
            EXPECT_EQ(up.placed[i].position, down.placed[i].position);
    }
}

TEST_F(DuckKeyTest, RendersIntoAnImageAtTheWindowScale)
{
    const struct
    {
        const char* name;
        bool on;
        bool enabled;
        juce::Colour face; // the face's bottom colour, near which the sampled pixel lies
        // A range, because a dimmed face lets the layers under it add to the alpha. With the
        // body's values, a face at 0.45 over a shadow at 0.35 x 0.45 and a glow at 0.3 x 0.45
        // gives 1 - 0.55 x 0.8425 x 0.865, about 0.60, more than 0.45 yet well below opaque.
        float minAlpha, maxAlpha;
    } cases[] {
        { "lit", true, true, editorAccent.darker(0.12f), 0.99f, 1.0f },
        { "unlit", false, true, juce::Colour(0xffdfe2e7u), 0.99f, 1.0f },
        { "lit disabled", true, false, editorAccent.darker(0.12f), 0.45f, 0.65f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        key->setEnabled(c.enabled);
        key->setToggleState(c.on, juce::dontSendNotification);
        // 70 x 28 units at scale 1.5 give 105 x 42 pixels. The image starts cleared, so the alpha
        // read later comes from the key alone.
        juce::Image image(juce::Image::ARGB, 105, 42, true);
        {
            juce::Graphics g(image);
            // Takes the part of the window's scale factor; the key goes on painting in its own
            // units.
            g.addTransform(juce::AffineTransform::scale(1.5f));
            key->paintEntireComponent(g, true);
        }
        const auto pixel = image.getPixelAt(75, 36); // (50, 24) in the key's units: low on the face
        EXPECT_GE(pixel.getFloatAlpha(), c.minAlpha);
        EXPECT_LE(pixel.getFloatAlpha(), c.maxAlpha);
        if (c.enabled) // a dimmed face mixes with the shadow and the glow below it
        {
            // The sample lies a little above the bottom end of the gradient, so it is near the
            // bottom colour but not equal to it.
            EXPECT_NEAR(pixel.getFloatRed(), c.face.getFloatRed(), 0.06f);
            EXPECT_NEAR(pixel.getFloatGreen(), c.face.getFloatGreen(), 0.06f);
            EXPECT_NEAR(pixel.getFloatBlue(), c.face.getFloatBlue(), 0.06f);
        }
    }
}

TEST_F(DuckKeyTest, ClickCallsOnClickButLeavesTheToggleToTheOwner)
{
    // Press and release at the same point inside the key, which is what JUCE counts as a click.
    asComponent(*key).mouseDown(mouseEvent(*key, { 30, 14 }, leftButton));
    asComponent(*key).mouseUp(mouseEvent(*key, { 30, 14 }, leftButton));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(key->getToggleState());

    // The second round starts with the toggle on. A key that cleared or flipped it on a click
    // would fail here even if it passed the first round.
    key->setToggleState(true, juce::dontSendNotification);
    asComponent(*key).mouseDown(mouseEvent(*key, { 30, 14 }, leftButton));
    asComponent(*key).mouseUp(mouseEvent(*key, { 30, 14 }, leftButton));
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(key->getToggleState());
}

TEST_F(DuckKeyTest, RightPressGoesToTheRightClickCallbackOnly)
{
    int rightClicks = 0;
    key->onRightClick = [&] { ++rightClicks; };
    asComponent(*key).mouseDown(mouseEvent(*key, { 30, 14 }, rightButton));
    // Checked between press and release: the key must not look pressed while the right button is
    // held.
    EXPECT_FALSE(key->isDown());
    asComponent(*key).mouseUp(mouseEvent(*key, { 30, 14 }, rightButton));
    EXPECT_EQ(rightClicks, 1);
    EXPECT_EQ(clicks, 0);

    // With no callback set, a right press must still be swallowed. It may neither call an empty
    // function nor fall back to an ordinary click.
    key->onRightClick = nullptr;
    asComponent(*key).mouseDown(mouseEvent(*key, { 30, 14 }, rightButton));
    asComponent(*key).mouseUp(mouseEvent(*key, { 30, 14 }, rightButton));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(key->getState(), juce::Button::buttonNormal);

    // A left click afterwards shows that the ignored right presses left nothing behind that blocks
    // normal use.
    asComponent(*key).mouseDown(mouseEvent(*key, { 30, 14 }, leftButton));
    asComponent(*key).mouseUp(mouseEvent(*key, { 30, 14 }, leftButton));
    EXPECT_EQ(clicks, 1);
}

TEST_F(DuckKeyTest, RightPressWithDragsNeverReachesTheButton)
{
    int rightClicks = 0;
    key->onRightClick = [&] { ++rightClicks; };
    // The helper checks the button's state during the drags; what remains to check here is that
    // the callback ran once, however many drags came in between.
    rightPressWithDrags(*key, { 30, 14 });
    EXPECT_EQ(rightClicks, 1);
    EXPECT_EQ(clicks, 0);

    asComponent(*key).mouseDown(mouseEvent(*key, { 30, 14 }, leftButton));
    asComponent(*key).mouseUp(mouseEvent(*key, { 30, 14 }, leftButton));
    EXPECT_EQ(clicks, 1);
}

//==============================================================================
class DarkKeyTest : public KitKeyTest
{
};

struct DarkCase
{
    const char* name;
    bool lit;
    bool enabled;
    juce::Button::ButtonState state;
    juce::Colour fill;
    // Unlit keys have an outline, disabled ones included; lit keys have none, which changes the
    // index of whatever is drawn next.
    bool outline;
    // Colour of the icon or of the label, whichever the key carries.
    juce::Colour content;
};

TEST_F(DarkKeyTest, BodyOutlineAndContentFollowLitEnabledAndMouse)
{
    const auto& p = zephel::palette();
    // For an unlit key, hovering swaps the fill for the surface colour and pressing darkens that.
    // For a lit key hovering changes nothing and only pressing darkens the fill.
    const DarkCase cases[] {
        { "normal", false, true, juce::Button::buttonNormal, p.field, true, p.text },
        { "over", false, true, juce::Button::buttonOver, p.surface, true, p.text },
        { "down", false, true, juce::Button::buttonDown, p.surface.darker(0.15f), true, p.text },
        { "disabled", false, false, juce::Button::buttonNormal, p.field.withAlpha(0.6f), true, p.text.withAlpha(0.35f) },
        { "lit", true, true, juce::Button::buttonNormal, p.text, false, p.ink },
        { "lit over", true, true, juce::Button::buttonOver, p.text, false, p.ink },
        { "lit down", true, true, juce::Button::buttonDown, p.text.darker(0.15f), false, p.ink },
    };
    // Runs the table once with an icon and no label, and once with a label and no icon, to show
    // that both take the same content colour. Icon 5 adds a single shape, which the count below
    // relies on.
    for (const int icon : { 5, 0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.name) + (icon != 0 ? " icon" : " label"));
            zephel::DarkKey key(faces, "A", icon, icon != 0 ? juce::String() : juce::String("A"));
            key.setBounds(0, 0, 28, 28);
            key.setEnabled(c.enabled);
            key.lit = c.lit;
            // Set after setEnabled, because a juce::Button works out its state again when its
            // enablement changes and could overwrite a state set earlier.
            key.setState(c.state);
            ShapeRecordingContext context(1.0f);
            paintInto(key, context);

            ASSERT_GE(context.shapes.size(), 1u);
            expectColour(context.shapes[0].fill.colour, c.fill, "body");
            // The body is inset by half a unit, so 28 becomes 27. The one unit wide outline is
            // centred on that edge and covers the full 0 to 28.
            expectRect(context.shapes[0].bounds, { 0.5f, 0.5f, 27.0f, 27.0f }, "body");
            // Index of the first shape after the body and the optional outline.
            size_t next = 1;
            if (c.outline)
            {
                ASSERT_GE(context.shapes.size(), 2u);
                expectColour(context.shapes[1].fill.colour, p.control, "outline");
                expectRect(context.shapes[1].bounds, { 0.0f, 0.0f, 28.0f, 28.0f }, "outline");
                next = 2;
            }
            if (icon != 0)
            {
                ASSERT_EQ(context.shapes.size(), next + 1);
                expectColour(context.shapes[next].fill.colour, c.content, "icon");
                EXPECT_TRUE(context.placed.empty());
            }
            else
            {
                // No shape beyond body and outline: icon number 0 draws nothing.
                ASSERT_EQ(context.shapes.size(), next);
                ASSERT_EQ(context.placed.size(), 1u);
                expectColour(context.placed[0].colour, c.content, "label");
            }
        }
}

TEST_F(DarkKeyTest, IconAndLabelAreCentredOnEachOtherAndTheLabelKeepsItsCase)
{
    zephel::DarkKey key(faces, "Mixed", 1, "a>b");
    key.setBounds(0, 0, 44, 28);
    ShapeRecordingContext context(1.0f);
    paintInto(key, context);

    ASSERT_EQ(context.shapes.size(), 3u);
    // Third after body and outline, since the key is not lit.
    const auto icon = context.shapes[2].bounds;
    EXPECT_NEAR(icon.getCentreX(), 22.0f, 1e-3f);
    EXPECT_NEAR(icon.getCentreY(), 14.0f, 1e-3f);

    // Returns the text items with font and area without painting, so the label can be checked as a
    // string. Its lower case survives, unlike text drawn by drawKeyText.
    const auto items = key.layoutText().texts;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "a>b");
    EXPECT_FLOAT_EQ(items[0].font.getHeight(), 12.0f);
    EXPECT_FLOAT_EQ(items[0].font.getExtraKerningFactor(), 0.06f);
    EXPECT_EQ(items[0].area, juce::Rectangle<float>(0, 0, 44, 28));

    juce::GlyphArrangement label;
    // Lays the label out a second time at the origin to learn its width. Added by half to the x of
    // the first painted glyph, it must give the key's middle, 22.
    label.addLineOfText(items[0].font, "a>b", 0.0f, 0.0f);
    ASSERT_EQ(context.placed.size(), 3u);
    const float left = context.placed.front().position.x;
    EXPECT_NEAR(left + label.getBoundingBox(0, -1, true).getWidth() / 2.0f, 22.0f, 0.6f);
}

TEST_F(DarkKeyTest, EveryIconStaysInsideItsBoxAndOtherNumbersDrawNothing)
{
    // The second size is twice the first, so an icon with fixed measures would fail the span check
    // at one of them.
    for (const float size : { 18.0f, 36.0f })
        for (int icon = -1; icon <= 10; ++icon)
        {
            SCOPED_TRACE(juce::String(icon) + " at " + juce::String(size));
            ShapeRecordingContext context(1.0f);
            juce::Graphics g(context);
            const juce::Rectangle<float> box(5.0f, 7.0f, size, size);
            zephel::drawKeyIcon(g, icon, box, juce::Colours::orange);
            if (icon < 1 || icon > 9)
            {
                EXPECT_TRUE(context.shapes.empty());
                continue;
            }
            ASSERT_FALSE(context.shapes.empty());
            // Grows to the union of the icon's shapes, so an icon made of several strokes is
            // judged as a whole.
            juce::Rectangle<float> all;
            for (const auto& s : context.shapes)
            {
                expectColour(s.fill.colour, juce::Colours::orange, "icon");
                all = all.isEmpty() ? s.bounds : all.getUnion(s.bounds);
            }
            EXPECT_TRUE(box.contains(all)) << all.toString();
            // Every icon spans at least 10 of the box's 18 units.
            EXPECT_GT(juce::jmax(all.getWidth(), all.getHeight()), 10.0f * size / 18.0f);
            // Some slack from the centre is allowed: 1.5 units in a box of 18 and 3 in a box of
            // 36.
            EXPECT_NEAR(all.getCentreY(), box.getCentreY(), 1.5f * size / 18.0f);
        }
}

//==============================================================================
class EngageKeyTest : public KitKeyTest
{
protected:
    void SetUp() override
    {
        key = std::make_unique<zephel::EngageKey>(faces);
        // Placed away from the origin, so code that mixed up parent and local coordinates would
        // miss the expected positions.
        key->setBounds(800, 552, 136, 40);
        key->setVisible(true);
        key->onClick = [this] { ++clicks; };
    }

    std::unique_ptr<zephel::EngageKey> key;
    int clicks = 0;
};

TEST_F(EngageKeyTest, OnlyTheSquareAroundTheLampTakesTheMouse)
{
    // The lamp covers x 100 to 134 and y 3 to 37. With a margin of 4 on each side the square spans
    // 96 up to 138 and -1 up to 41, the upper ends excluded: 137 hits and 138 misses. The last two
    // points lie on the word and at its right end, which must not react.
    const struct
    {
        int x, y;
        bool hit;
    } cases[] {
        { 96, 20, true },   { 95, 20, false },  { 137, 20, true }, { 138, 20, false }, { 116, -1, true },
        { 116, -2, false }, { 116, 40, true },  { 116, 41, false }, { 40, 20, false },  { 86, 20, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(key->hitTest(c.x, c.y), c.hit) << c.x << ", " << c.y;
}

TEST_F(EngageKeyTest, LampLooksAndTheWordEndsFiftyUnitsBeforeTheEdge)
{
    const auto& p = zephel::palette();
    // An unlit lamp looks the same when hovered and when pressed, while a lit one darkens when
    // pressed.
    const struct
    {
        const char* name;
        bool lit;
        juce::Button::ButtonState state;
        juce::Colour lamp;
        bool ring;
        juce::Colour symbol;
    } cases[] {
        { "lit", true, juce::Button::buttonNormal, p.text, false, p.ink },
        { "lit down", true, juce::Button::buttonDown, p.text.darker(0.15f), false, p.ink },
        { "dark", false, juce::Button::buttonNormal, p.field, true, p.textDim },
        { "dark over", false, juce::Button::buttonOver, p.surface, true, p.textDim },
        { "dark down", false, juce::Button::buttonDown, p.surface, true, p.textDim },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        key->lit = c.lit;
        key->setState(c.state);
        ShapeRecordingContext context(1.0f);
        paintInto(*key, context);

        // Lamp and symbol, plus the ring between them when the lamp is dark. The symbol is drawn
        // last, so back() finds it in both cases.
        ASSERT_EQ(context.shapes.size(), c.ring ? 3u : 2u);
        expectColour(context.shapes[0].fill.colour, c.lamp, "lamp");
        expectRect(context.shapes[0].bounds, { 100.0f, 3.0f, 34.0f, 34.0f }, "lamp");
        if (c.ring)
            expectColour(context.shapes[1].fill.colour, p.control.brighter(0.3f), "ring");
        expectColour(context.shapes.back().fill.colour, c.symbol, "symbol");

        // The six letters of ENGAGE. They keep the bright text colour even when the lamp is dark.
        ASSERT_EQ(context.placed.size(), 6u);
        for (const auto& glyph : context.placed)
        {
            expectColour(glyph.colour, p.text, "word");
            EXPECT_LT(glyph.position.x, 86.0f);
        }
    }
    const auto items = key->layoutText().texts;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "ENGAGE");
    // 136 - 50 = 86. The word is aligned to the right of this area, so it ends there whatever its
    // width.
    EXPECT_EQ(items[0].area, juce::Rectangle<float>(0, 0, 86, 40));
    EXPECT_EQ(items[0].justification, juce::Justification(juce::Justification::centredRight));
    EXPECT_FLOAT_EQ(items[0].font.getExtraKerningFactor(), 0.16f);
}

TEST_F(EngageKeyTest, RightPressNeverClicks)
{
    int rightClicks = 0;
    for (const bool withCallback : { true, false })
    {
        SCOPED_TRACE(withCallback);
        // The lambda is wrapped explicitly because a capturing lambda and nullptr have no common
        // type for the conditional operator.
        key->onRightClick = withCallback ? std::function<void()>([&] { ++rightClicks; }) : nullptr;
        asComponent(*key).mouseDown(mouseEvent(*key, { 116, 20 }, rightButton));
        EXPECT_EQ(key->getState(), juce::Button::buttonNormal);
        asComponent(*key).mouseUp(mouseEvent(*key, { 116, 20 }, rightButton));
        EXPECT_EQ(clicks, 0);
    }
    // One call from the pass that had a callback; the pass without it added none.
    EXPECT_EQ(rightClicks, 1);
    EXPECT_TRUE(key->lit); // lit from the start; only the owner changes it

    asComponent(*key).mouseDown(mouseEvent(*key, { 116, 20 }, leftButton));
    asComponent(*key).mouseUp(mouseEvent(*key, { 116, 20 }, leftButton));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(key->lit);
}

TEST_F(EngageKeyTest, RightPressWithDragsNeverReachesTheButton)
{
    int rightClicks = 0;
    key->onRightClick = [&] { ++rightClicks; };
    // The point is inside the lamp's square, the part of the key that accepts the mouse.
    rightPressWithDrags(*key, { 116, 20 });
    EXPECT_EQ(rightClicks, 1);
    EXPECT_EQ(clicks, 0);

    asComponent(*key).mouseDown(mouseEvent(*key, { 116, 20 }, leftButton));
    asComponent(*key).mouseUp(mouseEvent(*key, { 116, 20 }, leftButton));
    EXPECT_EQ(clicks, 1);
}

//==============================================================================
class PresetFieldTest : public KitKeyTest
{
protected:
    void SetUp() override
    {
        field = std::make_unique<zephel::PresetField>(faces);
        field->setBounds(304, 6, 216, 28);
    }

    std::unique_ptr<zephel::PresetField> field;
};

TEST_F(PresetFieldTest, NameAndKindShareTheFieldAndAnEmptyKindStillReservesItsRoom)
{
    const auto& p = zephel::palette();
    const auto kindFont = zephel::makeFont(*faces, true, 9.0f, 0.18f);
    const struct
    {
        const char* kind;
        // Width reserved for the kind: its text in capitals plus 4, or just 4 when there is no
        // kind.
        float k;
    } cases[] { { "", 4.0f }, { "user", kindFont.getStringWidthFloat("USER") + 4.0f },
                { "Factory", kindFont.getStringWidthFloat("FACTORY") + 4.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kind);
        field->presetText = "Room / Powder Room";
        field->kindText = c.kind;
        const auto items = field->drawField().texts;
        ASSERT_EQ(items.size(), juce::String(c.kind).isEmpty() ? 1u : 2u);
        EXPECT_EQ(items[0].text, "ROOM / POWDER ROOM");
        // The name starts at 12 and gives up k + 26 units of 204. Without a kind that leaves 204 -
        // 30 = 174. The kind ends at 204, which is 12 short of the field's width of 216, and the
        // gap between the two areas is 14.
        expectRect(items[0].area, { 12.0f, 0.0f, 204.0f - (c.k + 26.0f), 28.0f }, "name");
        EXPECT_EQ(items[0].justification, juce::Justification(juce::Justification::centredLeft));
        expectColour(items[0].colour, p.text, "name");
        EXPECT_FLOAT_EQ(items[0].font.getHeight(), 13.0f);
        if (items.size() == 2)
        {
            EXPECT_EQ(items[1].text, juce::String(c.kind).toUpperCase());
            expectRect(items[1].area, { 204.0f - c.k, 0.0f, c.k, 28.0f }, "kind");
            EXPECT_EQ(items[1].justification, juce::Justification(juce::Justification::centredRight));
            expectColour(items[1].colour, p.textDim, "kind");
        }
    }
}

TEST_F(PresetFieldTest, TinyFieldKeepsEveryAreaNonNegative)
{
    // With the formula of the wide field the name would get 10 - 12 - (k + 26), a negative width,
    // so the areas have to be clamped at zero.
    field->setSize(10, 28);
    field->presetText = "Init";
    field->kindText = "FACTORY";
    for (const auto& item : field->drawField().texts)
        EXPECT_GE(item.area.getWidth(), 0.0f) << item.text;
}

TEST_F(PresetFieldTest, LongNameIsCondensedToEightyPercentThenShortened)
{
    field->kindText = "USER";
    const struct
    {
        const char* name;
        juce::String text;
        bool shortened;
    } cases[] {
        { "fits", "Init", false },
        { "too long", "A very long user preset name that cannot possibly fit in the field", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        field->presetText = c.text;
        const auto nameArea = field->drawField().texts[0].area;
        ShapeRecordingContext context(1.0f);
        paintInto(*field, context);
        std::vector<ShapeRecordingContext::PlacedGlyph> name;
        // Name and kind are told apart by colour, the kind being drawn in the dimmer one. This
        // works as long as the palette keeps the two colours different.
        for (const auto& glyph : context.placed)
            if (glyph.colour == zephel::palette().text)
                name.push_back(glyph);
        ASSERT_FALSE(name.empty());
        // Spaces are left out, so the number counts visible letters.
        const int letters = c.text.removeCharacters(" ").length();
        if (! c.shortened)
        {
            EXPECT_EQ((int) name.size(), letters);
            for (const auto& glyph : name)
                EXPECT_FLOAT_EQ(glyph.font.getHorizontalScale(), 1.0f);
            continue;
        }
        // Condensed letters, then the framework's ellipsis of three dots at full width.
        ASSERT_GT(name.size(), 3u);
        // The three dots are subtracted first, so this shows that letters were really dropped.
        EXPECT_LT((int) name.size() - 3, letters);
        for (size_t i = 0; i < name.size(); ++i)
        {
            // Written as i + 3 < size and not with a subtraction, as the sizes are unsigned.
            // Letters are squeezed to 0.8 of their width and the last three glyphs keep theirs.
            EXPECT_NEAR(name[i].font.getHorizontalScale(), i + 3 < name.size() ? 0.8f : 1.0f, 1e-4f) << i;
            EXPECT_LT(name[i].position.x, nameArea.getRight());
        }
        // The last two glyphs are the same character, as the dots of an ellipsis must be.
        EXPECT_EQ(name[name.size() - 1].glyphNumber, name[name.size() - 2].glyphNumber);
    }
}

TEST_F(PresetFieldTest, BodyShowsOverAndDownButNoLitOrDisabledLook)
{
    const auto& p = zephel::palette();
    const struct
    {
        juce::Button::ButtonState state;
        bool enabled;
        // Pressing darkens the normal field colour and not the hover colour, unlike DarkKey. A
        // disabled field looks just like an idle one.
        juce::Colour fill;
    } cases[] { { juce::Button::buttonNormal, true, p.field },
                { juce::Button::buttonOver, true, p.surface },
                { juce::Button::buttonDown, true, p.field.darker(0.15f) },
                { juce::Button::buttonNormal, false, p.field } };
    for (const auto& c : cases)
    {
        field->setEnabled(c.enabled);
        field->setState(c.state);
        ShapeRecordingContext context(1.0f);
        paintInto(*field, context);
        // Body and outline are the only shapes in each state, so no state adds a glow or a ring.
        ASSERT_EQ(context.shapes.size(), 2u);
        expectColour(context.shapes[0].fill.colour, c.fill, "body");
        expectColour(context.shapes[1].fill.colour, p.control, "outline");
    }
}
} // namespace
