/*
 * Puts the update checker straight into a chosen state and examines the overlay it shows on an
 * off-screen host component: its texts, its layout and the pixels it draws. Other tests send keys
 * and clicks to the overlay and read the resulting state back from the checker. The fixture gives
 * the host its look and feel before the checker is made, and each test calls show() or starts a
 * check before it uses the overlay. Pixel checks draw the overlay into an image whose coordinates
 * match the overlay's own, so component bounds can be used on it directly.
 */
#include "update/UpdateOverlay.h"

#include "editor/Palettes.h"
#include "editor/Typefaces.h"
#include "editor/ZephelLookAndFeel.h"
#include "support/UpdateTestKit.h"

#include <gtest/gtest.h>

using namespace quillfern::update;
using namespace updatekit;
using State = UpdateChecker::State;
using Shown = UpdateCheckerTestAccess::Shown;

namespace
{
// Built from its code point, so the expected texts do not depend on how the compiler reads this
// source file's encoding.
const juce::String ellipsis = juce::String::charToString(static_cast<juce::juce_wchar>(0x2026));

// The version parts { 1, 1 } appear in the card's texts as "1.1". The platforms map stays empty
// because the installer is handed over separately in Shown.
ProductRelease listedRelease(const juce::String& notes = "Smoother ROOM changes.")
{
    ProductRelease r;
    r.id = "Kelpmoor";
    r.name = "Tilvane";
    r.notes = notes;
    r.version = { 1, 1 };
    return r;
}

// The default of 12345678 bytes reads as "12.3 MB" on the card, as a megabyte counts as 1000000
// bytes there.
PlatformInstaller listedInstaller(juce::int64 size = 12345678)
{
    PlatformInstaller i;
    i.url = installerAddress;
    i.size = size;
    return i;
}

// The overlay on an editor-sized host drawn with the editor's look and feel; nothing is put on the desktop.
class UpdateOverlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Child components take their look and feel from their parent, so the overlay gets the
        // editor's fonts and colours through the host.
        bench.host.setLookAndFeel(&lookAndFeel);
        checker = bench.makeChecker();
    }

    void TearDown() override
    {
        // The checker goes first, while the host it shows its overlay on is still there. The look
        // and feel is then detached, as a component must not keep one that is about to be
        // destroyed.
        checker.reset();
        bench.host.setLookAndFeel(nullptr);
    }

    // The reference stays usable when the checker moves to another state, so a test can call this
    // again and go on reading the overlay it got first.
    UpdateChecker::Overlay& show(const Shown& shown)
    {
        UpdateCheckerTestAccess::show(*checker, shown);
        return *checker->getOverlay();
    }

    juce::Image render() const
    {
        auto& overlay = *checker->getOverlay();
        // A scale of 1 makes one image pixel equal one component pixel. The overlay is drawn by
        // itself, without the host behind it, so its translucent areas stay translucent in the
        // image.
        return overlay.createComponentSnapshot(overlay.getLocalBounds(), true, 1.0f);
    }

    // Pixels in the area that differ clearly from the card's colour: drawn text or controls.
    static int inkIn(const juce::Image& image, juce::Rectangle<int> area)
    {
        // Sums the differences of the three colour channels and counts a pixel above 60. A pixel
        // 20 away in each channel gives 60 and is not counted, while 21 in each gives 63 and is.
        // Faint smoothing at the edges of letters thus stays out of the count.
        const auto card = zephel::palette().window;
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = image.getPixelAt(x, y);
                if (std::abs(p.getRed() - card.getRed()) + std::abs(p.getGreen() - card.getGreen())
                        + std::abs(p.getBlue() - card.getBlue())
                    > 60)
                    ++count;
            }
        return count;
    }

    // Compares channel by channel, alpha included, so small rounding from blending passes but one
    // channel that is 7 off fails at the default tolerance.
    static bool near(juce::Colour a, juce::Colour b, int tolerance = 6)
    {
        return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
               && std::abs(a.getBlue() - b.getBlue()) <= tolerance && std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
    }

    // Declared first and so destroyed last, after the bench and the checker that may still refer
    // to it.
    zephel::LookAndFeel lookAndFeel { zephel::loadEmbeddedTypefaces() };
    UpdateBench bench;
    // Created in SetUp, after the host has its look and feel, and released in TearDown before the
    // bench goes.
    std::unique_ptr<UpdateChecker> checker;
};

//==============================================================================
// What the card says in each state.

struct TextsCase
{
    const char* name;
    Shown shown;
    // An empty body, primary or secondary means that the part has to be hidden, not merely blank.
    juce::String title, body, primary, secondary;
    bool notes;
    juce::String progressLine; // empty: no bar and no progress line
};

void PrintTo(const TextsCase& c, std::ostream* os)
{
    *os << c.name;
}

// Leaves title and message empty, as the texts of the other states are made from the release and
// the installer. Passing {} for either gives an empty record, which stands for a product that is
// not listed.
Shown shownAs(State state, ProductRelease release = listedRelease(), PlatformInstaller installer = listedInstaller())
{
    Shown s;
    s.state = state;
    s.release = std::move(release);
    s.installer = std::move(installer);
    return s;
}

Shown messageShown()
{
    // The release and the installer are empty here, so the card can take its words from the title
    // and the message alone.
    auto s = shownAs(State::message, {}, {});
    s.title = "The download didn't finish";
    s.message = "The update could not be downloaded (the update server answered 404). Nothing was installed. Try "
                "again, or get the installer from the download page.";
    return s;
}

class OverlayTextsTest : public UpdateOverlayTest, public ::testing::WithParamInterface<TextsCase>
{
};

TEST_P(OverlayTextsTest, ShowsTheStatesTextsAndOnlyItsParts)
{
    const auto& c = GetParam();
    auto& overlay = show(c.shown);

    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.getTitleLabel().getText(), c.title);
    EXPECT_EQ(overlay.getBodyLabel().getText(), c.body);
    EXPECT_TRUE(overlay.getTitleLabel().isVisible());
    EXPECT_EQ(overlay.getBodyLabel().isVisible(), c.body.isNotEmpty());

    EXPECT_EQ(overlay.getPrimaryButton().isVisible(), c.primary.isNotEmpty());
    EXPECT_EQ(overlay.getSecondaryButton().isVisible(), c.secondary.isNotEmpty());
    // The text of a hidden button is left open, so it is compared only when the button is
    // expected.
    if (c.primary.isNotEmpty())
    {
        EXPECT_EQ(overlay.getPrimaryButton().getButtonText(), c.primary);
    }
    if (c.secondary.isNotEmpty())
    {
        EXPECT_EQ(overlay.getSecondaryButton().getButtonText(), c.secondary);
    }

    EXPECT_EQ(overlay.getNotes().isVisible(), c.notes);
    // The bar and its line appear together or not at all, so one expected text decides both.
    EXPECT_EQ(overlay.getBar().isVisible(), c.progressLine.isNotEmpty());
    EXPECT_EQ(overlay.getProgressLabel().isVisible(), c.progressLine.isNotEmpty());
    if (c.progressLine.isNotEmpty())
    {
        EXPECT_EQ(overlay.getProgressLabel().getText(), c.progressLine);
    }

    // Rendered: the dimmed layer outside the card, the card, and ink only where a part shows.
    const auto image = render();
    const auto card = overlay.getCard();
    // This corner lies outside the card. Its colour is compared with black at an alpha of 0.55,
    // about 140 of 255, unmixed because no host is drawn behind the overlay.
    EXPECT_TRUE(near(image.getPixelAt(4, 4), juce::Colours::black.withAlpha(0.55f))) << image.getPixelAt(4, 4).toString();
    // Six pixels in from the card's edge is inside its 22-pixel margin, where no label or button
    // can cover the background.
    EXPECT_TRUE(near(image.getPixelAt(card.getX() + 6, card.getCentreY()), zephel::palette().window));

    // A label can hold the right text and still be drawn in the card's own colour or outside its
    // clip. Requiring more than 30 contrasting pixels catches that.
    EXPECT_GT(inkIn(image, overlay.getTitleLabel().getBounds()), 30);
    if (c.body.isNotEmpty())
    {
        EXPECT_GT(inkIn(image, overlay.getBodyLabel().getBounds()), 30);
    }

    // The main button is drawn light, the other one in the field colour.
    const auto& primary = overlay.getPrimaryButton();
    if (primary.isVisible())
    {
        // Samples the button's fill near its left edge, clear of the centred text.
        EXPECT_TRUE(near(image.getPixelAt(primary.getX() + 4, primary.getBounds().getCentreY()), zephel::palette().text));
    }
    const auto& secondary = overlay.getSecondaryButton();
    if (secondary.isVisible())
    {
        EXPECT_TRUE(
            near(image.getPixelAt(secondary.getX() + 4, secondary.getBounds().getCentreY()), zephel::palette().field));
    }

    // Nothing is drawn between the lowest part that shows and the bottom of the card or the buttons.
    int lowest = overlay.getTitleLabel().getBottom();
    // The casts bring the different part types to one pointer type, which the braced list needs.
    // The bar is left out because its progress line sits below it and shows whenever it does.
    for (const juce::Component* part : { static_cast<const juce::Component*>(&overlay.getBodyLabel()),
                                         static_cast<const juce::Component*>(&overlay.getNotes()),
                                         static_cast<const juce::Component*>(&overlay.getProgressLabel()) })
        if (part->isVisible())
            lowest = juce::jmax(lowest, part->getBottom());

    // Starts from the card's bottom margin of 22 and moves up to the top of the highest visible
    // button, so a state without buttons is covered too.
    int end = card.getBottom() - 22;
    for (const auto* button : { &primary, &secondary })
        if (button->isVisible())
            end = juce::jmin(end, button->getY());

    // Two pixels are left off at the top and the bottom, so a gap of 4 or less has no rows to look
    // at. While checking, the body ends 20 pixels above the buttons, which leaves a strip 16
    // pixels high.
    if (end - lowest > 4)
    {
        EXPECT_EQ(inkIn(image, { card.getX() + 22, lowest + 2, card.getWidth() - 44, end - lowest - 4 }), 0);
    }
}

const juce::String readyBody { "The installer opens next. Save your session and quit your DAW (and any other app using "
                               "Tilvane) before you click Install -- a plug-in that is in use cannot be replaced." };

INSTANTIATE_TEST_SUITE_P(
    States, OverlayTextsTest,
    ::testing::Values(
        TextsCase { "Checking", shownAs(State::checking, {}, {}), "Checking for updates" + ellipsis,
                    "Asking the Quillfern update server for the latest version.", {}, "Cancel", false, {} },
        TextsCase { "UpToDate", shownAs(State::upToDate), "You're up to date (1.0.1)",
                    "There is no newer version of Tilvane.", "OK", {}, false, {} },
        // Not listed: the release is empty, so the texts name the plug-in in general.
        TextsCase { "UpToDateNotListed", shownAs(State::upToDate, {}, {}), "You're up to date (1.0.1)",
                    "There is no newer version of this plug-in.", "OK", {}, false, {} },
        TextsCase { "UpdateAvailable", shownAs(State::updateAvailable), "Version 1.1 is available",
                    "You have 1.0.1. What's new:", "Download and install", "Later", true, {} },
        TextsCase { "Downloading", shownAs(State::downloading), "Downloading Tilvane 1.1" + ellipsis,
                    "You can keep working while it downloads.", {}, "Cancel", false, "0.0 of 12.3 MB" },
        TextsCase { "Verifying", shownAs(State::verifying), "Checking the download" + ellipsis,
                    "Making sure it is exactly the signed release.", {}, {}, false,
                    "Checking size and checksum" + ellipsis },
        TextsCase { "ReadyToInstall", shownAs(State::readyToInstall), "Close your DAW to finish", readyBody,
                    "Open the installer", "Later", false, {} },
        TextsCase { "InstallerOpen", shownAs(State::installerOpen), "The installer is open",
                    "Save your work, close your DAW, then follow the installer's steps. Tilvane 1.1 is ready the next "
                    "time you open your DAW.",
                    "OK", {}, false, {} },
        TextsCase { "Message", messageShown(), "The download didn't finish", messageShown().message,
                    "Open download page", "Close", false, {} }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(UpdateOverlayTest, TheNotesAreTheReleasesOrSaySoWhenThereAreNone)
{
    auto& overlay = show(shownAs(State::updateAvailable));
    EXPECT_EQ(overlay.getNotes().getText(), "Smoother ROOM changes.");
    EXPECT_TRUE(overlay.getNotes().isReadOnly());

    // The {} becomes an empty notes text. The second call refreshes the overlay in place, so the
    // reference from the first call shows the new notes.
    show(shownAs(State::updateAvailable, listedRelease({})));
    EXPECT_EQ(overlay.getNotes().getText(), "(No release notes.)");
}

TEST_F(UpdateOverlayTest, HiddenHidesTheOverlayWithoutRemovingIt)
{
    auto& overlay = show(shownAs(State::upToDate));
    ASSERT_TRUE(overlay.isVisible());

    // Dismissing only hides the overlay: it remains a child of the host, and the checker still
    // returns the same object.
    checker->dismiss();
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(overlay.getParentComponent(), &bench.host);
    EXPECT_EQ(checker->getOverlay(), &overlay);
}

//==============================================================================
// Layout.

TEST_F(UpdateOverlayTest, ACheckShowsCancelAtTheBottomRightTenPixelsIn)
{
    auto& overlay = show(shownAs(State::checking, {}, {}));
    const auto card = overlay.getCard();
    const auto& cancel = overlay.getSecondaryButton();

    EXPECT_EQ(card.getWidth(), 460);
    // 480 is the middle of the host's 960 pixels.
    EXPECT_EQ(card.getCentreX(), 480);
    // The main button is hidden in this state, but the 10-pixel gap beside its empty place is
    // kept. Cancel therefore ends 32 pixels from the card's edge and not at the 22-pixel margin.
    EXPECT_EQ(cancel.getRight(), card.getRight() - 22 - 10);
    EXPECT_EQ(cancel.getBottom(), card.getBottom() - 22);
    EXPECT_EQ(cancel.getHeight(), 34);
    EXPECT_GE(cancel.getWidth(), 96);

    // The card holds the title, the body and the button row with their gaps, and nothing more.
    const auto title = labelTextHeight(overlay.getTitleLabel(), 416);
    const auto body = labelTextHeight(overlay.getBodyLabel(), 416);
    // Besides the two texts the height adds up to 106: the top margin of 22, 8 between title and
    // body, 20 above the button, the button's 34 and the bottom margin of 22. Text heights are
    // measured, as they depend on the font.
    EXPECT_EQ(card.getHeight(), title + body + 52 + 34 + 20);
    EXPECT_EQ(overlay.getTitleLabel().getY(), card.getY() + 22);
    EXPECT_EQ(overlay.getBodyLabel().getY(), overlay.getTitleLabel().getBottom() + 8);
}

TEST_F(UpdateOverlayTest, ADownloadShowsTheBarAndItsLineBelowTheBody)
{
    auto& overlay = show(shownAs(State::downloading));
    const auto card = overlay.getCard();
    const auto& body = overlay.getBodyLabel();
    const auto& bar = overlay.getBar();
    const auto& line = overlay.getProgressLabel();

    // The bar comes 14 below the body and is 18 high, and its line follows 6 lower, also 18 high.
    // Together that is 56, the amount by which this card is taller than one holding just two texts
    // and a button row.
    EXPECT_EQ(bar.getBounds(), juce::Rectangle<int>(card.getX() + 22, body.getBottom() + 14, 416, 18));
    EXPECT_EQ(line.getBounds(), juce::Rectangle<int>(card.getX() + 22, bar.getBottom() + 6, 416, 18));

    // The title, the body, the bar with its line and the Cancel row, with their gaps.
    EXPECT_EQ(card.getHeight(), overlay.getTitleLabel().getHeight() + body.getHeight() + 52 + 56 + 34 + 20);
    EXPECT_EQ(overlay.getSecondaryButton().getBottom(), card.getBottom() - 22);
}

TEST_F(UpdateOverlayTest, BothButtonsSitSideBySideWithThePrimaryOnTheRight)
{
    auto& overlay = show(shownAs(State::updateAvailable));
    const auto& primary = overlay.getPrimaryButton();
    const auto& secondary = overlay.getSecondaryButton();
    const auto card = overlay.getCard();

    EXPECT_EQ(primary.getRight(), card.getRight() - 22);
    EXPECT_GT(primary.getWidth(), 96) << "a long text makes the button wider than the least width";
    // Measured with the font the look and feel uses for a button 34 pixels high. At least 12
    // pixels must be left over, or the text would be squeezed or cut.
    EXPECT_LE(lookAndFeel.getTextButtonFont(overlay.getPrimaryButton(), 34).getStringWidthFloat("Download and install"),
              static_cast<float>(primary.getWidth() - 12));
    // The other button is placed from the left edge of the main one, so it shifts left as the main
    // button's text gets longer.
    EXPECT_EQ(secondary.getRight(), primary.getX() - 10);
    EXPECT_EQ(secondary.getWidth(), 96) << "a short text keeps the least width";
    EXPECT_EQ(primary.getY(), secondary.getY());
    EXPECT_EQ(primary.getComponentID(), "primary");
    EXPECT_EQ(secondary.getComponentID(), "secondary");
}

struct NotesCase
{
    const char* name;
    int hostHeight;
    int notesLines;
    int notesHeight; // -1: whatever is left, checked against the card
    // True when the wanted height does not fit, so the card ends up at exactly the host's height
    // less 32.
    bool cardCut;
};

void PrintTo(const NotesCase& c, std::ostream* os)
{
    *os << c.name;
}

class NotesLayoutTest : public UpdateOverlayTest, public ::testing::WithParamInterface<NotesCase>
{
};

TEST_P(NotesLayoutTest, TheNotesBoxTakesTheRoomLeftWithinItsLimits)
{
    const auto& c = GetParam();
    // Set before the overlay is shown, so that the layout is worked out for this height.
    bench.host.setSize(960, c.hostHeight);

    juce::StringArray lines;
    // Adds numbered-free repeats of one long sentence; 40 of them need far more than 140 pixels, a
    // single one far less.
    for (int i = 0; i < c.notesLines; ++i)
        lines.add("A change of this release, described at some length so that it wraps.");
    auto& overlay = show(shownAs(State::updateAvailable, listedRelease(lines.joinIntoString("\n"))));

    const auto& notes = overlay.getNotes();
    EXPECT_EQ(notes.getHeight(), c.notesHeight);
    // The notes box sits 10 below the body, closer than the bar with its 14.
    EXPECT_EQ(notes.getY(), overlay.getBodyLabel().getBottom() + 10);

    if (c.cardCut)
    {
        // For the low host of 220 pixels this makes the card 188 high.
        EXPECT_EQ(overlay.getCard().getHeight(), c.hostHeight - 32);
    }
    else
        EXPECT_LT(overlay.getCard().getHeight(), c.hostHeight - 32);
}

// The box is not fitted to its text: one line gets the same 140 pixels as forty when there is
// room. In the low editor the notes give way first, down to 48, before the card is cut.
INSTANTIATE_TEST_SUITE_P(
    Heights, NotesLayoutTest,
    ::testing::Values(NotesCase { "LongNotesStopAt140", 600, 40, 140, false },
                      NotesCase { "ShortNotesAlsoGet140WhenThereIsRoom", 600, 1, 140, false },
                      // A low editor keeps at least 48 pixels for the notes and cuts the card at its height - 32.
                      NotesCase { "LowEditorKeeps48", 220, 40, 48, true }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(UpdateOverlayTest, ANarrowEditorNarrowsTheCard)
{
    bench.host.setSize(300, 600);
    auto& overlay = show(shownAs(State::upToDate));
    // The card keeps 32 pixels clear in all, 16 on either side, so a host 300 wide gives 268
    // instead of the usual 460.
    EXPECT_EQ(overlay.getCard().getWidth(), 300 - 32);
    EXPECT_EQ(overlay.getCard().getX(), 16);
}

//==============================================================================
// The bar and the figures.

TEST_F(UpdateOverlayTest, TheProgressLineAndTheBarFollowTheDownload)
{
    auto& overlay = show(shownAs(State::downloading));
    EXPECT_EQ(overlay.getProgressLabel().getText(), "0.0 of 12.3 MB");
    EXPECT_EQ(overlay.getBar().getValue(), 0.0);

    const auto bar = overlay.getBar().getBounds();
    // Draws the overlay anew on each call and returns one pixel from near either end of the bar.
    // Comparing these pixels between moments avoids having to name the bar's colours.
    const auto ends = [&] {
        const auto image = render();
        return std::make_pair(image.getPixelAt(bar.getX() + 6, bar.getCentreY()),
                              image.getPixelAt(bar.getRight() - 6, bar.getCentreY()));
    };
    const auto atStart = ends();

    // Half of 12345678 bytes is 6172839, which rounds up to 6.2 MB, while the whole rounds down to
    // 12.3.
    UpdateCheckerTestAccess::report(*checker, 6172839, 0.5);
    EXPECT_EQ(overlay.getProgressLabel().getText(), "6.2 of 12.3 MB");
    // An exact comparison works because 0.5 has an exact binary form and the reported fraction is
    // passed on unchanged.
    EXPECT_EQ(overlay.getBar().getValue(), 0.5);
    const auto halfWay = ends();

    UpdateCheckerTestAccess::report(*checker, 12345678, 1.0);
    EXPECT_EQ(overlay.getProgressLabel().getText(), "12.3 of 12.3 MB");
    EXPECT_EQ(overlay.getBar().getValue(), 1.0);
    const auto atEnd = ends();

    // Drawn: empty at the start, filled from the left half way, full at the end.
    EXPECT_EQ(atStart.first, atStart.second);
    // Half way, the left end already has the colour of a full bar and the right end still that of
    // an empty one, which also fixes the direction of filling.
    EXPECT_NE(halfWay.first, halfWay.second);
    EXPECT_EQ(halfWay.first, atEnd.first);
    EXPECT_EQ(halfWay.second, atStart.second);
    EXPECT_EQ(atEnd.first, atEnd.second);
}

TEST_F(UpdateOverlayTest, TheBarShowsItsPercentageInTheMiddle)
{
    auto& overlay = show(shownAs(State::downloading));
    const auto bar = overlay.getBar().getBounds();

    // Pixels in the middle of the bar that differ from its own fill at the left end: the drawn figure.
    const auto figureInk = [&] {
        // Uses the pixel near the left end as the background and looks at 60 columns around the
        // middle, without the top and bottom two rows of the bar. The wide tolerance of 40 passes
        // over shading in the fill.
        const auto image = render();
        const auto fill = image.getPixelAt(bar.getX() + 6, bar.getCentreY());
        int count = 0;
        for (int y = bar.getY() + 2; y < bar.getBottom() - 2; ++y)
            for (int x = bar.getCentreX() - 30; x < bar.getCentreX() + 30; ++x)
                if (! near(image.getPixelAt(x, y), fill, 40))
                    ++count;
        return count;
    };

    // At 0 and 1 the bar has one background over its whole length. At a half, the edge of the fill
    // would run through the middle and be counted as if it were text.
    for (const auto fraction : { 0.0, 1.0 })
    {
        UpdateCheckerTestAccess::report(*checker, static_cast<juce::int64>(fraction * 12345678), fraction);
        EXPECT_GT(figureInk(), 10) << "no figure drawn at " << fraction;
    }
}

TEST_F(UpdateOverlayTest, VerifyingShowsAnOpenEndedBar)
{
    auto& overlay = show(shownAs(State::verifying));
    // A negative value stands for progress without a known fraction, so this state must not look
    // like a bar that is 0 percent full.
    EXPECT_LT(overlay.getBar().getValue(), 0.0);
    EXPECT_EQ(overlay.getProgressLabel().getText(), "Checking size and checksum" + ellipsis);
    EXPECT_FALSE(overlay.getPrimaryButton().isVisible());
    EXPECT_FALSE(overlay.getSecondaryButton().isVisible());
    EXPECT_FALSE(overlay.getBar().isMoving()) << "the bar moves only while it is on the screen";
}

//==============================================================================
// Keys and clicks.

struct KeyCase
{
    const char* name;
    State state;
    juce::KeyPress key;
    // Equal to the starting state when the key is swallowed without any effect.
    State after;
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class OverlayKeyTest : public UpdateOverlayTest, public ::testing::WithParamInterface<KeyCase>
{
};

TEST_P(OverlayKeyTest, EscapeDismissesExceptWhileVerifyingAndNoKeyGetsThrough)
{
    const auto& c = GetParam();
    auto& overlay = show(shownAs(c.state));

    // keyPressed is called directly, so no window or focus is needed. Returning true keeps JUCE
    // from offering the key to the parent components, which would otherwise act on an undo or a
    // space while the card is up.
    EXPECT_TRUE(overlay.keyPressed(c.key)) << "every key is consumed";
    EXPECT_EQ(checker->getState(), c.after);
    EXPECT_EQ(overlay.isVisible(), c.after != State::hidden);
}

const juce::KeyPress escape { juce::KeyPress::escapeKey };
const juce::KeyPress space { juce::KeyPress::spaceKey };
// commandModifier means Ctrl on Windows and Linux and Cmd on macOS, so this is the usual undo
// shortcut on each platform.
const juce::KeyPress undo { 'z', juce::ModifierKeys::commandModifier, 0 };

// Escape is tried in states that can be left and in verifying, which has no button either and has
// to run to its end. Space and undo show that other keys change nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, OverlayKeyTest,
    ::testing::Values(KeyCase { "EscapeWhenUpToDate", State::upToDate, escape, State::hidden },
                      KeyCase { "EscapeWithAnUpdate", State::updateAvailable, escape, State::hidden },
                      KeyCase { "EscapeWhenReady", State::readyToInstall, escape, State::hidden },
                      KeyCase { "EscapeWithAMessage", State::message, escape, State::hidden },
                      KeyCase { "EscapeWhileVerifying", State::verifying, escape, State::verifying },
                      KeyCase { "SpaceWhenUpToDate", State::upToDate, space, State::upToDate },
                      KeyCase { "UndoWithAnUpdate", State::updateAvailable, undo, State::updateAvailable }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(UpdateOverlayTest, EscapeWhileCheckingCancelsTheCheck)
{
    // Unlike the tests above, this one runs a real check over a local socket, which some machines
    // do not allow.
    if (! bench.serverRunning())
        GTEST_SKIP() << "no loopback socket available";

    bench.serve("/updates/manifest.json", loopback::Reply { {}, true });
    checker->checkForUpdates();
    // Waits until the request has reached the server, so that Escape meets a check that is under
    // way and not one that has yet to start.
    ASSERT_TRUE(UpdateBench::pumpUntil([&] { return bench.requestCount() == 1; }));

    EXPECT_TRUE(checker->getOverlay()->keyPressed(escape));
    EXPECT_EQ(checker->getState(), State::hidden);
    // Nothing is pumped after the key press, so the job must already have ended when keyPressed
    // returns.
    EXPECT_FALSE(checker->isJobRunning());
}

struct ButtonCase
{
    const char* name;
    State state;
    // True clicks the main button on the right, false the other one.
    bool primary;
    State after;
    bool opensPage;
};

void PrintTo(const ButtonCase& c, std::ostream* os)
{
    *os << c.name;
}

class OverlayButtonTest : public UpdateOverlayTest, public ::testing::WithParamInterface<ButtonCase>
{
};

TEST_P(OverlayButtonTest, AClickDoesTheButtonsAction)
{
    const auto& c = GetParam();
    auto& overlay = show(shownAs(c.state));

    (c.primary ? overlay.getPrimaryButton() : overlay.getSecondaryButton()).triggerClick();
    // triggerClick posts a message instead of calling the handler at once, so the message loop has
    // to run before the result can be read.
    UpdateBench::pump(50);

    EXPECT_EQ(checker->getState(), c.after);
    // Opening the page is also expected to close the card, so the OpenDownloadPage row checks both
    // effects of a single click.
    EXPECT_EQ(bench.pagesOpened.size(), c.opensPage ? 1 : 0);
    // The listed cases have reached hidden by now, so this matters only when an expectation above
    // has failed.
    checker->dismiss();
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, OverlayButtonTest,
    ::testing::Values(ButtonCase { "OkWhenUpToDate", State::upToDate, true, State::hidden, false },
                      ButtonCase { "LaterWithAnUpdate", State::updateAvailable, false, State::hidden, false },
                      ButtonCase { "LaterWhenReady", State::readyToInstall, false, State::hidden, false },
                      ButtonCase { "OkWhenTheInstallerIsOpen", State::installerOpen, true, State::hidden, false },
                      ButtonCase { "OpenDownloadPage", State::message, true, State::hidden, true },
                      ButtonCase { "Close", State::message, false, State::hidden, false }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(UpdateOverlayTest, NothingBelowTheOverlayCanBeClicked)
{
    juce::TextButton below("Below");
    // getComponentAt finds nothing inside a component that is not visible, so the host has to be
    // made visible for this test.
    bench.host.setVisible(true);
    bench.host.addAndMakeVisible(below);
    // Covers the point (10, 10) used below, so this button would take the click there if the
    // overlay did not lie in front of it.
    below.setBounds(0, 0, 200, 100);

    auto& overlay = show(shownAs(State::upToDate));

    // The overlay itself answers for the dimmed area, while a point on one of its buttons still
    // leads to that button.
    EXPECT_EQ(bench.host.getComponentAt(juce::Point<int>(10, 10)), &overlay) << "the dimmed area takes the click";
    EXPECT_EQ(bench.host.getComponentAt(overlay.getPrimaryButton().getBounds().getCentre()),
              &overlay.getPrimaryButton());
    // Without this the overlay could not receive the keyboard focus, and keys would go past its
    // keyPressed.
    EXPECT_TRUE(overlay.getWantsKeyboardFocus());
    // The button is a local object and the host belongs to the fixture, so it is taken out before
    // it goes out of scope.
    bench.host.removeChildComponent(&below);
}
} // namespace
