/*
 * Draws the kit's key and filters the mouse for its foot-key variant. Painting goes from
 * paintButton, which gathers the button's state, to the static drawKey, which stacks body, lamp
 * and text and needs no component of its own. FootKey remembers how a press began, so that its
 * press, drag and release are either all passed to the button or all withheld.
 */
#include "KitKey.h"

namespace zephelkit
{
Key::Key(const juce::String& caption, const zephel::Typefaces* faces, Style keyStyle, juce::Colour keyAccent,
         bool withIndicator)
    : juce::Button(caption), typefaces(faces), style(keyStyle), accent(keyAccent), indicator(withIndicator)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setTitle(getName());
}

void Key::drawKey(juce::Graphics& g, const zephel::Typefaces& faces, int keyStyle, juce::Rectangle<float> r,
                  const juce::String& text, bool on, const KeyState& state, juce::Colour keyAccent,
                  bool withIndicator)
{
    // A copy, because drawKeyBody snaps and shifts its area in place. Lamp and text are placed
    // from r and so stay put while the body moves.
    auto body = r;
    drawKeyBody(g, keyStyle, body, on, state, keyAccent);
    const auto textColour = keyTextColour(keyStyle, on, state, keyAccent);

    auto textBox = r;
    if (withIndicator)
    {
        // The lamp sits in a column of width m at the left, midway between the inset t and the
        // column's end. A key 80 by 20 at x 0 has m 18, t 5 and the lamp centre at 11.5; the text
        // box then starts at 18 and is 55 wide.
        const float m = juce::jmin(r.getWidth(), 0.9f * r.getHeight());
        const float t = r.getX() + 0.25f * r.getHeight();
        const juce::Point<float> centre(t + juce::jmax(r.getX() + m - t, 0.0f) / 2.0f, r.getCentreY());
        const float d = juce::jmax(0.22f * r.getHeight(), 4.0f);
        const bool darkDot = keyAccent.getPerceivedBrightness() > 0.62f;

        juce::Colour dot;
        // A disabled key shows a dark lamp even when it is on.
        if (on && ! state.disabled)
        {
            const float glow = 2.2f * d;
            g.setColour(keyAccent.withAlpha(0.35f));
            g.fillEllipse(centre.x - glow / 2.0f, centre.y - glow / 2.0f, glow, glow);
            dot = darkDot ? juce::Colour(0xff15171bu) : juce::Colours::white;
        }
        else
        {
            dot = juce::Colours::black.withAlpha(0.22f);
        }
        g.setColour(dot);
        g.fillEllipse(centre.x - d / 2.0f, centre.y - d / 2.0f, d, d);

        const float w1 = r.getWidth() - m;
        textBox = { r.getX() + m, r.getY(), w1 - juce::jmin(w1, 0.35f * r.getHeight()), r.getHeight() };
    }

    const float height = juce::jlimit(9.0f, 12.0f, 0.42f * r.getHeight());
    drawKeyText(g, faces, text, textBox, textColour, height);
}

void Key::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto b = getLocalBounds().toFloat();
    // The side inset leaves room for the shadow, which reaches half a unit past the body. The
    // limits keep a tiny key from getting a negative size.
    const juce::Rectangle<float> area(b.getX() + 0.5f, b.getY() + 1.0f, juce::jmax(b.getWidth() - 1.0f, 0.0f),
                                      juce::jmax(b.getHeight() - 2.0f, 0.0f));
    const KeyState state { shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, ! isEnabled() };
    const zephel::Typefaces none;
    drawKey(g, typefaces != nullptr ? *typefaces : none, style, area, getButtonText(), getToggleState(), state,
            accent, indicator);
}
} // namespace zephelkit

namespace klpmkit
{
void FootKey::mouseDown(const juce::MouseEvent& e)
{
    rightPress = e.mods.isRightButtonDown();
    if (rightPress)
    {
        if (onRightClick)
            onRightClick();
        return;
    }
    zephelkit::Key::mouseDown(e);
}

// The button would go down on a drag over it and click on the release, so a right press keeps both from it.
void FootKey::mouseDrag(const juce::MouseEvent& e)
{
    if (! rightPress)
        zephelkit::Key::mouseDrag(e);
}

void FootKey::mouseUp(const juce::MouseEvent& e)
{
    if (! rightPress)
        zephelkit::Key::mouseUp(e);
    // Cleared only after the test above, which still needs to know how this press began.
    rightPress = false;
}
} // namespace klpmkit
