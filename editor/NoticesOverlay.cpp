/*
 * Shows the embedded third-party notices on a card over a dimmed background. The children exist
 * only while they are needed: show creates them, and close hides the overlay at once but leaves
 * their deletion to a later message. Painting, layout and the test for clicks outside all take the
 * card from getCardBounds, so they agree at every size. The Close button, Escape and a click
 * beside the card all end in close.
 */
#include "NoticesOverlay.h"

#include "../resources/EmbeddedResources.h"

namespace qflnotices
{
juce::String readNoticesText(const char* fileName)
{
    int size = 0;
    const char* data = findNoticesFile(fileName, size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::String::fromUTF8(data, size);
}

Overlay::Overlay()
{
    // Focus lets keyPressed receive Escape. Taking clicks on the overlay itself keeps them from
    // the components below and brings those on the dimmed area to mouseDown.
    setWantsKeyboardFocus(true);
    setInterceptsMouseClicks(true, true);
}

Overlay::~Overlay()
{
    closeButton.reset();
    textBox.reset();
}

juce::Rectangle<int> Overlay::getCardBounds() const
{
    const auto bounds = getLocalBounds();
    const int w = bounds.getWidth();
    const int h = bounds.getHeight();
    // The minimum wins over the margin. A 1000 x 700 overlay gives a 720 x 560 card at (140, 70);
    // a 300 x 150 one gives 260 x 160 at y = -5, slightly outside the overlay.
    const int cw = juce::jmax(200, juce::jmin(w - 40, 720));
    const int ch = juce::jmax(160, juce::jmin(h - 40, 560));
    return { bounds.getX() + (w - cw) / 2, bounds.getY() + (h - ch) / 2, cw, ch };
}

void Overlay::show()
{
    // The text box stands for both children, as they are created and freed together.
    if (textBox == nullptr)
    {
        textBox = std::make_unique<juce::TextEditor>();
        textBox->setMultiLine(true, false);
        textBox->setReadOnly(true);
        textBox->setCaretVisible(false);
        textBox->setScrollbarsShown(true);
        textBox->setColour(juce::TextEditor::backgroundColourId, fieldColour);
        textBox->setColour(juce::TextEditor::textColourId, textColour);
        textBox->setColour(juce::TextEditor::outlineColourId, textColour.withAlpha(0.2f));
        textBox->setColour(juce::TextEditor::focusedOutlineColourId, textColour.withAlpha(0.2f));
        textBox->setFont(juce::Font(juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain));
        textBox->setText(readNoticesText("THIRD-PARTY-NOTICES.txt"), false);
        textBox->moveCaretToTop(false);
        addAndMakeVisible(*textBox);

        closeButton = std::make_unique<juce::TextButton>("Close");
        closeButton->setColour(juce::TextButton::buttonColourId, buttonColour);
        closeButton->setColour(juce::TextButton::textColourOffId, juce::Colours::white);
        closeButton->onClick = [this] { close(); };
        closeButton->setMouseCursor(juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible(*closeButton);
    }

    // New children have no bounds yet, and making the overlay visible does not lay them out.
    resized();
    setVisible(true);
    toFront(true);
    grabKeyboardFocus();
}

void Overlay::close()
{
    setVisible(false);

    // close may be running inside the Close button's own onClick, so deleting the button here
    // would destroy it during its callback. The visibility test keeps the children if show has run
    // again in the meantime.
    juce::MessageManager::callAsync([safeThis = juce::Component::SafePointer<Overlay>(this)] {
        if (safeThis != nullptr && !safeThis->isVisible())
            safeThis->freeChildren();
    });
}

void Overlay::freeChildren()
{
    textBox.reset();
    closeButton.reset();
}

void Overlay::mouseDown(const juce::MouseEvent& event)
{
    const auto card = getCardBounds();
    const auto pos = event.getPosition();
    // The right and bottom edges lie outside the card: with x = 140 and a width of 720, a click at
    // 859 is inside and one at 860 closes.
    if (pos.x < card.getX() || pos.y < card.getY() || pos.x >= card.getRight() || pos.y >= card.getBottom())
        close();
}

void Overlay::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha(0.55f));

    const auto card = getCardBounds();
    g.setColour(cardColour);
    g.fillRoundedRectangle(card.toFloat(), 8.0f);

    g.setColour(textColour);
    g.setFont(juce::Font(15.0f, juce::Font::bold));
    g.drawText("Third-party notices",
               juce::Rectangle<int>(card.getX() + 16, card.getY(), juce::jmax(0, card.getWidth() - 32),
                                    juce::jmin(card.getHeight(), 40)),
               juce::Justification::centredLeft, true);
}

bool Overlay::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }
    return false;
}

void Overlay::resized()
{
    // The overlay can be resized before the first show or after its children were freed.
    if (textBox == nullptr || closeButton == nullptr)
        return;

    const auto card = getCardBounds();
    const int cx = card.getX();
    const int cy = card.getY();
    const int iw = juce::jmax(0, card.getWidth() - 32);
    const int ih = juce::jmax(0, card.getHeight() - 32);

    // The title strip is served first, then the button row, and the text gets the rest. A card 560
    // high leaves 528 inside the padding: 28 for the title, 32 for the buttons and 468 between, of
    // which the text box uses 460 and 8 stay as a gap.
    const int t = juce::jmin(ih, 28);
    const int b = juce::jmin(ih - t, 32);
    const int r = ih - t - b;

    textBox->setBounds(cx + 16, cy + 16 + t, iw, r - juce::jmin(r, 8));

    const int bw = juce::jmin(iw, 96);
    closeButton->setBounds(cx + 16 + iw - bw, cy + 16 + t + r + 2, bw, juce::jmax(0, b - 4));
}
} // namespace qflnotices
