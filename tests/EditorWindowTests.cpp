/*
 * Opens the plug-in's editor on a test harness and checks geometry, rendering, parameter bindings,
 * texts and shutdown by reading the editor's members directly. Layout is stated in logical units
 * on a 960 by 600 canvas; a window scale, stored in the settings file, turns these into pixels.
 * Tests that choose a scale build the harness unopened, write that file and then call open(),
 * because the size is settled at opening. The others use a default-built harness, whose editor is
 * there at once. Editors come and go with their harness, so the shared control table holds
 * accessors instead of references.
 */
#include "editor/ZephelEditor.h"
#include "engine/Parameters.h"
#include "engine/RoomTable.h"

#include "support/EditorHarness.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using tilvane::test::EditorHarness;

namespace
{
// Writes a settings file with one value, windowScale, for the next editor to open with. The text
// goes into the XML attribute unescaped, so it may be a word such as "wide" but must hold no quote
// or ampersand. A failed ASSERT returns from this helper alone; the calling test runs on with the
// failure recorded.
void storeScaleText(const juce::File& file, const juce::String& text)
{
    // The directory has to exist before the file can be written into it.
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"windowScale\" "
                                     "val=\""
                                     + text + "\"/>\n</PROPERTIES>\n"));
}

// A control's rectangle in window pixels, through the canvas's scale.
juce::Rectangle<int> inWindow(ZephelEditor& editor, juce::Component& control)
{
    // getLocalArea() converts through the parent chain, including the canvas's transform, and
    // returns whole pixels. At scale 0.75 the Menu key's top edge, 6, would be 4.5, which an
    // integer rectangle cannot hold, so callers compare with a tolerance of one pixel.
    return editor.getLocalArea(&control, control.getLocalBounds());
}

// One expected position: how to find the control in a given editor, and where it must lie.
struct Placed
{
    const char* name;
    // Looks the control up in the editor passed in, since a reference taken from one editor would
    // dangle once that editor is closed. The knob and Space entries dereference pointers, so the
    // editor must already have built its controls.
    std::function<juce::Component&(ZephelEditor&)> control;
    // Relative to the canvas, in units that stay the same when the window is resized.
    juce::Rectangle<int> logical;
};

// Built on first use and shared by later calls; the lambdas capture nothing, so the list depends
// on no particular editor. The glow and fog rectangles hold only while room 0 is shown, because
// selecting a room places both views anew.
const std::vector<Placed>& placedControls()
{
    static const std::vector<Placed> controls {
        { "Menu", [](ZephelEditor& e) -> juce::Component& { return e.menuKey; }, { 240, 6, 28, 28 } },
        { "Save", [](ZephelEditor& e) -> juce::Component& { return e.saveKey; }, { 272, 6, 28, 28 } },
        { "Preset", [](ZephelEditor& e) -> juce::Component& { return e.presetField; }, { 304, 6, 216, 28 } },
        { "Previous preset", [](ZephelEditor& e) -> juce::Component& { return e.previousKey; }, { 524, 6, 28, 28 } },
        { "Next preset", [](ZephelEditor& e) -> juce::Component& { return e.nextKey; }, { 556, 6, 28, 28 } },
        { "A", [](ZephelEditor& e) -> juce::Component& { return e.aKey; }, { 684, 6, 28, 28 } },
        { "B", [](ZephelEditor& e) -> juce::Component& { return e.bKey; }, { 716, 6, 28, 28 } },
        { "A>B", [](ZephelEditor& e) -> juce::Component& { return e.copyKey; }, { 748, 6, 44, 28 } },
        { "Undo", [](ZephelEditor& e) -> juce::Component& { return e.undoKey; }, { 804, 6, 28, 28 } },
        { "Redo", [](ZephelEditor& e) -> juce::Component& { return e.redoKey; }, { 836, 6, 28, 28 } },
        { "Settings", [](ZephelEditor& e) -> juce::Component& { return e.settingsKey; }, { 876, 6, 28, 28 } },
        { "Help", [](ZephelEditor& e) -> juce::Component& { return e.helpKey; }, { 908, 6, 28, 28 } },
        { "logo", [](ZephelEditor& e) -> juce::Component& { return e.logo; }, { 280, 44, 400, 104 } },
        { "ROOM", [](ZephelEditor& e) -> juce::Component& { return *e.roomKnob; }, { 53, 215, 230, 224 } },
        { "DOOR", [](ZephelEditor& e) -> juce::Component& { return *e.doorKnob; }, { 677, 215, 230, 224 } },
        { "TILE", [](ZephelEditor& e) -> juce::Component& { return *e.tileKnob; }, { 724, 433, 136, 101 } },
        { "MIX", [](ZephelEditor& e) -> juce::Component& { return *e.mixKnob; }, { 147, 545, 62, 55 } },
        { "Space", [](ZephelEditor& e) -> juce::Component& { return *e.spaceKeys; }, { 319, 474, 322, 44 } },
        { "IN", [](ZephelEditor& e) -> juce::Component& { return e.inMeter; }, { 24, 544, 120, 56 } },
        { "OUT", [](ZephelEditor& e) -> juce::Component& { return e.outMeter; }, { 212, 544, 120, 56 } },
        { "Duck", [](ZephelEditor& e) -> juce::Component& { return e.duckKey; }, { 360, 558, 70, 28 } },
        { "Engage", [](ZephelEditor& e) -> juce::Component& { return e.engageKey; }, { 800, 552, 136, 40 } },
        // The glow and fog layers of the first room (hotel bathroom).
        { "glow", [](ZephelEditor& e) -> juce::Component& { return e.glowView; }, { 0, 432, 300, 112 } },
        { "fog", [](ZephelEditor& e) -> juce::Component& { return e.fogView; }, { 371, 150, 219, 116 } },
    };
    return controls;
}
} // namespace

// The stored scale is held between 0.75 and 2 and multiplies 960 by 600: 1.25 gives 1200 by 750, 3
// is cut to 2 and gives 1920 by 1200, 0.5 is raised to 0.75 and gives 720 by 450. Text that is no
// number must open at the smallest size, while "nan" must give 960 by 600, the same as having no
// file.
TEST(EditorWindow, OpeningSizeComesFromTheSettingsFileWhichOpeningNeverWrites)
{
    struct Case
    {
        const char* stored; // nullptr: no settings file
        int width, height;
        bool waitForTimers; // also let the message loop run past the saving delay before closing
    };
    const std::vector<Case> cases {
        { nullptr, 960, 600, true },   { "1.25", 1200, 750, false }, { "3", 1920, 1200, true },
        { "0.5", 720, 450, false },    { "wide", 720, 450, false },  { "nan", 960, 600, false },
        { "1.5000", 1440, 900, false }, { "0.8", 768, 480, false },
    };

    for (const auto& c : cases)
    {
        // Built this way the harness has no open editor yet, which leaves room to put the file in
        // place before open() settles the size.
        EditorHarness harness(false, false);
        const auto file = harness.settingsFile();
        if (c.stored != nullptr)
            storeScaleText(file, c.stored);
        // Keeps the exact text, so even a rewrite with the same meaning, such as 1.5000 saved
        // again as 1.5, shows up as a difference.
        const auto before = c.stored != nullptr ? file.loadFileAsString() : juce::String();

        harness.open();
        EXPECT_EQ(harness.editor->getWidth(), c.width) << (c.stored ? c.stored : "no file");
        EXPECT_EQ(harness.editor->getHeight(), c.height) << (c.stored ? c.stored : "no file");

        // Nothing is written by opening, nor by closing soon after, nor by the timers in between.
        if (c.waitForTimers)
            EditorHarness::pump(700);
        harness.close();
        // Lets messages still queued after the close run, so that a late write would land before
        // the comparison. With no stored value even the settings directory must not have been
        // created.
        EditorHarness::pump(50);
        if (c.stored == nullptr)
            EXPECT_FALSE(file.getParentDirectory().exists());
        else
            EXPECT_EQ(file.loadFileAsString(), before) << c.stored;
    }
}

// Checks each position twice: exactly, in logical units on the canvas, and in window pixels, where
// rounding is allowed for. A control laid out in pixels by mistake would pass at scale 1 and fail
// at 0.75 or 2.
TEST(EditorWindow, EveryControlSitsOnTheCanvasScaledByTheWindowWidth)
{
    for (const float scale : { 0.75f, 1.0f, 2.0f })
    {
        EditorHarness harness(false, false);
        storeScaleText(harness.settingsFile(), juce::String(scale, 4));
        harness.open();
        auto& editor = *harness.editor;
        // The three scales are exact in binary, so 960 times 0.75 is exactly 720 and the cast
        // drops nothing. A scale without an exact binary form could land just below the whole
        // number and lose a pixel here.
        ASSERT_EQ(editor.getWidth(), static_cast<int>(960 * scale));

        // The canvas keeps its logical bounds; only its transform scales it.
        EXPECT_EQ(editor.content.getBounds(), juce::Rectangle<int>(0, 0, 960, 600));
        EXPECT_TRUE(editor.content.getTransform() == juce::AffineTransform::scale(scale)) << scale;
        // The overlay is a child of the editor and not of the canvas, so its bounds are in window
        // pixels and must match the whole window.
        EXPECT_EQ(editor.noticesOverlay.getBounds(), editor.getLocalBounds()) << scale;
        // The look-and-feel follows the window only up to 1.5: at scale 2 the canvas doubles while
        // this value stays at 1.5.
        EXPECT_FLOAT_EQ(editor.lookAndFeel->scale, juce::jlimit(0.75f, 1.5f, scale));

        for (const auto& placed : placedControls())
        {
            auto& control = placed.control(editor);
            // getBounds() is relative to the parent, so the comparison with the logical rectangle
            // means something only if the parent is the canvas.
            EXPECT_EQ(control.getParentComponent(), &editor.content) << placed.name;
            EXPECT_EQ(control.getBounds(), placed.logical) << placed.name;
            // For DOOR, {677, 215, 230, 224}, scale 2 gives left 1354, top 430, right 1814 and
            // bottom 878.
            const auto expected = placed.logical.toFloat() * scale;
            const auto actual = inWindow(editor, control).toFloat();
            EXPECT_NEAR(actual.getX(), expected.getX(), 1.0f) << placed.name << " at " << scale;
            EXPECT_NEAR(actual.getY(), expected.getY(), 1.0f) << placed.name << " at " << scale;
            EXPECT_NEAR(actual.getRight(), expected.getRight(), 1.0f) << placed.name << " at " << scale;
            EXPECT_NEAR(actual.getBottom(), expected.getBottom(), 1.0f) << placed.name << " at " << scale;
        }

        // A click at a control's centre in window pixels reaches that control (hit tests need a visible window).
        editor.setVisible(true);
        // These are logical points inside the rectangles of the table, not always at their middle.
        // ENGAGE spans 800 to 936 with its centre at 868, yet the point used is 916, over the
        // lamp; 830 lies inside the same rectangle and must still miss, so the key's hit area is
        // narrower than its bounds.
        const std::vector<std::pair<juce::Point<float>, juce::Component*>> clicks {
            { { 168, 318 }, editor.roomKnob.get() }, { { 792, 318 }, editor.doorKnob.get() },
            { { 792, 484 }, editor.tileKnob.get() }, { { 178, 572 }, editor.mixKnob.get() },
            { { 254, 20 }, &editor.menuKey },        { { 412, 20 }, &editor.presetField },
            { { 480, 496 }, editor.spaceKeys.get() }, { { 395, 572 }, &editor.duckKey },
            { { 916, 572 }, &editor.engageKey },
        };
        for (const auto& [logical, control] : clicks)
        {
            const auto pixel = (logical * scale).roundToInt();
            // getComponentAt() returns the deepest component under the point, so a layer lying
            // above the control, or a child inside it, that accepts the mouse would be reported in
            // its place.
            EXPECT_EQ(editor.getComponentAt(pixel), control)
                << control->getName() << " at " << scale << " (" << pixel.toString() << ")";
        }
        // The word "ENGAGE" left of the lamp is no target.
        EXPECT_NE(editor.getComponentAt((juce::Point<float>(830, 572) * scale).roundToInt()), &editor.engageKey);
    }
}

// The limits are the scales 0.75 and 2 applied to 960 by 600, and 960 / 600 = 1.6 is the ratio
// held while resizing. A change to the base size or the scale range alters these limits together
// with the sizes expected at opening.
TEST(EditorWindow, WindowLimitsKeepTheAspectRatio)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    EXPECT_TRUE(editor.isResizable());
    auto* constrainer = editor.getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_EQ(constrainer->getMinimumWidth(), 720);
    EXPECT_EQ(constrainer->getMinimumHeight(), 450);
    EXPECT_EQ(constrainer->getMaximumWidth(), 1920);
    EXPECT_EQ(constrainer->getMaximumHeight(), 1200);
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 1.6);
    EXPECT_TRUE(editor.isOpaque());
    EXPECT_TRUE(editor.getWantsKeyboardFocus());
    // The overlay spans the whole window, so it has to start hidden or it would lie over the
    // controls.
    EXPECT_FALSE(editor.noticesOverlay.isVisible());
    EXPECT_EQ(editor.noticesOverlay.getParentComponent(), &editor);
}

// Paints the editor into an image and samples single pixels, so no window on screen and no stored
// reference picture is needed.
TEST(EditorWindow, RendersHeadlessAtEveryScale)
{
    for (const float scale : { 0.75f, 1.0f, 2.0f })
    {
        EditorHarness harness(false, false);
        storeScaleText(harness.settingsFile(), juce::String(scale, 4));
        harness.open();
        auto& editor = *harness.editor;

        // A factor of 1 keeps one image pixel for one window pixel. The window scale is then
        // applied once, in the lambda below; a larger factor here would put the sample points in
        // the wrong places.
        const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
        ASSERT_EQ(image.getWidth(), editor.getWidth());
        ASSERT_EQ(image.getHeight(), editor.getHeight());

        const auto at = [&](float x, float y) {
            return image.getPixelAt(juce::roundToInt(x * scale), juce::roundToInt(y * scale));
        };
        // The bars are black where no control lies, the photo area is not.
        EXPECT_EQ(at(630, 20).getARGB(), 0xff000000u) << scale;
        // At x 480 the bottom bar has a gap between Duck, which ends at 430, and ENGAGE, which
        // starts at 800. The point (630, 20) lies in the top bar's gap between Next preset, ending
        // at 584, and A, starting at 684. A control moved into either gap would upset these
        // samples as well as the position table.
        EXPECT_EQ(at(480, 597).getARGB(), 0xff000000u) << scale;
        // Between ROOM, which ends at 283, and DOOR, which starts at 677, and below the fog view,
        // which ends at 266.
        EXPECT_NE(at(480, 300).getARGB(), 0xff000000u) << scale;
        // A separator of the bottom bar: white at 0.16 over black.
        const auto separator = image.getPixelAt(juce::roundToInt(346.5f * scale), juce::roundToInt(570 * scale));
        // 0.16 x 255 = 40.8, hence 41, with a margin of 3 for rounding in the blend. The sample
        // lies between OUT, which ends at 332, and Duck, which starts at 360.
        EXPECT_NEAR(separator.getRed(), 41, 3) << scale;
        // The title's letters are drawn in the top bar's left part.
        bool lit = false;
        // Half a unit is one pixel at scale 2, so no pixel is skipped even there and thin strokes
        // are found. One pixel brighter than half is enough and ends both loops.
        for (float x = 24; x < 80 && !lit; x += 0.5f)
            for (float y = 22; y < 34 && !lit; y += 0.5f)
                lit = at(x, y).getBrightness() > 0.5f;
        EXPECT_TRUE(lit) << scale;
    }
}

// Takes two pictures of equal size, the whole editor and the bare photo, and compares how much the
// brightness changes across the logo view's edges in each.
TEST(EditorWindow, TheLogoMeetsThePhotoAroundItWithoutAnEdge)
{
    // The logo view (280, 44, 400, 104) draws the photo under its own darkening: across each of its edges the
    // picture must run on as the photo does, while its middle stays dark behind the wordmark.
    for (const float scale : { 1.0f, 2.0f })
    {
        EditorHarness harness(false, false);
        storeScaleText(harness.settingsFile(), juce::String(scale, 4));
        harness.open();
        auto& editor = *harness.editor;
        const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
        // Mean of the three colour channels, 0 to 255, of the pixel that contains the point.
        // Flooring matters at the edges: at scale 1, y 147.5 and 148.5 fall in rows 147 and 148,
        // on either side of the view's bottom at 148, whereas rounding could move a sample to the
        // other side.
        const auto levelIn = [scale](const juce::Image& picture, float x, float y) {
            const auto c = picture.getPixelAt(static_cast<int>(std::floor(x * scale)),
                                              static_cast<int>(std::floor(y * scale)));
            return (c.getRed() + c.getGreen() + c.getBlue()) / 3;
        };
        const auto level = [&](float x, float y) { return levelIn(image, x, y); };
        // The bare backdrop (the photo) at the same pixel scale, for the photo's own change across each edge.
        editor.logo.cachedScale = -1.0f;
        juce::Image plain(juce::Image::RGB, image.getWidth(), image.getHeight(), true);
        {
            juce::Graphics g(plain);
            // The same scale as the canvas's transform puts each part of the photo on the same
            // pixel in both pictures, which the comparison depends on.
            g.addTransform(juce::AffineTransform::scale(scale));
            editor.roomArtwork.drawBackdrop(g, { 0.0f, 0.0f });
        }
        const auto plainLevel = [&](float x, float y) { return levelIn(plain, x, y); };
        // One device pixel inside against one outside: the step between them is the photo's own step (a grout
        // line may run right along an edge), not a seam of the view.
        const float px = 1.0f / scale;
        // The point must lie half a device pixel inside the view and the direction must have
        // length 1, so that the two samples are neighbours. If the editor goes from 90 to 70
        // across a grout line and the photo from 91 to 70, the steps 20 and 21 differ by 1 and
        // pass, though 90 against 70 alone would look like a seam.
        const auto across = [&](juce::Point<float> inside, juce::Point<float> outward, const char* edge) {
            const auto outside = inside + outward * px;
            const int step = level(inside.x, inside.y) - level(outside.x, outside.y);
            const int photoStep = plainLevel(inside.x, inside.y) - plainLevel(outside.x, outside.y);
            EXPECT_LE(std::abs(step - photoStep), 3)
                << edge << " at " << inside.toString() << ", scale " << scale << ": " << level(inside.x, inside.y)
                << " inside, " << level(outside.x, outside.y) << " outside; the photo "
                << plainLevel(inside.x, inside.y) << " and " << plainLevel(outside.x, outside.y);
        };
        for (const float x : { 300.0f, 380.0f, 480.0f, 560.0f, 660.0f })
        {
            across({ x, 148.0f - 0.5f * px }, { 0.0f, 1.0f }, "bottom");
            across({ x, 44.0f + 0.5f * px }, { 0.0f, -1.0f }, "top");
        }
        for (const float y : { 60.0f, 96.0f, 130.0f })
        {
            across({ 280.0f + 0.5f * px, y }, { -1.0f, 0.0f }, "left");
            across({ 680.0f - 0.5f * px, y }, { 1.0f, 0.0f }, "right");
        }
        // Behind the wordmark the photo is still darkened to less than two thirds.
        EXPECT_LT(level(480.0f, 100.0f), plainLevel(480.0f, 100.0f) * 2 / 3) << scale;
    }
}

// Collects the font height at three window scales and expects the same number from each:
// layoutTitle() works in canvas units, and the canvas's transform does the enlarging.
TEST(EditorWindow, TitleIsFittedInLogicalUnitsWhateverTheWindowSize)
{
    std::vector<float> heights;
    for (const float scale : { 0.75f, 1.0f, 2.0f })
    {
        EditorHarness harness(false, false);
        storeScaleText(harness.settingsFile(), juce::String(scale, 4));
        harness.open();
        const auto title = harness.editor->content.layoutTitle();
        // Fatal, because the lines below index both entries. Leaving the test here also means that
        // the final comparison is reached only with three heights collected.
        ASSERT_EQ(title.texts.size(), 2u);
        EXPECT_EQ(title.texts[0].text, "TILVANE");
        EXPECT_EQ(title.texts[1].text, "REVERB EFFECT");
        EXPECT_EQ(title.texts[0].colour, zephel::palette().text);
        EXPECT_EQ(title.texts[1].colour, zephel::palette().textDim);
        EXPECT_FLOAT_EQ(title.texts[0].area.getX(), 24.0f);
        // The two parts fit into 234 units, the second following the first after one space.
        EXPECT_LE(title.texts[1].area.getRight(), 234.0f + 0.01f);
        EXPECT_GT(title.texts[1].area.getX(), title.texts[0].area.getRight());
        const float h = title.texts[0].font.getHeight();
        EXPECT_GE(h, 7.5f);
        EXPECT_LE(h, 9.5f);
        heights.push_back(h);
    }
    EXPECT_FLOAT_EQ(heights[0], heights[1]);
    EXPECT_FLOAT_EQ(heights[1], heights[2]);
}

// The order within a round matters: the starting value is compared before the knob is moved, and
// the parameter is then set to 0.2 while the knob stands at 0.9, so the second direction has a
// real change to carry.
TEST(EditorWindow, KnobsAreBoundToTheirParametersBothWays)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    struct Case
    {
        const char* id;
        klpmkit::RoomKnob* knob;
        const char* caption;
        const char* minCaption;
        const char* maxCaption;
    };
    const std::vector<Case> cases {
        { ParameterIds::room, editor.roomKnob.get(), "Room", "SMALL", "LARGE" },
        { ParameterIds::door, editor.doorKnob.get(), "Door", "OPEN", "CLOSED" },
        { ParameterIds::tile, editor.tileKnob.get(), "Tile", "SOFT", "HARD" },
        { ParameterIds::mix, editor.mixKnob.get(), "Mix", "", "" },
    };

    for (const auto& c : cases)
    {
        auto& knob = *c.knob;
        auto& parameter = harness.parameter(c.id);
        EXPECT_EQ(knob.caption, c.caption);
        EXPECT_EQ(knob.minCaption, c.minCaption);
        EXPECT_EQ(knob.maxCaption, c.maxCaption);
        EXPECT_EQ(knob.undoHistory, &harness.processor.undoHistory) << c.id;
        EXPECT_TRUE(static_cast<bool>(knob.onRightClick)) << c.id;
        EXPECT_DOUBLE_EQ(knob.getValue(), static_cast<double>(harness.plain(c.id))) << c.id;

        // Knob to parameter: one gesture that the host sees and the undo history records.
        HostProbe probe(harness.processor);
        // A synchronous notification runs the listeners before setValue() returns, so the
        // parameter can be read on the next line without pumping messages.
        knob.setValue(0.9, juce::sendNotificationSync);
        EXPECT_NEAR(harness.plain(c.id), 0.9f, 1.0e-6f) << c.id;
        EXPECT_GE(probe.totalChanges(), 1) << c.id;

        // Parameter to knob (host automation).
        parameter.setValueNotifyingHost(parameter.convertTo0to1(0.2f));
        // No messages are pumped here either, so the knob must follow at once. 0.2f widened to
        // double is not exactly 0.2, hence the tolerance.
        EXPECT_NEAR(knob.getValue(), 0.2, 1.0e-6) << c.id;

        // Double-click and Alt-click return to the default value.
        const auto defaultValue = static_cast<double>(parameter.convertFrom0to1(parameter.getDefaultValue()));
        EXPECT_TRUE(knob.isDoubleClickReturnEnabled()) << c.id;
        // getDefaultValue() is normalised, 0 to 1, and was converted above to the plain value that
        // the knob works in.
        EXPECT_DOUBLE_EQ(knob.getDoubleClickReturnValue(), defaultValue) << c.id;
    }

    // Read-outs: ROOM shows the decay of the current room, the others whole percentages (halves to even).
    EXPECT_EQ(editor.roomKnob->formatValue(0.4), decayReadout(0, 0.4f).upToFirstOccurrenceOf(" ", false, false) + " SEC");
    // The read-out takes the number before the first space of decayReadout() and adds its own
    // unit. Spelling the result out catches a change inside decayReadout() that would move both
    // sides of the comparison above.
    EXPECT_EQ(editor.roomKnob->formatValue(0.4), "0.50 SEC");
    // A normalised 1 picks the last of the three rooms, index 2. formatValue() has to look the
    // room up when it is called, since the same 0.4 must now give that room's decay.
    harness.parameter(ParameterIds::space).setValueNotifyingHost(1.0f);
    EXPECT_EQ(editor.roomKnob->formatValue(0.4),
              decayReadout(2, 0.4f).upToFirstOccurrenceOf(" ", false, false) + " SEC");
    EXPECT_EQ(editor.roomKnob->formatDetail(0.4), roomReadout(0.4f));
    // 12.5 goes to 12, where rounding halves up would give 13; for TILE 13.5 goes to 14, where
    // cutting off the fraction would give 13. The two cases together pin halves to even.
    EXPECT_EQ(editor.doorKnob->formatValue(0.125), "12 %");
    EXPECT_EQ(editor.tileKnob->formatValue(0.135), "14 %");
    EXPECT_EQ(editor.mixKnob->formatValue(1.0), "100 %");
    // MIX has no detail text, so its function is empty and a caller has to test formatDetail
    // before using it.
    EXPECT_FALSE(static_cast<bool>(editor.mixKnob->formatDetail));
    EXPECT_EQ(editor.doorKnob->formatDetail(0.3), doorReadout(0.3f));
    EXPECT_EQ(editor.tileKnob->formatDetail(0.3), tileReadout(0.3f));
}

// The wording is compared exactly, line breaks included: a heading in capitals, then a newline and
// the explanation where there is one.
TEST(EditorWindow, ControlsCarryTheirNamesIconsAndTooltips)
{
    EditorHarness harness;
    auto& editor = *harness.editor;

    struct Case
    {
        const char* what;
        std::function<juce::Component&(ZephelEditor&)> control;
        const char* name; // nullptr: the control names itself
        const char* tooltip;
    };
    const std::vector<Case> cases {
        { "menu", [](ZephelEditor& e) -> juce::Component& { return e.menuKey; }, "Menu",
          "MENU\nPresets, reset to default, save and load preset files, check for updates." },
        { "save", [](ZephelEditor& e) -> juce::Component& { return e.saveKey; }, "Save",
          "SAVE\nSave these settings as a preset file." },
        { "preset", [](ZephelEditor& e) -> juce::Component& { return e.presetField; }, "Preset",
          "PRESET\nThe preset these settings came from. Click for the list." },
        { "previous", [](ZephelEditor& e) -> juce::Component& { return e.previousKey; }, "Previous preset",
          "PREVIOUS PRESET" },
        { "next", [](ZephelEditor& e) -> juce::Component& { return e.nextKey; }, "Next preset", "NEXT PRESET" },
        { "A", [](ZephelEditor& e) -> juce::Component& { return e.aKey; }, "A", "A\nEdit settings A." },
        { "B", [](ZephelEditor& e) -> juce::Component& { return e.bKey; }, "B", "B\nEdit settings B." },
        { "copy", [](ZephelEditor& e) -> juce::Component& { return e.copyKey; }, "A>B",
          "A>B\nOn A: copy A to B. On B: copy A over these settings." },
        { "undo", [](ZephelEditor& e) -> juce::Component& { return e.undoKey; }, "Undo", "UNDO\nCtrl+Z" },
        { "redo", [](ZephelEditor& e) -> juce::Component& { return e.redoKey; }, "Redo",
          "REDO\nCtrl+Shift+Z or Ctrl+Y" },
        { "settings", [](ZephelEditor& e) -> juce::Component& { return e.settingsKey; }, "Settings",
          "SETTINGS\nWindow size, MIDI, notices, about." },
        { "help", [](ZephelEditor& e) -> juce::Component& { return e.helpKey; }, "Help", "HELP\nOpens the manual." },
        { "duck", [](ZephelEditor& e) -> juce::Component& { return e.duckKey; }, "Duck",
          "DUCK\nThe room steps back while you sing or play, and blooms in the gaps." },
        { "engage", [](ZephelEditor& e) -> juce::Component& { return e.engageKey; }, "Engage",
          "ENGAGE\nThe effect on or off (the host's bypass)." },
        { "room", [](ZephelEditor& e) -> juce::Component& { return *e.roomKnob; }, nullptr,
          "ROOM\nHow big the bathroom is: the chosen space from 0.70 to 1.45 times its measured size, so it rings "
          "shorter or longer." },
        { "door", [](ZephelEditor& e) -> juce::Component& { return *e.doorKnob; }, nullptr,
          "DOOR\nPuts the music outside the bathroom door: muffles it, and the tiled room around you rings with what "
          "comes through. 0 to 100 %." },
        { "tile", [](ZephelEditor& e) -> juce::Component& { return *e.tileKnob; }, nullptr,
          "TILE\nHow hard the walls are: soft towels and a curtain, up to bright, ringing tile and porcelain. 0 to "
          "100 %." },
        { "mix", [](ZephelEditor& e) -> juce::Component& { return *e.mixKnob; }, nullptr,
          "MIX\nThe room against your dry signal. 0 to 100 %." },
    };
    for (const auto& c : cases)
    {
        auto& control = c.control(editor);
        if (c.name != nullptr)
        {
            EXPECT_EQ(control.getName(), c.name) << c.what;
        }
        // Component itself has no tooltip, so the cast finds the interface that carries it. The
        // null check is fatal because the pointer is used on the next line.
        auto* tips = dynamic_cast<juce::SettableTooltipClient*>(&control);
        ASSERT_NE(tips, nullptr) << c.what;
        EXPECT_EQ(tips->getTooltip(), c.tooltip) << c.what;
    }
    // The qualified call reads the general text from the base class and bypasses an override that
    // could answer with the tooltip of a single segment.
    EXPECT_EQ(editor.spaceKeys->juce::SettableTooltipClient::getTooltip(),
              "SPACE\nWhich real bathroom, measured: the hotel's, the cafe's restroom, or the guest bathtub.");

    // The top-bar keys: icon number and label.
    struct Key
    {
        // A reference, because components cannot be copied; it is valid while this editor is open.
        zephel::DarkKey& key;
        // 0 for the keys that show a label; the keys with numbers 1 to 8 have an empty one.
        int icon;
        const char* label;
    };
    const std::vector<Key> keys {
        { editor.menuKey, 1, "" },     { editor.saveKey, 2, "" },   { editor.previousKey, 3, "" },
        { editor.nextKey, 4, "" },     { editor.aKey, 0, "A" },     { editor.bKey, 0, "B" },
        { editor.copyKey, 0, "A>B" },  { editor.undoKey, 5, "" },   { editor.redoKey, 6, "" },
        { editor.settingsKey, 7, "" }, { editor.helpKey, 8, "" },
    };
    for (const auto& k : keys)
    {
        EXPECT_EQ(k.key.icon, k.icon) << k.key.getName();
        EXPECT_EQ(k.key.label, k.label) << k.key.getName();
    }

    // The preset field and ENGAGE: titled buttons with the pointing hand that never take the keyboard focus.
    for (juce::Component* button : { static_cast<juce::Component*>(&editor.presetField),
                                     static_cast<juce::Component*>(&editor.engageKey) })
    {
        // JUCE hands the title to screen readers, so it has to agree with the name.
        EXPECT_EQ(button->getTitle(), button->getName());
        EXPECT_FALSE(button->getWantsKeyboardFocus()) << button->getName();
        EXPECT_TRUE(button->getMouseCursor() == juce::MouseCursor(juce::MouseCursor::PointingHandCursor))
            << button->getName();
    }
    EXPECT_EQ(editor.duckKey.getTitle(), "Duck");
}

TEST(EditorWindow, SpaceCellsAndTooltipsComeFromTheRoomTable)
{
    EditorHarness harness;
    auto& space = *harness.editor->spaceKeys;
    // The counts are fatal, so a table that is too short stops the test before its entries are
    // indexed.
    ASSERT_EQ(space.labels.size(), numRooms);
    ASSERT_EQ(space.segmentTooltips.size(), numRooms);
    for (int room = 0; room < numRooms; ++room)
        EXPECT_EQ(space.labels[room], getRoomInfo(room).displayName);
    // Spelled out for room 0 to pin how the name and the RT60 are joined and that the time is
    // shown with two decimals.
    EXPECT_EQ(space.segmentTooltips[0],
              "SPACE\nHotel bathroom: a real bathroom, measured (RT60 0.50 s as measured).");
    EXPECT_EQ(space.getName(), "Space");
    // The answer may be the general text or that of one segment, so either is accepted.
    EXPECT_TRUE(space.getTooltip().startsWith("SPACE\n") || space.segmentTooltips.contains(space.getTooltip()));
}

// The processor and its MIDI-learn manager outlive the editor, so whatever the editor hooked into
// them must be undone on closing. A callback left behind would refer to a destroyed window.
TEST(EditorWindow, ClosingWhileLearningCancelsTheLearnAndDetachesEverything)
{
    EditorHarness harness;
    auto& manager = harness.processor.midiLearn;
    // Sets up the learning state by hand, with no menu or mouse: the editor's own parameter id,
    // then the manager.
    harness.editor->learningParameterId = "room";
    manager.startLearning();
    // Without this check, idle after closing could also mean that learning had never begun.
    ASSERT_EQ(manager.getLearnState(), MidiLearnManager::LearnState::listening);

    harness.close();
    EXPECT_EQ(manager.getLearnState(), MidiLearnManager::LearnState::idle);
    EXPECT_FALSE(static_cast<bool>(manager.onStateChange));

    // Parameter changes after the editor has gone reach no listener of it.
    harness.turn(ParameterIds::mix, 0.7f);
    // Lets asynchronous notifications of the change arrive. Nothing is compared here: a listener
    // still registered would be called on a destroyed editor, which shows as a crash.
    EditorHarness::pump(50);

    // A second editor on the same processor shows the same state.
    harness.parameter(ParameterIds::space).setValueNotifyingHost(1.0f);
    // Slot 1 is B. The space is set before the switch and is still expected at 2 after it. The new
    // editor must read room, slot and preset from the processor as it opens, because no change is
    // sent to it afterwards.
    harness.processor.switchCompareSlot(1);
    harness.open();
    EXPECT_EQ(harness.editor->roomArtwork.selected, 2);
    EXPECT_EQ(harness.editor->spaceKeys->selectedIndex, 2);
    EXPECT_TRUE(harness.editor->bKey.lit);
    EXPECT_FALSE(harness.editor->aKey.lit);
    EXPECT_EQ(harness.editor->presetField.presetText, harness.processor.getProgramName(harness.processor.getCurrentProgram()));
}

// An index out of range is clamped: -1 shows room 0 and 7 shows room 2, the last one. Because 2
// follows 7, the same room is also selected twice running, and placement and cache reset must hold
// for the repeat.
TEST(EditorWindow, SelectingARoomPlacesItsLayersAndClampsTheIndex)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    struct Case
    {
        int requested, shown;
    };
    for (const auto& c : std::vector<Case> { { 1, 1 }, { -1, 0 }, { 7, 2 }, { 2, 2 }, { 0, 0 } })
    {
        // A planted positive value, so that finding -1 afterwards shows that the call reset it.
        editor.logo.cachedScale = 2.0f;
        editor.selectRoomArtwork(c.requested);
        EXPECT_EQ(editor.roomArtwork.selected, c.shown) << c.requested;
        const auto& artwork = editor.roomArtwork.artworks[static_cast<size_t>(c.shown)];
        // Component bounds are whole numbers, so the layer's rectangle is rounded outward: an
        // extent of 10.4 to 20.2 would become 10 to 21, and no edge is cut off.
        EXPECT_EQ(editor.glowView.getBounds(), artwork.glow.bounds.getSmallestIntegerContainer()) << c.requested;
        EXPECT_EQ(editor.fogView.getBounds(), artwork.fog.bounds.getSmallestIntegerContainer()) << c.requested;
        EXPECT_FLOAT_EQ(editor.logo.cachedScale, -1.0f) << c.requested; // the views render afresh
        EXPECT_FLOAT_EQ(editor.fogView.cachedScale, -1.0f) << c.requested;
    }

    // The dark spots under ROOM, DOOR and TILE.
    ASSERT_EQ(editor.roomArtwork.spots.size(), 3u);
    // The spot's x is the middle of its knob: 53 + 230 / 2 = 168 for ROOM and 677 + 115 = 792 for
    // DOOR. Moving a knob means moving its spot too.
    EXPECT_FLOAT_EQ(editor.roomArtwork.spots[0].x, 168.0f);
    EXPECT_FLOAT_EQ(editor.roomArtwork.spots[0].y, 332.0f);
    EXPECT_FLOAT_EQ(editor.roomArtwork.spots[1].x, 792.0f);
    EXPECT_FLOAT_EQ(editor.roomArtwork.spots[2].radius, 90.0f);
}
