/*
 * Drives a three-cell choice control with hand-made mouse and key events, then checks what it
 * selects, what it reports through onChange and what it paints. The SegmentedTest fixture builds a
 * new row for each test and appends the indices from onChange to a list, so a test can tell a real
 * change from a repeat that has to stay silent. Painting goes into a ShapeRecordingContext, whose
 * shapes and glyphs are compared by drawing order, position and colour. Where a test loops over
 * selection cases, it sets selectedIndex first, because the cases share one row.
 */
#include "../editor/SegmentedChoice.h"
#include "support/ShapeRecordingContext.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using tilvane::test::ShapeRecordingContext;
using Shape = ShapeRecordingContext::Shape;

const juce::Colour editorAccent(0xffff5fa8u);
const juce::ModifierKeys leftButton(juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys rightButton(juce::ModifierKeys::rightButtonModifier);

// The press position is set to the same point as the event itself, with one click and no drag. A
// release built here therefore says nothing about where an earlier press happened.
juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1,
                            false);
}

// Compares the packed ARGB values, so a difference in alpha alone also fails.
void expectColour(juce::Colour actual, juce::Colour expected, const char* what)
{
    EXPECT_EQ(actual.getARGB(), expected.getARGB())
        << what << ": got " << actual.toDisplayString(true) << ", wanted " << expected.toDisplayString(true);
}

// Recognises a separator by a width of exactly 1, so another plain rectangle of that width would
// be counted as one too.
bool isSeparator(const Shape& s)
{
    return s.kind == ShapeRecordingContext::Kind::rectangle && s.bounds.getWidth() == 1.0f;
}

// The SPACE row as the editor makes it: 322 x 44, style 4, three two-line labels.
class SegmentedTest : public ::testing::Test
{
protected:
    // The typefaces are loaded once for the suite and lent to the rows as a raw pointer. Google
    // Test destroys the last fixture, and its row with it, before TearDownTestSuite deletes them.
    static void SetUpTestSuite() { faces = new zephel::Typefaces(zephel::loadEmbeddedTypefaces()); }
    static void TearDownTestSuite()
    {
        delete faces;
        faces = nullptr;
    }

    void SetUp() override
    {
        row = std::make_unique<klpmkit::ChoiceKeys>(faces, 4, "Space", labels, editorAccent);
        row->setBounds(319, 474, 322, 44);
        row->onChange = [this](int i) { changes.push_back(i); };
    }

    void click(float x, float y, juce::ModifierKeys mods = leftButton)
    {
        // The handlers are called through the Component base, where they are public, so this
        // compiles whatever access the control gives its overrides.
        juce::Component& c = *row;
        c.mouseDown(mouseEvent(c, { x, y }, mods));
        c.mouseUp(mouseEvent(c, { x, y }, mods));
    }

    ShapeRecordingContext& paint(ShapeRecordingContext& context)
    {
        juce::Graphics g(context);
        // Passing true makes JUCE ignore the component's own alpha level, so any dimming in the
        // recorded colours comes from the paint code itself.
        row->paintEntireComponent(g, true);
        return context;
    }

    static zephel::Typefaces* faces;
    const juce::StringArray labels { "Hotel\nbathroom", "Cafe\nrestroom", "Guest\nbathtub" };
    std::unique_ptr<klpmkit::ChoiceKeys> row;
    // Indices received from onChange, in call order.
    std::vector<int> changes;
};

zephel::Typefaces* SegmentedTest::faces = nullptr;

TEST_F(SegmentedTest, IndexAtClampsToTheCells)
{
    // The expected borders are thirds of the full width, 322 / 3 = 107.33, so 107 gives 0 and 108
    // gives 1. They differ slightly from the painted cells, which are 105.33 wide and start at 3.
    // Positions outside the row go to the nearest end cell.
    const struct
    {
        int x, index;
    } cases[] { { -50, 0 }, { -1, 0 }, { 0, 0 }, { 107, 0 }, { 108, 1 }, { 214, 1 }, { 215, 2 }, { 321, 2 },
                { 322, 2 }, { 5000, 2 } };
    for (const auto& c : cases)
        EXPECT_EQ(row->indexAt(c.x), c.index) << c.x;

    // With no width there is nothing to divide by, yet the result must still not be negative.
    row->setSize(0, 44);
    for (const int x : { -1, 0, 1 })
        EXPECT_GE(row->indexAt(x), 0) << "no width, x " << x;
}

TEST_F(SegmentedTest, ReleaseSelectsTheCellUnderItOnlyInsideTheControl)
{
    // The control covers x 0 to 321 and y 0 to 43, so 322 and 44 are the first positions outside.
    // A release out there selects nothing, although indexAt alone would clamp x 322 to cell 2.
    // Releasing on the cell already selected makes no callback.
    const struct
    {
        const char* name;
        float pressX, releaseX, releaseY;
        int selected;
        std::vector<int> calls;
    } cases[] {
        { "press on 0, release on 2", 20, 300, 20, 2, { 2 } },
        { "release on 1", 150, 150, 43, 1, { 1 } },
        { "release on the selected cell", 20, 20, 20, 0, {} },
        { "release left of the control", 150, -1, 20, 0, {} },
        { "release right of the control", 150, 322, 20, 0, {} },
        { "release below the control", 150, 150, 44, 0, {} },
        { "release above the control", 150, 150, -1, 0, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        row->selectedIndex = 0;
        // Cleared after the write to selectedIndex, so that the list holds calls from the click
        // alone.
        changes.clear();
        juce::Component& comp = *row;
        comp.mouseDown(mouseEvent(comp, { c.pressX, 20 }, leftButton));
        EXPECT_EQ(row->selectedIndex, 0) << "the press itself selects nothing";
        comp.mouseUp(mouseEvent(comp, { c.releaseX, c.releaseY }, leftButton));
        EXPECT_EQ(row->selectedIndex, c.selected);
        EXPECT_EQ(changes, c.calls);
    }
}

TEST_F(SegmentedTest, DisabledRowIgnoresClicks)
{
    row->setEnabled(false);
    click(300, 20);
    EXPECT_EQ(row->selectedIndex, 0);
    EXPECT_TRUE(changes.empty());
}

TEST_F(SegmentedTest, ArrowKeysStepWithoutWrappingAndLeaveModifiedArrowsAlone)
{
    // At either end a plain arrow is still consumed but changes nothing and makes no callback.
    // Arrows with shift, ctrl or alt are left unconsumed, so that other key handlers can have
    // them. In the last case the step comes before the clamp: 7 - 1 = 6, limited to 2; clamping
    // first would have ended at 1.
    const struct
    {
        const char* name;
        int start;
        juce::KeyPress key;
        bool consumed;
        int selected;
        std::vector<int> calls;
    } cases[] {
        { "right", 0, juce::KeyPress(juce::KeyPress::rightKey), true, 1, { 1 } },
        { "left", 2, juce::KeyPress(juce::KeyPress::leftKey), true, 1, { 1 } },
        { "left on the first", 0, juce::KeyPress(juce::KeyPress::leftKey), true, 0, {} },
        { "right on the last", 2, juce::KeyPress(juce::KeyPress::rightKey), true, 2, {} },
        { "shift right", 0, juce::KeyPress(juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, 0), false, 0,
          {} },
        { "ctrl left", 2, juce::KeyPress(juce::KeyPress::leftKey, juce::ModifierKeys::ctrlModifier, 0), false, 2,
          {} },
        { "alt right", 0, juce::KeyPress(juce::KeyPress::rightKey, juce::ModifierKeys::altModifier, 0), false, 0,
          {} },
        { "up", 1, juce::KeyPress(juce::KeyPress::upKey), false, 1, {} },
        { "a letter", 1, juce::KeyPress('z'), false, 1, {} },
        { "out of range write, then left", 7, juce::KeyPress(juce::KeyPress::leftKey), true, 2, { 2 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        row->selectedIndex = c.start;
        changes.clear();
        EXPECT_EQ(row->keyPressed(c.key), c.consumed);
        EXPECT_EQ(row->selectedIndex, c.selected);
        EXPECT_EQ(changes, c.calls);
    }
}

TEST_F(SegmentedTest, RightClickGoesToTheCallbackAndNeverSelects)
{
    int rightClicks = 0;
    row->onRightClick = [&] { ++rightClicks; };
    click(300, 20, rightButton);
    EXPECT_EQ(rightClicks, 1);
    EXPECT_EQ(row->selectedIndex, 0);
    // A flag left set here would carry the right button over into the left click that follows.
    EXPECT_FALSE(row->rightButtonDown);

    click(300, 20);
    EXPECT_EQ(rightClicks, 1);
    EXPECT_EQ(row->selectedIndex, 2);
    EXPECT_EQ(changes, std::vector<int> { 2 });

    // Without a callback a right click does nothing at all; it must not fall through to selecting
    // cell 1, which lies under x 150.
    row->onRightClick = nullptr;
    click(150, 20, rightButton);
    EXPECT_EQ(row->selectedIndex, 2);
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(SegmentedTest, HoverFollowsTheMouseAndClearsOnExit)
{
    juce::Component& c = *row;
    EXPECT_EQ(row->hoverIndex, -1);
    c.mouseMove(mouseEvent(c, { 200, 10 }, {}));
    EXPECT_EQ(row->hoverIndex, 1);
    c.mouseMove(mouseEvent(c, { 321, 10 }, {}));
    EXPECT_EQ(row->hoverIndex, 2);
    // Leaving has to give -1, the value for no hover, and not the cell that x 400 would clamp to.
    c.mouseExit(mouseEvent(c, { 400, 10 }, {}));
    EXPECT_EQ(row->hoverIndex, -1);
    EXPECT_TRUE(changes.empty());
}

TEST_F(SegmentedTest, CellsWithoutTooltipFallBackToTheControlsOwn)
{
    row->setTooltip("SPACE\nWhich room.");
    // Two texts for three cells: the third has no entry and has to use the tooltip of the whole
    // control.
    row->segmentTooltips = { "SPACE\nHotel", "SPACE\nCafe" };
    EXPECT_EQ(row->getName(), "Space");
    EXPECT_EQ(row->getTitle(), "Space");
    // The tooltip window asks with the mouse where it is: move the row so that the mouse lies over each cell.
    const auto mouse = juce::Desktop::getInstance().getMousePosition();
    const struct
    {
        int localX;
        const char* expected;
    } cases[] { { 50, "SPACE\nHotel" }, { 160, "SPACE\nCafe" }, { 270, "SPACE\nWhich room." } };
    for (const auto& c : cases)
    {
        // The row has no parent, so its position is in screen coordinates and subtracting localX
        // puts the mouse at that x inside it.
        row->setTopLeftPosition(mouse.x - c.localX, mouse.y - 20);
        // Stops the test if the mouse has moved meanwhile, since the tooltip would then belong to
        // another position.
        ASSERT_EQ(row->getMouseXYRelative().x, c.localX);
        EXPECT_EQ(row->getTooltip(), c.expected) << c.localX;
    }
    row->segmentTooltips.clear();
    EXPECT_EQ(row->getTooltip(), "SPACE\nWhich room.");
}

//==============================================================================
TEST_F(SegmentedTest, SpaceRowGeometryAndLabels)
{
    ShapeRecordingContext context(1.0f);
    paint(context);

    // Track, its outline, then the selected cell's shadow and fill.
    ASSERT_GE(context.shapes.size(), 4u);
    const auto& track = context.shapes[0];
    ASSERT_TRUE(track.fill.isGradient());
    EXPECT_EQ(track.bounds, juce::Rectangle<float>(0.5f, 1.0f, 321.0f, 42.0f));
    expectColour(track.fill.gradient->getColour(0), juce::Colour(0xffe6e8ecu), "track top");
    expectColour(track.fill.gradient->getColour(1), juce::Colour(0xfff6f7f9u), "track bottom");
    expectColour(context.shapes[1].fill.colour, juce::Colour(0xffaeb2bbu), "track outline");

    // The cells share the width left after 3 at each side: 322 - 6 = 316, or 105.33 for each of
    // three.
    const float cw = 316.0f / 3.0f;
    const auto& selected = context.shapes[3];
    ASSERT_TRUE(selected.fill.isGradient());
    EXPECT_NEAR(selected.bounds.getX(), 3.0f, 1e-4f);
    EXPECT_NEAR(selected.bounds.getY(), 3.5f, 1e-4f);
    EXPECT_NEAR(selected.bounds.getWidth(), cw, 1e-3f);
    EXPECT_NEAR(selected.bounds.getHeight(), 37.0f, 1e-4f);
    expectColour(selected.fill.gradient->getColour(0), editorAccent.brighter(0.15f), "selected top");
    expectColour(selected.fill.gradient->getColour(1), editorAccent.darker(0.1f), "selected bottom");
    expectColour(context.shapes[2].fill.colour, juce::Colours::black.withAlpha(0.25f), "selected shadow");
    // The shadow has to lie 1 below the cell it belongs to, 4.5 against 3.5.
    EXPECT_NEAR(context.shapes[2].bounds.getY(), 4.5f, 1e-4f);

    // Six lines of text, two per cell, at 0.92 x 11.5, 12.58 apart.
    std::map<float, int> baselines;
    for (const auto& glyph : context.placed)
    {
        EXPECT_NEAR(glyph.font.getHeight(), 10.58f, 1e-3f);
        // The exact float y is the key, so six lines give two entries only if the lines of all
        // three cells sit on identical baselines.
        ++baselines[glyph.position.y];
        // Turns a glyph's x back into its cell: x 150 gives 147 / 105.33 = 1.39, so cell 1. Cell 0
        // is selected by default and has the white label.
        const int cell = (int) ((glyph.position.x - 3.0f) / cw);
        expectColour(glyph.colour, cell == 0 ? juce::Colours::white : juce::Colour(0xff3a3d45u), "label");
    }
    ASSERT_EQ(baselines.size(), 2u);
    EXPECT_NEAR(baselines.rbegin()->first - baselines.begin()->first, 12.58f, 1e-3f);
}

TEST_F(SegmentedTest, SeparatorsSkipTheSelectedAndHoveredCells)
{
    const float cw = 316.0f / 3.0f;
    // A separator between two cells is left out when either of them is selected or hovered. With
    // cell 0 selected, the one at cell 1 goes and the one at cell 2 stays. A hovered cell gets its
    // own fill unless it is also the selected one.
    const struct
    {
        const char* name;
        int selected, hover;
        std::vector<int> separatorsAtCell; // a separator at the left edge of these cells
        bool hoverFill;
    } cases[] {
        { "first selected", 0, -1, { 2 }, false },
        { "middle selected", 1, -1, {}, false },
        { "last selected", 2, -1, { 1 }, false },
        { "first selected, last hovered", 0, 2, {}, true },
        { "last selected, middle hovered", 2, 1, {}, true },
        { "selected cell hovered", 0, 0, { 2 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        row->selectedIndex = c.selected;
        row->hoverIndex = c.hover;
        // A new context for each case keeps shapes from earlier paints out of the counts.
        ShapeRecordingContext context(1.0f);
        paint(context);
        std::vector<int> found;
        int hoverFills = 0;
        for (const auto& s : context.shapes)
        {
            if (isSeparator(s))
            {
                expectColour(s.fill.colour, juce::Colours::black.withAlpha(0.12f), "separator");
                // Rounding absorbs a small offset of the line from the cell edge: a centre near
                // 213.67 gives 210.67 / 105.33 = 2.
                found.push_back(juce::roundToInt((s.bounds.getCentreX() - 3.0f) / cw));
                // The line spans the middle half of the cell, from 3.5 + 9.25 = 12.75 for a height
                // of 18.5.
                EXPECT_NEAR(s.bounds.getY(), 3.5f + 37.0f / 4.0f, 1e-4f);
                EXPECT_NEAR(s.bounds.getHeight(), 37.0f / 2.0f, 1e-4f);
            }
            if (s.fill.colour == juce::Colours::white.withAlpha(0.06f))
                ++hoverFills;
        }
        EXPECT_EQ(found, c.separatorsAtCell);
        EXPECT_EQ(hoverFills, c.hoverFill ? 1 : 0);
    }
}

TEST_F(SegmentedTest, DisabledRowIsDimmedButUnselectedLabelsKeepTheirColour)
{
    row->setEnabled(false);
    row->selectedIndex = 1;
    ShapeRecordingContext context(1.0f);
    paint(context);

    const auto& track = context.shapes[0];
    expectColour(track.fill.gradient->getColour(0), juce::Colour(0xffe6e8ecu).withMultipliedAlpha(0.45f), "track");
    expectColour(context.shapes[1].fill.colour, juce::Colour(0xffaeb2bbu).withMultipliedAlpha(0.45f), "outline");
    const Shape* selected = nullptr;
    // The track and the selected cell are the gradient fills, so the gradient that is not the
    // track is the selected cell. Comparing addresses works because track refers into the same
    // container.
    for (const auto& s : context.shapes)
        if (s.fill.isGradient() && &s != &track)
            selected = &s;
    ASSERT_NE(selected, nullptr);
    expectColour(selected->fill.gradient->getColour(0), editorAccent.brighter(0.15f).withMultipliedAlpha(0.45f),
                 "selected");

    const float cw = 316.0f / 3.0f;
    ASSERT_FALSE(context.placed.empty());
    for (const auto& glyph : context.placed)
    {
        // When disabled, the selected label changes from white to a dark colour at 0.45 alpha,
        // while the other labels stay at full strength.
        const int cell = (int) ((glyph.position.x - 3.0f) / cw);
        expectColour(glyph.colour,
                     cell == 1 ? juce::Colour(0xff24262cu).withAlpha(0.45f) : juce::Colour(0xff3a3d45u), "label");
    }
}

TEST_F(SegmentedTest, NoLabelsDrawOneEmptyCell)
{
    row->labels.clear();
    ShapeRecordingContext context(1.0f);
    paint(context);
    EXPECT_TRUE(context.placed.empty());
    ASSERT_EQ(context.shapes.size(), 4u); // track, outline, shadow and fill of the one cell
    // Without labels the painting counts one cell, which takes the whole 316.
    EXPECT_NEAR(context.shapes[3].bounds.getWidth(), 316.0f, 1e-3f);
    // With no labels there is no valid index, so indexAt returns -1 even inside the row; code that
    // uses the result as an index has to allow for that.
    EXPECT_EQ(row->indexAt(100), -1);
}
} // namespace
