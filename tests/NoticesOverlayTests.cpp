/*
 * Checks the overlay that shows the third-party notices over the editor: where its card lies at
 * several sizes, what it paints, the text box and button it builds, and the ways it closes. A
 * fixture puts a hidden overlay into a plain component, and the tests call it directly, handing it
 * keys and clicks without a window. Closing has two stages, hiding at once and freeing the
 * children in a later message, so a test that looks at the second stage has to run the message
 * loop first. The expected text is read from the embedded resource, so the wording is not repeated
 * here.
 */
#include "../editor/NoticesOverlay.h"
#include "../editor/Palettes.h"
#include "../editor/Typefaces.h"
#include "../editor/ZephelLookAndFeel.h"
#include "../resources/EmbeddedResources.h"
#include "support/RecordingGraphicsContext.h"

#include <gtest/gtest.h>

namespace
{
// Stands in for the editor: the overlay is a hidden child covering it. Nothing goes on the desktop.
class NoticesOverlayTest : public ::testing::Test
{
protected:
    // Declared before the overlay so that it is destroyed after it: the overlay then detaches from
    // a parent that still exists.
    juce::Component editor;
    qflnotices::Overlay overlay;

    void SetUp() override
    {
        editor.setSize(960, 600);
        // addChildComponent leaves the overlay hidden, so each test chooses whether show or a bare
        // setVisible brings it up.
        editor.addChildComponent(overlay);
        overlay.setBounds(editor.getLocalBounds());
    }

    void TearDown() override { editor.setLookAndFeel(nullptr); }

    void resizeEditor(int w, int h)
    {
        // A plain component does not lay out its children, so the overlay's bounds have to be set
        // again by hand after every change of size.
        editor.setSize(w, h);
        overlay.setBounds(editor.getLocalBounds());
    }

    template <typename Child>
    Child* findChild() const
    {
        // Searches direct children only and takes the first match, which is enough while the
        // overlay holds one text box and one button. The result is nullptr before the first show
        // and after the clean-up.
        for (auto* child : overlay.getChildren())
            if (auto* c = dynamic_cast<Child*>(child))
                return c;
        return nullptr;
    }

    juce::TextEditor* textBox() const { return findChild<juce::TextEditor>(); }
    juce::TextButton* closeButton() const { return findChild<juce::TextButton>(); }

    // Dispatches messages for 30 ms, which also leaves time for a message that another message
    // posts. JUCE offers this call only when modal loops are permitted in the build.
    static void runAsyncCalls() { juce::MessageManager::getInstance()->runDispatchLoopUntil(30); }

    void clickAt(juce::Point<int> p)
    {
        const auto pos = p.toFloat();
        const auto now = juce::Time::getCurrentTime();
        // The event goes straight to the overlay's mouseDown without a hit test, so even a point
        // over the text box or the button reaches the overlay, which must decide from the position
        // alone.
        const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), pos,
                                     juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &overlay,
                                     &overlay, now, pos, now, 1, false);
        overlay.mouseDown(event);
    }
};

juce::String notices()
{
    int size = 0;
    const char* data = findNoticesFile("THIRD-PARTY-NOTICES.txt", size);
    // The size counts bytes, as fromUTF8 expects. A resource that is not found gives an empty
    // string, so a comparison with this result says little unless the length is checked as well.
    return data != nullptr ? juce::String::fromUTF8(data, size) : juce::String();
}

juce::Image paintOver(juce::Component& c, juce::Colour background)
{
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    g.fillAll(background);
    // The second argument makes JUCE ignore the component's own alpha level. Translucent parts of
    // the painting blend with the background filled in above.
    c.paintEntireComponent(g, true);
    return image;
}

bool near(juce::Colour a, juce::Colour b, int tolerance = 2)
{
    // Each channel is compared on its own; the small tolerance absorbs rounding when colours are
    // blended.
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance && std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

//==============================================================================
struct CardCase
{
    // The editor's size, followed by the expected rectangles in the overlay's coordinates, which
    // equal the editor's because the overlay covers it from (0, 0).
    int w, h;
    juce::Rectangle<int> card;
    juce::Rectangle<int> text;
    juce::Rectangle<int> button;
};

TEST_F(NoticesOverlayTest, CardAndChildrenFollowTheEditorSize)
{
    // The card is the editor less 20 on each side, held between 200 x 160 and 720 x 560, and
    // centred. For 720 x 450 that gives 680 x 410 at (20, 20). The text box sits 16 in from the
    // sides and 44 down, and is 100 shorter than the card: 648 x 310 at (36, 64). The button keeps
    // 96 x 28, 16 from the right edge and 18 from the bottom: x = 700 - 16 - 96 = 588, y = 430 -
    // 18 - 28 = 384.
    const std::vector<CardCase> cases {
        { 960, 600, { 120, 20, 720, 560 }, { 136, 64, 688, 460 }, { 728, 534, 96, 28 } },
        { 1920, 1200, { 600, 320, 720, 560 }, { 616, 364, 688, 460 }, { 1208, 834, 96, 28 } },
        { 720, 450, { 20, 20, 680, 410 }, { 36, 64, 648, 310 }, { 588, 384, 96, 28 } },
        { 240, 200, { 20, 20, 200, 160 }, { 36, 64, 168, 60 }, { 108, 134, 96, 28 } },
        // Smaller than the smallest card: the card overhangs both edges by the same amount.
        { 200, 150, { 0, -5, 200, 160 }, { 16, 39, 168, 60 }, { 88, 109, 96, 28 } },
        { 100, 100, { -50, -30, 200, 160 }, { -34, 14, 168, 60 }, { 38, 84, 96, 28 } },
    };
    // Shown once before the loop, so the later sizes test that children already built are laid out
    // again by a resize alone.
    overlay.show();
    for (const auto& c : cases)
    {
        resizeEditor(c.w, c.h);
        EXPECT_EQ(overlay.getCardBounds(), c.card) << c.w << " x " << c.h;
        ASSERT_NE(textBox(), nullptr);
        EXPECT_EQ(textBox()->getBounds(), c.text) << c.w << " x " << c.h;
        EXPECT_EQ(closeButton()->getBounds(), c.button) << c.w << " x " << c.h;
    }
}

TEST_F(NoticesOverlayTest, PaintDimsAroundTheCard)
{
    struct Case
    {
        int w, h;
        std::vector<juce::Point<int>> card, dimmed;
    };
    // The card of the 720 x 450 editor is (20, 20, 680, 410), so 699 and 429 are its last column
    // and row, and 700 and 430 the first outside. Its corner pixel (20, 20) is expected dimmed
    // because the corner is rounded. At 200 x 150 the card fills the full width and height, so no
    // point beyond an edge is sampled.
    const std::vector<Case> cases {
        { 720, 450, { { 20, 225 }, { 699, 225 }, { 360, 20 }, { 360, 429 } },
          { { 19, 225 }, { 700, 225 }, { 360, 19 }, { 360, 430 }, { 20, 20 }, { 5, 5 } } },
        { 200, 150, { { 0, 75 }, { 199, 75 }, { 100, 0 }, { 100, 149 } }, {} },
    };
    const auto white = juce::Colours::white;
    // White under 55 % black: each channel comes to about 255 x 0.45 = 115.
    const auto dim = white.overlaidWith(juce::Colours::black.withAlpha(0.55f));
    overlay.cardColour = juce::Colour(0xff336699);
    for (const auto& c : cases)
    {
        resizeEditor(c.w, c.h);
        overlay.setVisible(true); // paint only: no children
        const auto image = paintOver(overlay, white);
        for (const auto& p : c.card)
            EXPECT_TRUE(near(image.getPixelAt(p.x, p.y), overlay.cardColour)) << c.w << ": " << p.toString();
        for (const auto& p : c.dimmed)
            EXPECT_TRUE(near(image.getPixelAt(p.x, p.y), dim)) << c.w << ": " << p.toString();
    }
}

TEST_F(NoticesOverlayTest, TitleIsDrawnInTheTextColourInsideTheTitleRow)
{
    overlay.textColour = juce::Colour(0xffe0d0c0);
    tilvane::test::RecordingGraphicsContext recorder;
    {
        juce::Graphics g(recorder);
        overlay.paint(g);
    }
    // The expected string leaves out the space between the words, so only the visible characters
    // count: 11 + 7 = 18 glyphs.
    ASSERT_EQ(recorder.glyphs.size(), juce::String("Third-partynotices").length());
    const auto card = overlay.getCardBounds();
    for (const auto& glyph : recorder.glyphs)
    {
        EXPECT_EQ(glyph.colour, overlay.textColour);
        // The translation of a glyph's transform is its origin on the baseline. With the card at
        // (120, 20), x must fall in 136 to 320 and y between 20 and 60, which is above the text
        // box at 64.
        const auto x = glyph.transform.getTranslationX();
        const auto y = glyph.transform.getTranslationY();
        EXPECT_GE(x, card.getX() + 16.0f);
        EXPECT_LT(x, card.getX() + 200.0f);
        EXPECT_GT(y, (float) card.getY());
        EXPECT_LT(y, card.getY() + 40.0f);
    }
}

//==============================================================================
TEST_F(NoticesOverlayTest, ShowBuildsTheReadOnlyTextAndTheCloseButton)
{
    // The colours are set before show because the children that are to carry them do not exist
    // until then.
    overlay.cardColour = zephel::palette().window;
    overlay.textColour = zephel::palette().text;
    overlay.buttonColour = zephel::palette().text;
    overlay.fieldColour = zephel::palette().field;
    ASSERT_EQ(overlay.getNumChildComponents(), 0);

    overlay.show();
    EXPECT_TRUE(overlay.isVisible());
    ASSERT_EQ(overlay.getNumChildComponents(), 2);
    auto* text = textBox();
    auto* button = closeButton();
    ASSERT_NE(text, nullptr);
    ASSERT_NE(button, nullptr);

    const auto expected = notices();
    // Guards the comparison below: without it, a missing resource could let two empty strings pass
    // as equal.
    ASSERT_GT(expected.length(), 1000);
    // The notices may hold CR LF line ends while the text box reports plain line feeds, so the
    // expected text is converted first.
    EXPECT_EQ(text->getText(), expected.replace("\r\n", "\n"));
    EXPECT_EQ(text->getCaretPosition(), 0);
    EXPECT_TRUE(text->isMultiLine());
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_FALSE(text->isCaretVisible());
    EXPECT_TRUE(text->areScrollbarsShown());
    EXPECT_EQ(text->getName(), juce::String());
    EXPECT_EQ(text->getFont().getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    EXPECT_FLOAT_EQ(text->getFont().getHeight(), 12.0f);
    EXPECT_FALSE(text->getFont().isBold());
    EXPECT_EQ(text->findColour(juce::TextEditor::backgroundColourId), overlay.fieldColour);
    EXPECT_EQ(text->findColour(juce::TextEditor::textColourId), overlay.textColour);
    EXPECT_EQ(text->findColour(juce::TextEditor::outlineColourId), overlay.textColour.withAlpha(0.2f));
    // The same outline with and without focus, so clicking into the text does not change its
    // frame.
    EXPECT_EQ(text->findColour(juce::TextEditor::focusedOutlineColourId), overlay.textColour.withAlpha(0.2f));

    EXPECT_EQ(button->getButtonText(), "Close");
    EXPECT_EQ(button->findColour(juce::TextButton::buttonColourId), overlay.buttonColour);
    EXPECT_EQ(button->findColour(juce::TextButton::textColourOffId), juce::Colours::white);
    EXPECT_EQ(button->getMouseCursor(), juce::MouseCursor::PointingHandCursor);
    EXPECT_FALSE(zephel::isPrimaryButton(*button));
}

TEST_F(NoticesOverlayTest, LongLinesAreNotWrapped)
{
    overlay.show();
    auto* text = textBox();
    ASSERT_NE(text, nullptr);
    // Unwrapped, the text keeps the width of its longest line and reaches beyond a narrow box (scroll bar).
    resizeEditor(300, 300);
    // At 300 x 300 the card is 260 wide and the text box 260 - 32 = 228, so the longest line has
    // to measure more than 456 pixels.
    EXPECT_GT(text->getTextWidth(), 2 * text->getWidth());
}

TEST_F(NoticesOverlayTest, UnderTheEditorsLookTheCloseButtonIsAnOrdinaryButton)
{
    zephel::LookAndFeel look(zephel::loadEmbeddedTypefaces());
    editor.setLookAndFeel(&look);
    // A colour unlike the palette's field colour, so the pixels below show that the look, not this
    // setting, decides the button's fill.
    overlay.buttonColour = juce::Colour(0xff3a78f2);
    overlay.show();
    auto* button = closeButton();
    ASSERT_NE(button, nullptr);

    const auto image = paintOver(overlay, juce::Colours::white);
    const auto b = button->getBounds();
    // Sampled 4 pixels in from each end at mid-height, clear of both the border and the centred
    // caption.
    EXPECT_EQ(image.getPixelAt(b.getX() + 4, b.getCentreY()), zephel::palette().field);
    EXPECT_EQ(image.getPixelAt(b.getRight() - 4, b.getCentreY()), zephel::palette().field);
    // The look is local to this test, so the editor must let go of it before it is destroyed at
    // the closing brace.
    editor.setLookAndFeel(nullptr);
}

//==============================================================================
TEST_F(NoticesOverlayTest, ClosingFreesTheChildrenLaterUnlessShownAgain)
{
    overlay.show();
    auto* text = textBox();
    ASSERT_NE(text, nullptr);
    // JUCE limits the caret to the text's length, so the checks for 5000 below need notices of at
    // least that many characters.
    text->setCaretPosition(5000);

    // Closed and reopened before the clean-up runs: the same text box, where the reader left it.
    overlay.close();
    EXPECT_FALSE(overlay.isVisible());
    // The children must survive close itself: when the Close button makes the call, it has to
    // exist until its own click handler returns.
    EXPECT_EQ(overlay.getNumChildComponents(), 2);
    overlay.show();
    // The clean-up posted by the first close runs here and must leave the children alone, since
    // the overlay is visible again.
    runAsyncCalls();
    EXPECT_TRUE(overlay.isVisible());
    ASSERT_EQ(textBox(), text);
    EXPECT_EQ(text->getCaretPosition(), 5000);

    // Closed for good: the clean-up frees both children; the next show builds them anew, at the top.
    overlay.close();
    runAsyncCalls();
    EXPECT_EQ(overlay.getNumChildComponents(), 0);
    overlay.show();
    // The old text pointer dangles once the clean-up has run, so the box is looked up again.
    ASSERT_NE(textBox(), nullptr);
    EXPECT_EQ(textBox()->getCaretPosition(), 0);
    EXPECT_EQ(textBox()->getText().length(), notices().replace("\r\n", "\n").length());
}

TEST_F(NoticesOverlayTest, PendingCleanUpOutlivedByTheOverlayDoesNothing)
{
    auto transient = std::make_unique<qflnotices::Overlay>();
    editor.addChildComponent(*transient);
    transient->setBounds(editor.getLocalBounds());
    transient->show();
    transient->close();
    // Destroys the overlay while its clean-up is still queued; the message that runs next must
    // notice that its target is gone.
    transient.reset();
    runAsyncCalls();
    // The one child left is the fixture's own overlay.
    EXPECT_EQ(editor.getNumChildComponents(), 1);
}

struct ClickCase
{
    juce::Point<int> at;
    bool closes;
};

TEST_F(NoticesOverlayTest, ClicksOutsideTheCardClose)
{
    // Card of the 960 x 600 editor: (120, 20, 720, 560).
    const std::vector<ClickCase> cases {
        { { 5, 5 }, true },     { { 119, 300 }, true },  { { 840, 300 }, true }, { { 480, 19 }, true },
        { { 480, 580 }, true }, { { 120, 20 }, false },  { { 839, 579 }, false }, { { 200, 40 }, false },
        { { 480, 300 }, false }, // on the text box
        { { 776, 548 }, false }, // on the button's row
    };
    for (const auto& c : cases)
    {
        overlay.show();
        clickAt(c.at);
        EXPECT_EQ(overlay.isVisible(), !c.closes) << c.at.toString();
    }
}

TEST_F(NoticesOverlayTest, EscapeClosesAndOtherKeysPassOn)
{
    overlay.show();
    // A false result tells JUCE that the key was not used, so it can go on to the parent
    // component.
    EXPECT_FALSE(overlay.keyPressed(juce::KeyPress('a')));
    EXPECT_FALSE(overlay.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_TRUE(overlay.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(overlay.isVisible());
}

TEST_F(NoticesOverlayTest, CloseButtonCloses)
{
    overlay.show();
    auto* button = closeButton();
    ASSERT_NE(button, nullptr);
    // triggerClick only posts the click. The message loop then delivers it, and the clean-up that
    // closing posts runs within the same 30 ms, which is why the children are already gone below.
    button->triggerClick();
    runAsyncCalls();
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(overlay.getNumChildComponents(), 0);
}

TEST(NoticesText, FoundOnlyByItsExactName)
{
    EXPECT_EQ(qflnotices::readNoticesText("THIRD-PARTY-NOTICES.txt"), notices());
    EXPECT_TRUE(qflnotices::readNoticesText("third-party-notices.txt").isEmpty());
    EXPECT_TRUE(qflnotices::readNoticesText("THIRDPARTYNOTICES_txt").isEmpty());
    EXPECT_TRUE(qflnotices::readNoticesText("").isEmpty());

    const auto onDisk = juce::File(TILVANE_RESOURCE_DIR).getChildFile("THIRD-PARTY-NOTICES.txt");
    juce::MemoryBlock bytes;
    ASSERT_TRUE(onDisk.loadFileAsData(bytes));
    // The comparison with notices() above reads embedded data on both sides; this one sets the
    // embedded copy against the bytes of the file on disk.
    EXPECT_EQ(qflnotices::readNoticesText("THIRD-PARTY-NOTICES.txt"),
              juce::String::fromUTF8(static_cast<const char*>(bytes.getData()), (int) bytes.getSize()));
}
} // namespace
