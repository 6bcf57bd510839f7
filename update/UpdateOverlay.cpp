/*
 * Shows the checker's state as a card over the dimmed host and passes button clicks and Escape
 * back to the checker. The overlay keeps no copy of the state: refresh() reads it, sets texts and
 * visibility, then calls updateProgress() for the figures and resized() for the layout, so it has
 * to run after a state change to be seen. The layout counts just what is visible, which is why
 * visibility is set first. The nested bar draws through the look and feel and runs its own timer
 * while its value is negative.
 */
#include "update/UpdateOverlay.h"

#include <cmath>

namespace quillfern::update
{
namespace
{
const juce::String ellipsis = juce::String::charToString(static_cast<juce::juce_wchar>(0x2026));

// Decimal megabytes with one decimal place: 12345678 bytes gives "12.3".
juce::String megabytes(juce::int64 bytes)
{
    return juce::String(static_cast<double>(bytes) / 1000000.0, 1);
}

// refresh() fills this by position, so the member order matters. A text left empty hides its label
// or button.
struct StateTexts
{
    juce::String title, body, primary, secondary;
};
} // namespace

int labelTextHeight(const juce::Label& label, int width)
{
    // This is the label's own flag, not whether it is on screen, so a layout can be measured
    // before the overlay shows.
    if (! label.isVisible())
        return 0;

    // Measured with the font the label is drawn with.
    juce::AttributedString text;
    text.setText(label.getText());
    // The cast is needed because getLabelFont() takes a non-const Label.
    text.setFont(label.getLookAndFeel().getLabelFont(const_cast<juce::Label&>(label)));
    text.setJustification(juce::Justification::left);
    text.setWordWrap(juce::AttributedString::byWord);

    juce::TextLayout layout;
    // A host narrower than the card's margins and padding makes the width negative; it is then
    // laid out at 0.
    layout.createLayout(text, static_cast<float>(juce::jmax(0, width)));
    return static_cast<int>(std::ceil(layout.getHeight())) + 4;
}

//==============================================================================
UpdateChecker::Overlay::Bar::Bar() : drawnBar(boundValue)
{
    // Added without being made visible. As a child it still inherits the look and feel and colours
    // that apply here, which drawProgressBar() can read from it.
    addChildComponent(drawnBar);
}

UpdateChecker::Overlay::Bar::~Bar()
{
    // Ends the callbacks before the members they use are destroyed.
    stopTimer();
}

void UpdateChecker::Overlay::Bar::setValue(double newValue)
{
    // The value is stored as given, without clamping. A change to a negative value starts no timer
    // here; the repaint leads to paint(), which does.
    value = newValue;
    repaint();
}

void UpdateChecker::Overlay::Bar::paint(juce::Graphics& g)
{
    // Started from paint() because timerCallback() stops the timer once the bar is off screen: the
    // first paint after it shows again restarts the movement.
    if (value < 0.0 && isShowing() && ! isTimerRunning())
        startTimerHz(30);

    // A fraction of 0.426 reads "43%"; a negative value has no text.
    const auto text = value < 0.0 ? juce::String() : juce::String(juce::roundToInt(value * 100.0)) + "%";
    getLookAndFeel().drawProgressBar(g, drawnBar, getWidth(), getHeight(), value, text);
}

void UpdateChecker::Overlay::Bar::resized()
{
    // Keeps the hidden bar the same size, for a look and feel that measures the bar it is handed.
    drawnBar.setBounds(getLocalBounds());
}

void UpdateChecker::Overlay::Bar::timerCallback()
{
    // Stops itself when the amount becomes known or the bar is off screen, so setValue() and the
    // code that hides the bar need not do it.
    if (value >= 0.0 || ! isShowing())
        stopTimer();

    repaint();
}

//==============================================================================
UpdateChecker::Overlay::Overlay(UpdateChecker& owner) : checker(owner)
{
    setWantsKeyboardFocus(true);
    setInterceptsMouseClicks(true, true);

    // The texts are laid out at the width they are measured at, without the label's own border.
    titleLabel.setFont(juce::Font(19.0f, juce::Font::bold));
    titleLabel.setJustificationType(juce::Justification::topLeft);
    titleLabel.setBorderSize({});
    bodyLabel.setFont(juce::Font(14.5f, juce::Font::plain));
    bodyLabel.setJustificationType(juce::Justification::topLeft);
    bodyLabel.setBorderSize({});
    progressLabel.setFont(juce::Font(13.0f, juce::Font::plain));
    progressLabel.setJustificationType(juce::Justification::centredLeft);
    progressLabel.setBorderSize({});

    notes.setMultiLine(true, true);
    notes.setReadOnly(true);
    notes.setScrollbarsShown(true);
    notes.setCaretVisible(false);
    notes.setFont(juce::Font(14.0f));

    primaryButton.setComponentID("primary");
    secondaryButton.setComponentID("secondary");

    for (auto* button : { &primaryButton, &secondaryButton })
    {
        button->setMouseCursor(juce::MouseCursor::PointingHandCursor);
        button->setWantsKeyboardFocus(true);
    }

    // The button's text comes from refresh() and its action from the checker, so the two must be
    // kept in step for each state.
    primaryButton.onClick = [this] { checker.performPrimaryAction(); };
    secondaryButton.onClick = [this] { checker.dismiss(); };

    // The children start hidden; refresh() decides which of them show.
    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &bodyLabel, &notes, &bar, &progressLabel,
                                                                 &primaryButton, &secondaryButton })
        addChildComponent(child);
}

UpdateChecker::Overlay::~Overlay() = default;

void UpdateChecker::Overlay::refresh()
{
    const auto& listed = checker.release;
    const auto name = listed.name.isNotEmpty() ? listed.name : juce::String("this plug-in");
    const auto v = versionToString(listed.version);
    const auto& current = checker.currentVersion;

    StateTexts texts;

    // There is no default case: a state without its own case leaves the texts empty, which hides
    // both labels and both buttons, as for hidden.
    switch (checker.state)
    {
        case State::hidden:
            break;
        case State::checking:
            texts = { "Checking for updates" + ellipsis, "Asking the Quillfern update server for the latest version.", {},
                      "Cancel" };
            break;
        case State::upToDate:
            texts = { "You're up to date (" + current + ")", "There is no newer version of " + name + ".", "OK", {} };
            break;
        case State::updateAvailable:
            texts = { "Version " + v + " is available", "You have " + current + ". What's new:",
                      "Download and install", "Later" };
            break;
        case State::downloading:
            texts = { "Downloading " + name + " " + v + ellipsis, "You can keep working while it downloads.", {},
                      "Cancel" };
            break;
        case State::verifying:
            // No button is offered here, in line with keyPressed(), which ignores Escape in this
            // state.
            texts = { "Checking the download" + ellipsis, "Making sure it is exactly the signed release.", {}, {} };
            break;
        case State::readyToInstall:
            texts = { "Close your DAW to finish",
                      "The installer opens next. Save your session and quit your DAW (and any other app using " + name
                          + ") before you click Install -- a plug-in that is in use cannot be replaced.",
                      "Open the installer", "Later" };
            break;
        case State::installerOpen:
            texts = { "The installer is open",
                      "Save your work, close your DAW, then follow the installer's steps. " + name + " " + v
                          + " is ready the next time you open your DAW.",
                      "OK", {} };
            break;
        case State::message:
            texts = { checker.title, checker.message, "Open download page", "Close" };
            break;
    }

    titleLabel.setText(texts.title, juce::dontSendNotification);
    titleLabel.setVisible(texts.title.isNotEmpty());
    bodyLabel.setText(texts.body, juce::dontSendNotification);
    bodyLabel.setVisible(texts.body.isNotEmpty());

    // The text is set in each state but shown only for updateAvailable; false keeps the editor
    // from sending a change message.
    notes.setText(listed.notes.isNotEmpty() ? listed.notes : juce::String("(No release notes.)"), false);
    notes.setVisible(checker.state == State::updateAvailable);

    primaryButton.setButtonText(texts.primary);
    primaryButton.setVisible(texts.primary.isNotEmpty());
    secondaryButton.setButtonText(texts.secondary);
    secondaryButton.setVisible(texts.secondary.isNotEmpty());

    const bool working = checker.state == State::downloading || checker.state == State::verifying;
    bar.setVisible(working);
    progressLabel.setVisible(working);

    updateProgress();
    // Called directly because new texts and visibility change the layout even when the overlay's
    // size stays the same, in which case setBounds() would not trigger it.
    resized();
    repaint();

    // Focus can be taken only while on screen. Without a main button, as in checking, the overlay
    // takes it itself so that Escape still reaches keyPressed().
    if (isShowing())
    {
        if (primaryButton.isVisible())
            primaryButton.grabKeyboardFocus();
        else
            grabKeyboardFocus();
    }
}

void UpdateChecker::Overlay::updateProgress()
{
    // Verifying has no measured fraction, so -1 makes the bar move. Otherwise 12345678 of 50000000
    // bytes reads "12.3 of 50.0 MB".
    const bool verifying = checker.state == State::verifying;
    bar.setValue(verifying ? -1.0 : checker.progress);

    progressLabel.setText(verifying ? "Checking size and checksum" + ellipsis
                                    : megabytes(checker.bytesDownloaded) + " of " + megabytes(checker.installer.size)
                                          + " MB",
                          juce::dontSendNotification);
}

void UpdateChecker::Overlay::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    // 16 is left free at each side and the padding is 22: a host 800 wide gives a card of 460 and
    // texts of 416.
    const int cardWidth = juce::jmin(w - 32, 460);
    const int textWidth = cardWidth - 44;

    const int titleHeight = labelTextHeight(titleLabel, textWidth);
    const int bodyHeight = labelTextHeight(bodyLabel, textWidth);

    const bool hasButtons = primaryButton.isVisible() || secondaryButton.isVisible();
    const int buttonRowHeight = hasButtons ? 34 : 0;
    const bool barShows = bar.isVisible();
    const bool notesShow = notes.isVisible();

    // These sums must match the gaps removed below: 52 is the padding of 44 plus 8 above the body,
    // 56 is 14 + 18 + 6 + 18 for the bar and its line, and 20 separates the button row.
    const int fixedHeight = titleHeight + (bodyHeight > 0 ? bodyHeight + 52 : 44) + (barShows ? 56 : 0)
                            + (hasButtons ? buttonRowHeight + 20 : 0);
    const int greatestHeight = h - 32;
    // The notes take the spare height within 48 to 140. With a host 600 high and a fixed height of
    // 152, 406 is spare, so they get 140 and the card is 302 high.
    const int notesHeight = notesShow ? juce::jlimit(48, 140, greatestHeight - fixedHeight - 10) : 0;
    const int cardHeight = juce::jmin(notesShow ? fixedHeight + 10 + notesHeight : fixedHeight, greatestHeight);

    card = { w / 2 - cardWidth / 2, h / 2 - cardHeight / 2, cardWidth, cardHeight };

    // In a tiny host the card's size can be negative; the inner area is then empty instead.
    const auto inner = juce::Rectangle<int>(card.getX() + 22, card.getY() + 22, juce::jmax(0, card.getWidth() - 44),
                                            juce::jmax(0, card.getHeight() - 44));
    auto area = inner;

    titleLabel.setBounds(area.removeFromTop(titleHeight));

    if (bodyHeight > 0)
    {
        area.removeFromTop(8);
        bodyLabel.setBounds(area.removeFromTop(bodyHeight));
    }

    if (notesShow)
    {
        area.removeFromTop(10);
        notes.setBounds(area.removeFromTop(notesHeight));
    }

    if (barShows)
    {
        area.removeFromTop(14);
        bar.setBounds(area.removeFromTop(18));
        area.removeFromTop(6);
        progressLabel.setBounds(area.removeFromTop(18));
    }

    // Measured up from the card's bottom rather than from what is left of the area, so the row
    // stays inside a card cut to the host's height.
    auto row = inner.withTop(inner.getBottom() - juce::jmin(34, inner.getHeight()));
    const auto buttonWidth = [&](juce::TextButton& button) {
        return juce::jmin(inner.getWidth(), juce::jmax(96, button.getBestWidthForHeight(34) + 24));
    };

    if (primaryButton.isVisible())
        primaryButton.setBounds(row.removeFromRight(buttonWidth(primaryButton)));

    row.removeFromRight(10);

    if (secondaryButton.isVisible())
        secondaryButton.setBounds(row.removeFromRight(buttonWidth(secondaryButton)));
}

void UpdateChecker::Overlay::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha(0.55f));

    const auto background = findColour(juce::ResizableWindow::backgroundColourId);
    g.setColour(background);
    g.fillRoundedRectangle(card.toFloat(), 10.0f);

    // The half-pixel inset keeps the one-pixel line inside the card: at x 170 and width 460 it
    // covers 170 to 630.
    g.setColour(background.contrasting(0.18f));
    g.drawRoundedRectangle(static_cast<float>(card.getX()) + 0.5f, static_cast<float>(card.getY()) + 0.5f,
                           static_cast<float>(juce::jmax(0, card.getWidth() - 1)),
                           static_cast<float>(juce::jmax(0, card.getHeight() - 1)), 10.0f, 1.0f);
}

bool UpdateChecker::Overlay::keyPressed(const juce::KeyPress& key)
{
    // Arrives here also from a focused button that did not use the key, since unused keys pass up
    // to the parent.
    if (key == juce::KeyPress::escapeKey && checker.state != State::verifying)
        checker.dismiss();

    // Every key stays here while the overlay has the focus, so none reaches the host.
    return true;
}
} // namespace quillfern::update
