/*
 * Checks what the look and feel decides (colours, fonts, sizes, positions) and what it draws.
 * Drawing is tested in two ways: into an image, whose pixels are probed at chosen points, and into
 * a FontRecorder, which tells the font and colour of the glyphs without depending on antialiasing.
 * The LookAndFeelTest fixture builds a new look with the embedded typefaces for each test, so a
 * scale set in one test can't leak into the next. Expected colours come from the palette, and the
 * menu tests set look.scale before they measure or draw.
 */
#include "../editor/Palettes.h"
#include "../editor/Typefaces.h"
#include "../editor/ZephelLookAndFeel.h"
#include "support/RecordingGraphicsContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>

namespace
{
const zephel::Palette& pal()
{
    return zephel::palette();
}

// Records the font of every glyph as well as its colour.
class FontRecorder : public tilvane::test::RecordingGraphicsContext
{
public:
    // Font and colour as they stood when the glyph was drawn; later changes to the context don't
    // touch a stored entry.
    struct DrawnGlyph
    {
        int glyphNumber;
        juce::Font font;
        juce::Colour colour;
    };

    // In drawing order, with one entry per drawGlyph call.
    std::vector<DrawnGlyph> drawn;

    // A graphics context receives fill, font and glyphs in separate calls, so the latest fill is
    // remembered here and paired with the glyph in drawGlyph. The base call keeps the base class's
    // own recording going.
    void setFill(const juce::FillType& f) override
    {
        RecordingGraphicsContext::setFill(f);
        fillColour = f.colour;
    }
    void setFont(const juce::Font& f) override
    {
        RecordingGraphicsContext::setFont(f);
        currentFont = f;
    }
    void drawGlyph(int glyphNumber, const juce::AffineTransform& t) override
    {
        RecordingGraphicsContext::drawGlyph(glyphNumber, t);
        drawn.push_back({ glyphNumber, currentFont, fillColour });
    }

private:
    juce::Font currentFont;
    juce::Colour fillColour;
};

// Without a background the image stays fully transparent, so alpha tells whether a pixel was drawn
// on. With one, the caller can count the pixels that differ from it.
juce::Image blankImage(int w, int h, juce::Colour background = juce::Colours::transparentBlack)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    // The temporary Graphics ends with the statement, so the fill is finished before the image is
    // returned.
    if (!background.isTransparent())
        juce::Graphics(image).fillAll(background);
    return image;
}

// The largest of the three colour channels over a region: how bright the brightest drawn pixel is.
int brightestChannel(const juce::Image& image, juce::Rectangle<int> area)
{
    // An empty area returns 0, which fails a test that looks for bright pixels instead of passing
    // it.
    int best = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            best = juce::jmax(best, (int) c.getRed(), (int) c.getGreen(), (int) c.getBlue());
        }
    return best;
}

// The smallest channel value over a region. The area has to lie inside the image and on painted
// pixels: a transparent one reads as black and would pull the result to 0 with no dark ink
// present. An empty area gives 255.
int darkestChannel(const juce::Image& image, juce::Rectangle<int> area)
{
    int best = 255;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            best = juce::jmin(best, (int) c.getRed(), (int) c.getGreen(), (int) c.getBlue());
        }
    return best;
}

// Compares the full ARGB value, so a difference of a single step in one channel counts. That suits
// the checks that an area was left untouched.
int countPixelsUnlike(const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y) != background)
                ++n;
    return n;
}

class LookAndFeelTest : public ::testing::Test
{
protected:
    zephel::LookAndFeel look { zephel::loadEmbeddedTypefaces() };

    // Compares the typeface object, not its name, so a system font of the same name doesn't count.
    // The null check keeps a missing face from matching anything.
    bool usesFace(const juce::Font& font, bool bold) const
    {
        const auto& face = bold ? look.typefaces.bold : look.typefaces.regular;
        return face != nullptr && font.getTypefacePtr() == face;
    }

    // A fatal failure in SetUp keeps the test body from running, so missing typefaces are reported
    // here and not as a series of font mismatches.
    void SetUp() override
    {
        ASSERT_NE(look.typefaces.regular, nullptr);
        ASSERT_NE(look.typefaces.bold, nullptr);
    }
};

//==============================================================================
struct PrimaryCase
{
    // text, componentId and toggled describe the button; primary is the expected decision.
    const char* text;
    const char* componentId;
    bool toggled;
    bool primary;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PrimaryCase.
void PrintTo(const PrimaryCase& c, std::ostream* os)
{
    *os << "text \"" << c.text << "\", id \"" << c.componentId << "\", toggled " << c.toggled;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base next to the one from LookAndFeelTest.
class PrimaryButtonRule : public LookAndFeelTest, public ::testing::WithParamInterface<PrimaryCase>
{
};

TEST_P(PrimaryButtonRule, DecidesFillAndTextColour)
{
    const auto& c = GetParam();
    juce::TextButton button(c.text);
    button.setComponentID(c.componentId);
    // dontSendNotification changes the state without calling listeners; the test needs just the
    // state.
    button.setToggleState(c.toggled, juce::dontSendNotification);
    button.setSize(96, 28);

    EXPECT_EQ(zephel::isPrimaryButton(button), c.primary);

    // The colour argument is ignored: nothing red may reach the image.
    auto image = blankImage(96, 28);
    {
        // The inner scope ends the Graphics object before the pixels are read.
        juce::Graphics g(image);
        look.drawButtonBackground(g, button, juce::Colours::red, false, false);
    }
    const auto expectedFill = c.primary ? pal().text : pal().field;
    // The two probes sit 4 pixels inside the top and left edges, past the edge antialiasing and
    // away from the rounded corners.
    EXPECT_EQ(image.getPixelAt(48, 4).getARGB(), expectedFill.getARGB());
    EXPECT_EQ(image.getPixelAt(4, 14).getARGB(), expectedFill.getARGB());
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0) << "corners are rounded";

    FontRecorder recorder;
    {
        juce::Graphics g(recorder);
        look.drawButtonText(g, button, false, false);
    }
    // The loop below would pass without checking anything if no glyph had been drawn.
    ASSERT_FALSE(recorder.drawn.empty());
    for (const auto& glyph : recorder.drawn)
    {
        EXPECT_EQ(glyph.colour.getARGB(), (c.primary ? pal().ink : pal().text).getARGB());
        EXPECT_TRUE(usesFace(glyph.font, true));
        // Fits 0.55 of the button height with a ceiling of 15: 28 x 0.55 = 15.4, cut to 15.
        EXPECT_FLOAT_EQ(glyph.font.getHeight(), 15.0f);
    }
}

// A button is primary through any one of three things: the exact text "OK" or "Save", the exact
// component ID "primary", or being toggled on. The other rows show that letter case matters in
// text and ID alike, and that "Save as" doesn't pass as "Save".
INSTANTIATE_TEST_SUITE_P(LookAndFeel, PrimaryButtonRule,
                         ::testing::Values(PrimaryCase { "OK", "", false, true },
                                           PrimaryCase { "ok", "", false, false },
                                           PrimaryCase { "Ok", "", false, false },
                                           PrimaryCase { "Save", "", false, true },
                                           PrimaryCase { "SAVE", "", false, false },
                                           PrimaryCase { "Save as", "", false, false },
                                           PrimaryCase { "Retry", "primary", false, true },
                                           PrimaryCase { "Retry", "Primary", false, false },
                                           PrimaryCase { "Close", "", true, true },
                                           PrimaryCase { "Close", "", false, false }));

struct ButtonStateCase
{
    // The first three fields are inputs. Hover and press go to drawButtonBackground as plain
    // arguments, so no mouse events are needed.
    bool primary;
    bool highlighted;
    bool down;
    juce::Colour fill;
};

TEST_F(LookAndFeelTest, ButtonFillFollowsHoverAndPress)
{
    // Press wins over hover, so the rows with down set share one fill whether highlighted or not.
    // On hover a primary button darkens slightly, while an ordinary one changes to the surface
    // colour.
    const std::vector<ButtonStateCase> cases {
        { true, false, false, pal().text },
        { true, true, false, pal().text.darker(0.08f) },
        { true, false, true, pal().text.darker(0.15f) },
        { true, true, true, pal().text.darker(0.15f) },
        { false, false, false, pal().field },
        { false, true, false, pal().surface },
        { false, false, true, pal().field.darker(0.15f) },
        { false, true, true, pal().field.darker(0.15f) },
    };
    for (const auto& c : cases)
    {
        juce::TextButton button(c.primary ? "OK" : "Cancel");
        button.setSize(80, 24);
        auto image = blankImage(80, 24);
        {
            juce::Graphics g(image);
            look.drawButtonBackground(g, button, juce::Colours::red, c.highlighted, c.down);
        }
        EXPECT_EQ(image.getPixelAt(40, 12).getARGB(), c.fill.getARGB())
            << "primary " << c.primary << " highlighted " << c.highlighted << " down " << c.down;
    }
}

TEST_F(LookAndFeelTest, PrimaryButtonShowsDarkTextAndOrdinaryButtonLightText)
{
    for (const bool primary : { true, false })
    {
        juce::TextButton button(primary ? "OK" : "Cancel");
        button.setSize(100, 30);
        auto image = blankImage(100, 30);
        {
            juce::Graphics g(image);
            look.drawButtonBackground(g, button, {}, false, false);
            look.drawButtonText(g, button, false, false);
        }
        // The inset leaves out the rounded corners. Their transparent pixels read as 0 and would
        // satisfy the dark-text check without any text.
        const juce::Rectangle<int> textArea(6, 2, 88, 26);
        if (primary)
            EXPECT_LT(darkestChannel(image, textArea), 0x40);
        else
            EXPECT_GT(brightestChannel(image, textArea), 0xc0);
    }
}

//==============================================================================
struct FontCase
{
    // what names the case in failure messages. make asks the look for the font when the case runs,
    // so one loop can cover functions with different signatures.
    const char* what;
    std::function<juce::Font(zephel::LookAndFeel&)> make;
    bool bold;
    float height;
};

TEST_F(LookAndFeelTest, FontsUseTheEmbeddedFaces)
{
    juce::TextButton button("OK");
    // The button font follows the button's height up to a limit: 20 high gives 11, which is 20 x
    // 0.55, while 40 would give 22 and is held at 15.
    const std::vector<FontCase> cases {
        { "button 20 high", [&](zephel::LookAndFeel& l) { return l.getTextButtonFont(button, 20); }, true, 11.0f },
        { "button 40 high", [&](zephel::LookAndFeel& l) { return l.getTextButtonFont(button, 40); }, true, 15.0f },
        { "alert title", [](zephel::LookAndFeel& l) { return l.getAlertWindowTitleFont(); }, true, 17.0f },
        { "alert message", [](zephel::LookAndFeel& l) { return l.getAlertWindowMessageFont(); }, false, 15.0f },
        { "alert", [](zephel::LookAndFeel& l) { return l.getAlertWindowFont(); }, false, 14.0f },
        { "popup menu", [](zephel::LookAndFeel& l) { return l.getPopupMenuFont(); }, false, 15.0f },
    };
    for (const auto& c : cases)
    {
        const auto font = c.make(look);
        EXPECT_TRUE(usesFace(font, c.bold)) << c.what;
        EXPECT_FLOAT_EQ(font.getHeight(), c.height) << c.what;
        // Makes sure that the letter spacing of the menu section headers doesn't reach these
        // fonts.
        EXPECT_FLOAT_EQ(font.getExtraKerningFactor(), 0.0f) << c.what;
    }
}

TEST_F(LookAndFeelTest, LabelFontSwapsOnlyTheDefaultSansSerifFace)
{
    juce::Label label;
    // A font made from height and style alone carries the default sans-serif name. That name is
    // what marks it for replacement; its style picks the bold or regular face and its height is
    // kept.
    label.setFont(juce::Font(18.0f, juce::Font::bold));
    auto font = look.getLabelFont(label);
    EXPECT_TRUE(usesFace(font, true));
    EXPECT_FLOAT_EQ(font.getHeight(), 18.0f);

    label.setFont(juce::Font(12.5f));
    font = look.getLabelFont(label);
    EXPECT_TRUE(usesFace(font, false));
    EXPECT_FLOAT_EQ(font.getHeight(), 12.5f);

    // A label that names another typeface keeps it, so a component can still choose its own font.
    const juce::Font mono(juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::plain);
    label.setFont(mono);
    font = look.getLabelFont(label);
    EXPECT_EQ(font.getTypefaceName(), mono.getTypefaceName());
    EXPECT_FLOAT_EQ(font.getHeight(), 13.0f);
}

TEST_F(LookAndFeelTest, ColourIdsComeFromThePalette)
{
    // Highlighted menu items and switched-on buttons use the same inversion, the text colour as
    // background with ink on top. Focus outline, caret and selection take the accent colour.
    const std::vector<std::pair<int, juce::Colour>> cases {
        { juce::PopupMenu::backgroundColourId, pal().window },
        { juce::PopupMenu::textColourId, pal().text },
        { juce::PopupMenu::headerTextColourId, pal().textDim },
        { juce::PopupMenu::highlightedBackgroundColourId, pal().text },
        { juce::PopupMenu::highlightedTextColourId, pal().ink },
        { juce::AlertWindow::backgroundColourId, pal().window },
        { juce::AlertWindow::textColourId, pal().text },
        { juce::AlertWindow::outlineColourId, pal().outline },
        { juce::TextButton::buttonColourId, pal().field },
        { juce::TextButton::buttonOnColourId, pal().text },
        { juce::TextButton::textColourOffId, pal().text },
        { juce::TextButton::textColourOnId, pal().ink },
        { juce::TextEditor::backgroundColourId, pal().field },
        { juce::TextEditor::textColourId, pal().text },
        { juce::TextEditor::outlineColourId, pal().outline },
        { juce::TextEditor::focusedOutlineColourId, pal().accent },
        { juce::TextEditor::highlightColourId, pal().accent.withAlpha(0.3f) },
        { juce::CaretComponent::caretColourId, pal().accent },
        { juce::ScrollBar::thumbColourId, pal().textDim.withAlpha(0.5f) },
        { juce::ResizableWindow::backgroundColourId, pal().window },
        { juce::Label::textColourId, pal().text },
        { juce::TooltipWindow::backgroundColourId, pal().window },
        { juce::TooltipWindow::textColourId, pal().text },
        { juce::TooltipWindow::outlineColourId, pal().outline },
    };
    // Printed in hexadecimal, the way JUCE's headers define colour IDs, so a failing one can be
    // searched for there.
    for (const auto& [id, colour] : cases)
        EXPECT_EQ(look.findColour(id).getARGB(), colour.getARGB()) << std::hex << id;

    // Everything else keeps the base's dark scheme.
    juce::LookAndFeel_V4 base;
    EXPECT_EQ(look.findColour(juce::Slider::thumbColourId), base.findColour(juce::Slider::thumbColourId));
}

TEST_F(LookAndFeelTest, PointingHandOverButtonsComboBoxesAndSliders)
{
    juce::TextButton textButton;
    juce::ToggleButton toggle;
    juce::ComboBox combo;
    juce::Slider slider;
    juce::Label label;
    EXPECT_EQ(look.getMouseCursorFor(textButton), juce::MouseCursor::PointingHandCursor);
    EXPECT_EQ(look.getMouseCursorFor(toggle), juce::MouseCursor::PointingHandCursor);
    EXPECT_EQ(look.getMouseCursorFor(combo), juce::MouseCursor::PointingHandCursor);
    EXPECT_EQ(look.getMouseCursorFor(slider), juce::MouseCursor::PointingHandCursor);
    EXPECT_EQ(look.getMouseCursorFor(label), juce::MouseCursor::NormalCursor);
    // A cursor set on the component itself has to win over the look's choice.
    label.setMouseCursor(juce::MouseCursor::IBeamCursor);
    EXPECT_EQ(look.getMouseCursorFor(label), juce::MouseCursor::IBeamCursor);
}

//==============================================================================
struct MenuScaleCase
{
    // The scale is the input; the other fields are the sizes expected for it.
    float scale;
    int itemHeight;
    int separatorHeight;
    int border;
    float fontHeight;
    int headerHeight; // after the framework's enlargement
};

TEST_F(LookAndFeelTest, MenuSizesFollowTheScale)
{
    // The sizes are 28, 9, 6, 15 and 24 times the scale, with the integer ones rounded. Halves go
    // to the even neighbour: a border of 6 x 0.75 = 4.5 becomes 4, and a separator of 9 x 1.5 =
    // 13.5 becomes 14.
    const std::vector<MenuScaleCase> cases {
        { 0.75f, 21, 7, 4, 11.25f, 18 }, // a 720-wide window
        { 1.0f, 28, 9, 6, 15.0f, 24 },
        { 1.25f, 35, 11, 8, 18.75f, 30 }, // round(7.5) is 8; round(11.25) is 11
        { 1.5f, 42, 14, 9, 22.5f, 36 }, // the ceiling the editor applies from 1440 wide up
    };
    for (const auto& c : cases)
    {
        look.scale = c.scale;
        int w = 0, h = 0;
        look.getIdealPopupMenuItemSize("Window size", false, 0, w, h);
        EXPECT_EQ(h, c.itemHeight) << c.scale;
        // Measured in the bold face because ticked items are drawn bold. An item sized this way
        // has room for its text in either state.
        const auto boldWidth = zephel::makeFont(look.typefaces, true, 15.0f * c.scale, 0.0f)
                                   .getStringWidthFloat("Window size");
        EXPECT_EQ(w, juce::roundToInt(boldWidth + 70.0f * c.scale)) << c.scale;

        look.getIdealPopupMenuItemSize({}, true, 0, w, h);
        // The separator's width stays at 50 for all the scales here; only its height follows them.
        EXPECT_EQ(w, 50);
        EXPECT_EQ(h, c.separatorHeight) << c.scale;

        EXPECT_EQ(look.getPopupMenuBorderSize(), c.border) << c.scale;
        EXPECT_FLOAT_EQ(look.getPopupMenuFont().getHeight(), c.fontHeight) << c.scale;

        // A header is asked for with a negative height; the framework then adds half the height and a quarter
        // of the width, which must leave it 24 x s high and as wide as its spaced capitals plus 30 x s.
        look.getIdealPopupMenuItemSize("Midi learn", false, -1, w, h);
        // Repeats the framework's enlargement in integer arithmetic. At scale 1 a returned height
        // of 16 becomes 16 + 8 = 24, at 1.25 a height of 20 becomes 30.
        w += w / 4;
        h += h / 2;
        EXPECT_EQ(h, c.headerHeight) << c.scale;
        const auto capsWidth = zephel::makeFont(look.typefaces, true, 11.5f * c.scale, 0.12f)
                                   .getStringWidthFloat("MIDI LEARN");
        // The tolerance of 2 covers what rounding the width and the integer division by four can
        // lose.
        EXPECT_NEAR(w, capsWidth + 30.0f * c.scale, 2.0f) << c.scale;
    }
}

//==============================================================================
struct MenuItemCase
{
    // The first four fields describe the item, the three colours what has to appear.
    float scale;
    bool active;
    bool highlighted;
    bool ticked;
    juce::Colour background; // well right of the text
    juce::Colour textColour;
    juce::Colour dot; // transparent: no dot
};

// Leaves out the colours, since the four inputs are enough to identify a case.
void PrintTo(const MenuItemCase& c, std::ostream* os)
{
    *os << "scale " << c.scale << ", active " << c.active << ", highlighted " << c.highlighted << ", ticked "
        << c.ticked;
}

class MenuItemLook : public LookAndFeelTest, public ::testing::WithParamInterface<MenuItemCase>
{
};

// Draws the same item twice: into an image for the background and the tick dot, and into a
// recorder for face, size and colour of the text. The red passed as the item's own text colour
// must not show up in either.
TEST_P(MenuItemLook, HighlightTickAndTextFollowTheItemState)
{
    const auto& c = GetParam();
    look.scale = c.scale;
    // The item's natural height at this scale: 21 at 0.75, 28 at 1 and 42 at 1.5.
    const int height = juce::roundToInt(28.0f * c.scale);
    const juce::Rectangle<int> area(0, 0, 240, height);
    const juce::String text("Reset");

    auto image = blankImage(240, height, pal().window);
    {
        juce::Graphics g(image);
        look.drawPopupMenuItem(g, area, false, c.active, c.highlighted, c.ticked, false, text, {}, nullptr,
                               &juce::Colours::red);
    }
    // The probe lies 12 x s from the right edge, x = 228 at scale 1, well past the short text and
    // inside the highlighted area.
    EXPECT_EQ(image.getPixelAt(240 - juce::roundToInt(12 * c.scale), height / 2).getARGB(),
              c.background.getARGB());

    // The dot sits in the middle of the 22 x s tick column, on the item's vertical centre.
    const int dotX = juce::roundToInt(3.0f * c.scale + 11.0f * c.scale);
    // Centre of the item without its top and bottom pixel rows: 1 + 26 / 2 = 14 for a height of
    // 28, and 1 + 40 / 2 = 21 for 42.
    const int dotY = juce::roundToInt(1.0f + (float) (height - 2) / 2.0f);
    if (c.dot.isTransparent())
        EXPECT_EQ(image.getPixelAt(dotX, dotY).getARGB(), c.background.getARGB());
    else
        EXPECT_EQ(image.getPixelAt(dotX, dotY).getARGB(), c.dot.getARGB());

    FontRecorder recorder;
    {
        juce::Graphics g(recorder);
        look.drawPopupMenuItem(g, area, false, c.active, c.highlighted, c.ticked, false, text, {}, nullptr,
                               &juce::Colours::red);
    }
    // One glyph per character, five for "Reset", so the tick can't have been drawn as text.
    ASSERT_EQ(recorder.drawn.size(), (size_t) text.length());
    for (const auto& glyph : recorder.drawn)
    {
        EXPECT_EQ(glyph.colour.getARGB(), c.textColour.getARGB());
        EXPECT_TRUE(usesFace(glyph.font, c.ticked)) << "bold exactly when ticked";
        EXPECT_FLOAT_EQ(glyph.font.getHeight(), 15.0f * c.scale);
    }
}

// An active highlighted item is inverted, and its dot turns to ink along with the text. A disabled
// ticked item keeps the accent dot even though its text is dimmed. The 0.75 and 1.5 rows repeat
// ticked cases to check that dot and font follow the scale.
INSTANTIATE_TEST_SUITE_P(
    LookAndFeel, MenuItemLook,
    ::testing::Values(
        MenuItemCase { 1.0f, true, false, false, pal().window, pal().text, {} },
        MenuItemCase { 1.0f, true, true, false, pal().text, pal().ink, {} },
        // A disabled item never lights up and its text is dim.
        MenuItemCase { 1.0f, false, true, false, pal().window, pal().textDim.withAlpha(0.55f), {} },
        MenuItemCase { 1.0f, false, false, false, pal().window, pal().textDim.withAlpha(0.55f), {} },
        MenuItemCase { 1.0f, true, false, true, pal().window, pal().text, pal().accent },
        MenuItemCase { 1.0f, true, true, true, pal().text, pal().ink, pal().ink },
        MenuItemCase { 1.0f, false, true, true, pal().window, pal().textDim.withAlpha(0.55f), pal().accent },
        MenuItemCase { 0.75f, true, true, true, pal().text, pal().ink, pal().ink },
        MenuItemCase { 1.5f, true, false, true, pal().window, pal().text, pal().accent }));

TEST_F(LookAndFeelTest, SubmenuArrowAndShortcutText)
{
    // At scale 1 the inner rectangle is 234 wide, so the arrow column runs from 237 - 24 = 213 to
    // 237.
    const juce::Rectangle<int> area(0, 0, 240, 28);
    // The arrow column is the last 24 of the item's inner rectangle (3 .. 237).
    const juce::Rectangle<int> arrowColumn(213, 1, 24, 26);

    for (const bool hasSubMenu : { false, true })
    {
        auto image = blankImage(240, 28, pal().window);
        {
            juce::Graphics g(image);
            look.drawPopupMenuItem(g, area, false, true, false, false, hasSubMenu, "Presets", {}, nullptr, nullptr);
        }
        // Without a submenu the column must be exactly the background, so a stray antialiased
        // pixel fails the test too.
        if (hasSubMenu)
            EXPECT_GT(brightestChannel(image, arrowColumn), 0xc0);
        else
            EXPECT_EQ(countPixelsUnlike(image, arrowColumn, pal().window), 0);
    }

    FontRecorder recorder;
    {
        juce::Graphics g(recorder);
        look.drawPopupMenuItem(g, area, false, true, false, false, false, "Undo", "Ctrl+Z", nullptr, nullptr);
    }
    int shortcutGlyphs = 0;
    // The height tells the shortcut from the label: 13 against 15 at scale 1. The comparison can
    // be exact because 13 has an exact float value.
    for (const auto& glyph : recorder.drawn)
        if (glyph.font.getHeight() == 13.0f)
        {
            ++shortcutGlyphs;
            EXPECT_TRUE(usesFace(glyph.font, false));
            EXPECT_EQ(glyph.colour.getARGB(), pal().text.withAlpha(0.7f).getARGB());
        }
    // "Ctrl+Z" has six characters. The count also guards against the loop finding no glyph of that
    // height and checking nothing.
    EXPECT_EQ(shortcutGlyphs, 6);
}

TEST_F(LookAndFeelTest, SeparatorIsOneDividerLineInsetBothSides)
{
    for (const float s : { 1.0f, 1.5f })
    {
        look.scale = s;
        // 9 at scale 1; 13.5 rounds to 14 at scale 1.5.
        const int h = juce::roundToInt(9.0f * s);
        auto image = blankImage(200, h, pal().window);
        {
            juce::Graphics g(image);
            // Sets the other flags and passes a text and a shortcut, to show that the separator
            // flag overrides them all.
            look.drawPopupMenuItem(g, { 0, 0, 200, h }, true, true, true, true, true, "ignored", "X", nullptr,
                                   nullptr);
        }
        // The middle row, rounded up towards the top for an even height: row 4 of 9 and row 6 of
        // 14.
        const int lineY = (h - 1) / 2;
        EXPECT_EQ(image.getPixelAt(100, lineY).getARGB(), pal().divider.getARGB()) << s;
        // The line is set in by 10 x s on both sides, so at scale 1 the columns 8 and 191 must
        // still show the background.
        EXPECT_EQ(image.getPixelAt(juce::roundToInt(10 * s) - 2, lineY).getARGB(), pal().window.getARGB()) << s;
        EXPECT_EQ(image.getPixelAt(200 - juce::roundToInt(10 * s) + 1, lineY).getARGB(), pal().window.getARGB());
        // Only that line: no highlight, tick, text or arrow.
        EXPECT_EQ(countPixelsUnlike(image, { 0, 0, 200, lineY }, pal().window), 0) << s;
        EXPECT_EQ(countPixelsUnlike(image, { 0, lineY + 1, 200, h - lineY - 1 }, pal().window), 0) << s;
    }
}

TEST_F(LookAndFeelTest, SectionHeaderIsSpacedDimCapitals)
{
    look.scale = 1.25f;
    // Recording the same title in mixed case and in capitals shows the conversion: equal glyph
    // numbers mean that the same letters were drawn.
    FontRecorder lower, upper;
    {
        juce::Graphics g(lower);
        look.drawPopupMenuSectionHeader(g, { 0, 0, 300, 30 }, "Midi learn");
    }
    {
        juce::Graphics g(upper);
        look.drawPopupMenuSectionHeader(g, { 0, 0, 300, 30 }, "MIDI LEARN");
    }
    ASSERT_FALSE(lower.drawn.empty());
    // Checked fatally because the loop indexes both lists by the same i.
    ASSERT_EQ(lower.drawn.size(), upper.drawn.size());
    for (size_t i = 0; i < lower.drawn.size(); ++i)
    {
        EXPECT_EQ(lower.drawn[i].glyphNumber, upper.drawn[i].glyphNumber);
        EXPECT_TRUE(usesFace(lower.drawn[i].font, true));
        // 11.5 x 1.25 = 14.375; the font height isn't rounded to whole pixels.
        EXPECT_FLOAT_EQ(lower.drawn[i].font.getHeight(), 11.5f * 1.25f);
        EXPECT_FLOAT_EQ(lower.drawn[i].font.getExtraKerningFactor(), 0.12f);
        EXPECT_EQ(lower.drawn[i].colour.getARGB(), pal().textDim.getARGB());
    }

    // Set in by 21 x s from the left.
    auto image = blankImage(300, 30);
    {
        juce::Graphics g(image);
        look.drawPopupMenuSectionHeader(g, { 0, 0, 300, 30 }, "Midi learn");
    }
    // 21 x 1.25 = 26.25, so columns 0 to 25 have to stay empty and the ink has to begin within the
    // next 60.
    EXPECT_EQ(countPixelsUnlike(image, { 0, 0, 26, 30 }, juce::Colours::transparentBlack), 0);
    EXPECT_GT(countPixelsUnlike(image, { 26, 0, 60, 30 }, juce::Colours::transparentBlack), 0);
}

TEST_F(LookAndFeelTest, MenuBackgroundAndScrollArrows)
{
    auto image = blankImage(120, 80);
    {
        juce::Graphics g(image);
        look.drawPopupMenuBackground(g, 120, 80);
    }
    EXPECT_EQ(image.getPixelAt(60, 40).getARGB(), pal().window.getARGB());
    // The outline reaches the corner pixels themselves, so unlike buttons and tooltips the menu
    // has square corners.
    for (const auto& corner : { juce::Point<int>(0, 0), juce::Point<int>(119, 0), juce::Point<int>(0, 79),
                                juce::Point<int>(119, 79), juce::Point<int>(0, 40) })
        EXPECT_EQ(image.getPixelAt(corner.x, corner.y).getARGB(), pal().outline.getARGB());

    // Each arrow points the way it scrolls: its wide base is on the far side.
    for (const bool up : { true, false })
    {
        auto arrow = blankImage(40, 16);
        {
            juce::Graphics g(arrow);
            look.drawPopupMenuUpDownArrow(g, 40, 16, up);
        }
        // Rows 6 and 9 cut through the triangle on either side of its middle. The up arrow has its
        // tip at the top, so the lower row crosses more of it.
        const int upperRow = countPixelsUnlike(arrow, { 0, 6, 40, 1 }, pal().window);
        const int lowerRow = countPixelsUnlike(arrow, { 0, 9, 40, 1 }, pal().window);
        if (up)
            EXPECT_GT(lowerRow, upperRow);
        else
            EXPECT_GT(upperRow, lowerRow);
        // The arrow strip fills its own background with the window colour, which is also why the
        // counts above compare against that colour and not against transparency.
        EXPECT_EQ(arrow.getPixelAt(2, 8).getARGB(), pal().window.getARGB());
    }
}

//==============================================================================
TEST_F(LookAndFeelTest, TextBoxIgnoresItsOwnColourIds)
{
    juce::TextEditor editor;
    // The red is set on the component itself, where findColour would look first. The field colour
    // expected below shows that the look bypasses that lookup.
    editor.setColour(juce::TextEditor::backgroundColourId, juce::Colours::red);
    editor.setSize(100, 30);
    auto box = blankImage(100, 30);
    {
        juce::Graphics g(box);
        look.fillTextEditorBackground(g, 100, 30, editor);
        look.drawTextEditorOutline(g, 100, 30, editor);
    }
    EXPECT_EQ(box.getPixelAt(50, 15).getARGB(), pal().field.getARGB());
    EXPECT_EQ(box.getPixelAt(0, 0).getAlpha(), 0);
    // The top edge needs some ink from fill or outline, while the corner pixel above stays clear
    // because the box is rounded.
    EXPECT_GT(box.getPixelAt(50, 0).getAlpha(), 0);
}

//==============================================================================
TEST_F(LookAndFeelTest, TooltipTitleIsBoldAndTheRestDimmer)
{
    struct Case
    {
        // The text before the first line feed is the title. A tip without one counts as all title.
        juce::String tip;
        bool hasExplanation;
    };
    const std::vector<Case> cases {
        { "ROOM\nHow big the measured room sounds, from a small closet to a larger tiled hall than measured.", true },
        { "A tip without a line feed that is long enough to wrap onto a second line of the tooltip box", false },
    };
    for (const auto& c : cases)
    {
        const auto layout = look.layoutTooltip(c.tip);
        // 320 is the widest a line may get. Both tips are longer than that, so they have to wrap.
        EXPECT_LE(layout.getWidth(), 320.0f);
        EXPECT_GT(layout.getNumLines(), 1) << c.tip;
        int bold = 0, regular = 0;
        // A wrapped line may hold several runs, each with one font and colour, so the glyphs are
        // counted run by run.
        for (const auto& line : layout)
            for (const auto* run : line.runs)
            {
                const auto glyphs = (int) run->glyphs.size();
                if (usesFace(run->font, true))
                {
                    // No regular glyph may have been seen yet when a bold run turns up, which
                    // proves the order as well as the fonts.
                    EXPECT_EQ(regular, 0) << "the bold title comes first";
                    EXPECT_FLOAT_EQ(run->font.getHeight(), 14.0f);
                    EXPECT_EQ(run->colour.getARGB(), pal().text.getARGB());
                    bold += glyphs;
                }
                else
                {
                    EXPECT_TRUE(usesFace(run->font, false));
                    EXPECT_FLOAT_EQ(run->font.getHeight(), 13.5f);
                    EXPECT_EQ(run->colour.getARGB(), pal().textDim.getARGB());
                    regular += glyphs;
                }
            }
        if (c.hasExplanation)
        {
            // The four letters of ROOM; the line feed after them isn't counted as a glyph.
            EXPECT_EQ(bold, 4) << "only ROOM is bold";
            EXPECT_GT(regular, 40);
        }
        else
        {
            EXPECT_GT(bold, 40);
            EXPECT_EQ(regular, 0);
        }
    }
}

TEST_F(LookAndFeelTest, TooltipOpensAwayFromThePointerAndStaysInsideTheParent)
{
    const juce::String tip("MIX\nWet and dry balance.");
    const auto layout = look.layoutTooltip(tip);
    // The box adds 12 on the left and right and 8 above and below the text. Rounding up keeps a
    // fractional layout from being cut off.
    const int w = (int) std::ceil(layout.getWidth()) + 24;
    const int h = (int) std::ceil(layout.getHeight()) + 16;

    struct Case
    {
        // pointer and parent share one coordinate system, and parent needn't start at (0, 0), as
        // the second screen shows.
        juce::Point<int> pointer;
        juce::Rectangle<int> parent;
        juce::Rectangle<int> expected;
    };
    const juce::Rectangle<int> screen(0, 0, 1000, 700);
    const juce::Rectangle<int> secondScreen(1920, 100, 1000, 700);
    // Left of or on the parent's centre the box opens 24 to the right, beyond it 12 to the left;
    // vertically it opens 6 below or above in the same way. The result is then moved inside the
    // parent. With the pointer at (5, 5) and a parent of w + 10 by h + 2, the box would start at
    // (29, 11) and moves to (10, 2). A parent smaller than the box shrinks it to the parent's
    // size.
    const std::vector<Case> cases {
        { { 100, 100 }, screen, { 124, 106, w, h } },
        { { 500, 350 }, screen, { 524, 356, w, h } }, // on the centre: still right and below
        { { 900, 600 }, screen, { 900 - w - 12, 600 - h - 6, w, h } },
        { { 999, 699 }, screen, { 999 - w - 12, 699 - h - 6, w, h } },
        { { 990, 10 }, screen, { 990 - w - 12, 16, w, h } },
        { { 2000, 150 }, secondScreen, { 2024, 156, w, h } },
        { { 2850, 750 }, secondScreen, { 2850 - w - 12, 750 - h - 6, w, h } },
        // Pushed back inside when the preferred side has no room.
        { { 10, 695 }, { 0, 0, 400, 700 }, { 34, 695 - h - 6, w, h } },
        { { 480, 2 }, { 0, 0, 500, 300 }, { 480 - w - 12, 8, w, h } },
        { { 5, 5 }, { 0, 0, w + 10, h + 2 }, { 10, 2, w, h } },
        { { 5, 5 }, { 0, 0, 60, 20 }, { 0, 0, 60, 20 } },
    };
    for (const auto& c : cases)
    {
        const auto r = look.getTooltipBounds(tip, c.pointer, c.parent);
        EXPECT_EQ(r, c.expected) << c.pointer.toString() << " in " << c.parent.toString();
        EXPECT_TRUE(c.parent.contains(r)) << c.pointer.toString();
    }
}

TEST_F(LookAndFeelTest, TooltipBoxAndText)
{
    const juce::String tip("DOOR\nPuts the music behind a closed door.");
    // The large parent leaves the box at its natural size, which becomes the size of the image.
    const auto bounds = look.getTooltipBounds(tip, {}, { 0, 0, 2000, 2000 });
    auto image = blankImage(bounds.getWidth(), bounds.getHeight());
    {
        juce::Graphics g(image);
        look.drawTooltip(g, tip, bounds.getWidth(), bounds.getHeight());
    }
    const int midY = bounds.getHeight() / 2;
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);
    // Halfway down, the outline is the first pixel column. Columns 4 from either side must already
    // show the fill.
    EXPECT_EQ(image.getPixelAt(0, midY).getARGB(), pal().outline.getARGB());
    EXPECT_EQ(image.getPixelAt(4, midY).getARGB(), pal().window.getARGB());
    EXPECT_EQ(image.getPixelAt(bounds.getWidth() - 5, midY).getARGB(), pal().window.getARGB());
    // The text starts 12 in and 8 down.
    EXPECT_EQ(countPixelsUnlike(image, { 3, 8, 8, bounds.getHeight() - 16 }, pal().window), 0);
    EXPECT_GT(brightestChannel(image, { 12, 8, 30, 16 }), 0xc0);
}
} // namespace
