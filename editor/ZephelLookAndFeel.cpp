/*
 * Paints JUCE's buttons, text fields, alert boxes, popup menus and tooltips, and picks label
 * fonts, using the colours of palette() and the typefaces handed to the constructor. The
 * constructor stores colours under JUCE's colour ids for what the framework or the base class
 * paints itself, while the drawing methods here read palette() at each call. For menu items and
 * tooltips the framework asks for a size first and draws later, so each measuring method has to
 * agree with its drawing partner on fonts, margins and scale. A change to one side alone leaves
 * text cut off or badly placed.
 */
#include "ZephelLookAndFeel.h"

#include "Palettes.h"

#include <cmath>

namespace zephel
{
namespace
{
// Clamps the size but leaves the position alone. Callers subtract insets from sizes the framework
// gives them, which can be smaller than the inset: a button 1 unit wide inset by 2 would give a
// width of -1, and becomes 0 here.
juce::Rectangle<float> withNonNegativeSize(float x, float y, float w, float h)
{
    return { x, y, juce::jmax(0.0f, w), juce::jmax(0.0f, h) };
}
} // namespace

// Both the button background and the button text ask this, so fill and lettering stay a matching
// pair. Any one test is enough: toggled on, component ID "primary", or an exact, case-sensitive
// caption match. A button with a translated or reworded caption therefore needs the ID to keep its
// look.
bool isPrimaryButton(const juce::Button& button)
{
    if (button.getToggleState())
        return true;
    if (button.getComponentID() == "primary")
        return true;
    const auto text = button.getButtonText();
    return text == "Save" || text == "OK";
}

LookAndFeel::LookAndFeel(Typefaces faces) : typefaces(std::move(faces))
{
    const auto& p = palette();

    setColour(juce::PopupMenu::backgroundColourId, p.window);
    setColour(juce::PopupMenu::textColourId, p.text);
    setColour(juce::PopupMenu::headerTextColourId, p.textDim);
    // Highlighting swaps the pair: the normal text colour becomes the bar and ink is written on
    // it. drawPopupMenuItem paints its lit rows with the same two colours.
    setColour(juce::PopupMenu::highlightedBackgroundColourId, p.text);
    setColour(juce::PopupMenu::highlightedTextColourId, p.ink);

    setColour(juce::AlertWindow::backgroundColourId, p.window);
    setColour(juce::AlertWindow::textColourId, p.text);
    setColour(juce::AlertWindow::outlineColourId, p.outline);

    setColour(juce::TextButton::buttonColourId, p.field);
    // The on state uses the same text and ink pair that isPrimaryButton selects for a toggled
    // button.
    setColour(juce::TextButton::buttonOnColourId, p.text);
    setColour(juce::TextButton::textColourOffId, p.text);
    setColour(juce::TextButton::textColourOnId, p.ink);

    setColour(juce::TextEditor::backgroundColourId, p.field);
    setColour(juce::TextEditor::textColourId, p.text);
    setColour(juce::TextEditor::outlineColourId, p.outline);
    setColour(juce::TextEditor::focusedOutlineColourId, p.accent);
    setColour(juce::TextEditor::highlightColourId, p.accent.withAlpha(0.3f));
    setColour(juce::CaretComponent::caretColourId, p.accent);

    setColour(juce::ScrollBar::thumbColourId, p.textDim.withAlpha(0.5f));
    setColour(juce::ResizableWindow::backgroundColourId, p.window);
    setColour(juce::Label::textColourId, p.text);

    setColour(juce::TooltipWindow::backgroundColourId, p.window);
    setColour(juce::TooltipWindow::textColourId, p.text);
    setColour(juce::TooltipWindow::outlineColourId, p.outline);
}

LookAndFeel::~LookAndFeel()
{
    typefaces.regular = nullptr;
    typefaces.bold = nullptr;
}

// The casts match subclasses as well. The early return means that a cursor set on such a component
// itself is not consulted; other components go through the base class.
juce::MouseCursor LookAndFeel::getMouseCursorFor(juce::Component& component)
{
    if (dynamic_cast<juce::Button*>(&component) != nullptr || dynamic_cast<juce::ComboBox*>(&component) != nullptr
        || dynamic_cast<juce::Slider*>(&component) != nullptr)
        return juce::MouseCursor::PointingHandCursor;
    return juce::LookAndFeel_V4::getMouseCursorFor(component);
}

//==============================================================================
void LookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                       bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The background colour passed in by the framework is ignored; the palette alone decides, so
    // setting buttonColourId on a single button does not change what is painted here.
    const auto& p = palette();
    const auto bounds = button.getLocalBounds().toFloat();
    // One unit is left free on each side because a stroke is centred on its path and would
    // otherwise be clipped at the component's edge.
    const auto r = withNonNegativeSize(bounds.getX() + 1.0f, bounds.getY() + 1.0f, bounds.getWidth() - 2.0f,
                                       bounds.getHeight() - 2.0f);

    juce::Colour fill, outline;
    if (isPrimaryButton(button))
    {
        // Pressed is tested before highlighted, since a pressed button is normally under the
        // pointer too and must show the pressed shade.
        fill = shouldDrawButtonAsDown          ? p.text.darker(0.15f)
               : shouldDrawButtonAsHighlighted ? p.text.darker(0.08f)
                                               : p.text;
        outline = p.text;
    }
    else
    {
        fill = shouldDrawButtonAsDown ? p.field.darker(0.15f) : shouldDrawButtonAsHighlighted ? p.surface : p.field;
        outline = p.control;
    }

    g.setColour(fill);
    g.fillRoundedRectangle(r, 6.0f);
    g.setColour(outline);
    g.drawRoundedRectangle(r, 6.0f, 1.0f);
}

juce::Font LookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // The height follows the button at 55 % and stops at 15: a button 20 high gets 11, one 40 high
    // would get 22 and is held to 15.
    return makeFont(typefaces, true, juce::jmin(static_cast<float>(buttonHeight) * 0.55f, 15.0f), 0.0f);
}

void LookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto& p = palette();
    g.setFont(getTextButtonFont(button, button.getHeight()));
    g.setColour(isPrimaryButton(button) ? p.ink : p.text);
    // Leaves 6 units free on the left and right and 2 above and below. The final 0.0f in the call
    // below selects JUCE's default minimum horizontal scale; it does not allow unlimited
    // squeezing.
    const juce::Rectangle<int> area(6, 2, juce::jmax(0, button.getWidth() - 12), juce::jmax(0, button.getHeight() - 4));
    g.drawFittedText(button.getButtonText(), area, juce::Justification::centred, 1, 0.0f);
}

//==============================================================================
void LookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour(palette().field);
    g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 5.0f);
}

void LookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto& p = palette();
    // Passing true also counts focus held by a child of the editor.
    g.setColour(editor.hasKeyboardFocus(true) ? p.accent : p.outline);
    g.drawRoundedRectangle(withNonNegativeSize(0.5f, 0.5f, static_cast<float>(width) - 1.0f,
                                               static_cast<float>(height) - 1.0f),
                           5.0f, 1.2f);
}

//==============================================================================
void LookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                               juce::TextLayout& textLayout)
{
    const auto& p = palette();
    const auto bounds = alert.getLocalBounds().toFloat();

    g.setColour(p.window);
    g.fillRoundedRectangle(bounds, 10.0f);
    g.setColour(p.outline);
    g.drawRoundedRectangle(withNonNegativeSize(bounds.getX() + 0.5f, bounds.getY() + 0.5f, bounds.getWidth() - 1.0f,
                                               bounds.getHeight() - 1.0f),
                           10.0f, 1.0f);

    g.setColour(p.accent);
    // The accent bar is placed from the text area, not the window: with the text starting at y =
    // 30 it covers 24 to 26, leaving a gap of 4 above the text.
    g.fillRect(juce::Rectangle<float>(20.0f, static_cast<float>(textArea.getY()) - 6.0f, 28.0f, 2.0f));

    g.setColour(p.text);
    textLayout.draw(g, textArea.toFloat());
}

juce::Font LookAndFeel::getAlertWindowTitleFont()
{
    return makeFont(typefaces, true, 17.0f, 0.0f);
}

juce::Font LookAndFeel::getAlertWindowMessageFont()
{
    return makeFont(typefaces, false, 15.0f, 0.0f);
}

juce::Font LookAndFeel::getAlertWindowFont()
{
    return makeFont(typefaces, false, 14.0f, 0.0f);
}

//==============================================================================
int LookAndFeel::getPopupMenuBorderSize()
{
    // The menu methods read scale when called, so it has to keep its value from measuring a menu
    // to drawing it; otherwise rows measured at one size are painted at another.
    return juce::roundToInt(6.0f * scale);
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return makeFont(typefaces, false, 15.0f * scale, 0.0f);
}

void LookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    const auto& p = palette();
    g.fillAll(p.window);
    g.setColour(p.outline);
    // The outline stays 1 pixel at any scale and is drawn inside the bounds, in the border that
    // getPopupMenuBorderSize keeps free of items.
    g.drawRect(0, 0, width, height, 1);
}

void LookAndFeel::drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool isScrollUpArrow)
{
    const auto& p = palette();
    g.fillAll(p.window);

    const float cx = static_cast<float>(width) / 2.0f;
    const float cy = static_cast<float>(height) / 2.0f;
    // The sign of d flips the triangle. For the up arrow d is -2.5, so the base lies at cy + 2.5
    // and the tip at cy - 2.5; the down arrow is the mirror image.
    const float d = isScrollUpArrow ? -2.5f : 2.5f;

    juce::Path arrow;
    arrow.addTriangle(cx - 5.0f, cy - d, cx + 5.0f, cy - d, cx, cy + d);
    g.setColour(p.textDim);
    g.fillPath(arrow);
}

// Only the sign of standardMenuItemHeight is used, a negative value marking a section header; the
// actual heights come from the constants here times scale. Separators are handled first because
// they have no text to measure.
void LookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                            int& idealWidth, int& idealHeight)
{
    const float s = scale;

    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = juce::roundToInt(9.0f * s);
        return;
    }

    if (standardMenuItemHeight < 0)
    {
        // A section header: the framework adds half the height and a quarter of the width to what it gets here.
        const auto font = makeFont(typefaces, true, 11.5f * s, 0.12f);
        // The factors cancel the framework's additions: 2/3 times 1.5 and 0.8 times 1.25 both give
        // 1. At scale 1 this returns 16, which grows to the intended 24.
        idealHeight = juce::roundToInt(24.0f * s * 2.0f / 3.0f);
        idealWidth = juce::roundToInt((font.getStringWidthFloat(text.toUpperCase()) + 30.0f * s) * 0.8f);
        return;
    }

    // Measured in bold whether or not the item is ticked, so ticking does not change the menu's width.
    const auto font = makeFont(typefaces, true, 15.0f * s, 0.0f);
    idealHeight = juce::roundToInt(28.0f * s);
    // The 70 units cover what drawPopupMenuItem takes from the row: 6 for the bar's insets, 22 for
    // the tick column, 4 around the text and 24 for a submenu arrow. That is 56 at most, which
    // leaves at least 14 spare.
    idealWidth = juce::roundToInt(font.getStringWidthFloat(text) + 70.0f * s);
}

void LookAndFeel::drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area,
                                             const juce::String& sectionName)
{
    const float s = scale;
    const float left = static_cast<float>(area.getX()) + 21.0f * s;
    const float top = static_cast<float>(area.getY()) + 6.0f * s;
    const float width = juce::jmax(0.0f, static_cast<float>(area.getRight()) - left);
    const float height = juce::jmax(0.0f, static_cast<float>(area.getBottom()) - 2.0f * s - top);

    // Has to be the font, and the upper-case text, that getIdealPopupMenuItemSize measures for
    // headers.
    g.setFont(makeFont(typefaces, true, 11.5f * s, 0.12f));
    g.setColour(palette().textDim);
    g.drawFittedText(sectionName.toUpperCase(),
                     juce::Rectangle<int>(juce::roundToInt(left), juce::roundToInt(top), juce::roundToInt(width),
                                          juce::roundToInt(height)),
                     juce::Justification::centredLeft, 1, 0.0f);
}

// Paints one row in layers: highlight bar, tick dot, submenu chevron, text, then shortcut. The
// columns are cut off the bar's rectangle one after another, so the order of the cuts sets where
// the text may go. The icon and custom text colour arguments are ignored.
void LookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                    bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                    const juce::String& text, const juce::String& shortcutKeyText,
                                    const juce::Drawable*, const juce::Colour*)
{
    const auto& p = palette();
    const float s = scale;
    const auto a = area.toFloat();

    if (isSeparator)
    {
        g.setColour(p.divider);
        // The row in whole pixels, so the line stays crisp at every scale.
        const int row = area.getY() + (area.getHeight() - 1) / 2;
        // A row 9 pixels high starting at 0 puts the line at 4, with four pixels on either side;
        // with an even height the extra pixel falls below.
        g.fillRect(withNonNegativeSize(a.getX() + 10.0f * s, static_cast<float>(row), a.getWidth() - 20.0f * s, 1.0f));
        return;
    }

    const auto r = withNonNegativeSize(a.getX() + 3.0f * s, a.getY() + 1.0f, a.getWidth() - 6.0f * s,
                                       a.getHeight() - 2.0f);
    // A disabled item never lights up, even under the pointer, and keeps its faded text colour.
    const bool lit = isHighlighted && isActive;

    if (lit)
    {
        g.setColour(p.text);
        g.fillRoundedRectangle(r, 4.0f * s);
    }

    const auto itemColour = lit ? p.ink : isActive ? p.text : p.textDim.withAlpha(0.55f);

    auto textColumn = r;
    // removeFromLeft also shrinks textColumn. The column is taken whether or not the item is
    // ticked, so captions line up throughout the menu.
    const auto tickColumn = textColumn.removeFromLeft(juce::jmin(r.getWidth(), 22.0f * s));

    if (isTicked)
    {
        const float diameter = 7.0f * s;
        g.setColour(lit ? p.ink : p.accent);
        g.fillEllipse(juce::Rectangle<float>(diameter, diameter)
                          .withCentre({ tickColumn.getCentreX(), r.getCentreY() }));
    }

    if (hasSubMenu)
    {
        // Taken before the text is drawn, so neither the caption nor the shortcut runs under the
        // chevron.
        const auto arrowColumn = textColumn.removeFromRight(juce::jmin(textColumn.getWidth(), 24.0f * s));
        const float m = r.getCentreY();
        // Centres the chevron in the column less 6 units kept free at its right: in a column of 24
        // at scale 1 the centre is 9 from its left edge.
        const float c = arrowColumn.getX() + juce::jmax(0.0f, arrowColumn.getWidth() - 6.0f * s) / 2.0f;

        juce::Path chevron;
        chevron.startNewSubPath(c - 2.5f * s, m - 4.5f * s);
        chevron.lineTo(c + 2.5f * s, m);
        chevron.lineTo(c - 2.5f * s, m + 4.5f * s);
        g.setColour(itemColour);
        g.strokePath(chevron, juce::PathStrokeType(1.6f * s, juce::PathStrokeType::curved,
                                                   juce::PathStrokeType::rounded));
    }

    g.setColour(itemColour);
    g.setFont(makeFont(typefaces, isTicked, 15.0f * s, 0.0f));
    // The caption stays on one line and may be condensed to 90 % of its width before it is
    // shortened.
    g.drawFittedText(text,
                     juce::Rectangle<int>(juce::roundToInt(textColumn.getX() + 2.0f * s), juce::roundToInt(r.getY()),
                                          juce::jmax(0, juce::roundToInt(textColumn.getWidth() - 4.0f * s)),
                                          juce::roundToInt(r.getHeight())),
                     juce::Justification::centredLeft, 1, 0.9f);

    if (shortcutKeyText.isNotEmpty())
    {
        g.setFont(makeFont(typefaces, false, 13.0f * s, 0.0f));
        g.setColour(itemColour.withAlpha(0.7f));
        g.drawText(shortcutKeyText,
                   withNonNegativeSize(textColumn.getX() + 6.0f * s, r.getY(), textColumn.getWidth() - 12.0f * s,
                                       r.getHeight()),
                   juce::Justification::centredRight, true);
    }
}

//==============================================================================
juce::Font LookAndFeel::getLabelFont(juce::Label& label)
{
    const auto font = label.getFont();
    // Only labels still on the default sans-serif are switched to the editor's typefaces, keeping
    // their weight and height. A label given another typeface keeps its font untouched.
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        return makeFont(typefaces, font.isBold(), font.getHeight(), 0.0f);
    return font;
}

//==============================================================================
juce::TextLayout LookAndFeel::layoutTooltip(const juce::String& tipText) const
{
    const auto& p = palette();
    const int lineFeed = tipText.indexOfChar('\n');
    const auto title = lineFeed < 0 ? tipText : tipText.substring(0, lineFeed);
    // The rest keeps its leading line feed, which is what starts the second line: "Mix" and "Wet
    // level" joined by a line feed split into a bold "Mix" and a dim part that begins with the
    // break. Text without a line feed is all title.
    const auto rest = lineFeed < 0 ? juce::String() : tipText.substring(lineFeed);

    juce::AttributedString text;
    text.setJustification(juce::Justification::left);
    text.setWordWrap(juce::AttributedString::byWord);
    text.append(title, makeFont(typefaces, true, 14.0f, 0.0f), p.text);
    if (rest.isNotEmpty())
        text.append(rest, makeFont(typefaces, false, 13.5f, 0.0f), p.textDim);

    juce::TextLayout layout;
    // Lines wrap at 320 units. Measuring and drawing both come through here, so they break at the
    // same words.
    layout.createLayout(text, 320.0f);
    return layout;
}

juce::Rectangle<int> LookAndFeel::getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                                   juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltip(tipText);
    // The 24 and 16 are twice the margins of 12 and 8 that drawTooltip leaves around the text.
    // Rounding up keeps a fractional width or height from eating into them.
    int w = static_cast<int>(std::ceil(layout.getWidth())) + 24;
    int h = static_cast<int>(std::ceil(layout.getHeight())) + 16;

    // Opens the tooltip towards the middle of the parent area. With an area from 0 to 1000 and a
    // width of 200, a pointer at 800 gives x = 588, one at 300 gives 324; a pointer exactly in the
    // middle counts as left or upper half.
    int x = screenPos.x > parentArea.getX() + parentArea.getWidth() / 2 ? screenPos.x - w - 12 : screenPos.x + 24;
    int y = screenPos.y > parentArea.getY() + parentArea.getHeight() / 2 ? screenPos.y - h - 6 : screenPos.y + 6;

    // Size is limited before position, because the position range depends on the final size. In an
    // area from 0 to 350, a tooltip 300 wide with the pointer at 100 wants x = 124 and is moved
    // back to 50.
    w = juce::jmin(w, parentArea.getWidth());
    h = juce::jmin(h, parentArea.getHeight());
    x = juce::jlimit(parentArea.getX(), parentArea.getX() + juce::jmax(0, parentArea.getWidth() - w), x);
    y = juce::jlimit(parentArea.getY(), parentArea.getY() + juce::jmax(0, parentArea.getHeight() - h), y);
    return { x, y, w, h };
}

void LookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto& p = palette();
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);

    g.setColour(p.window);
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 6.0f);
    g.setColour(p.outline);
    g.drawRoundedRectangle(withNonNegativeSize(0.5f, 0.5f, w - 1.0f, h - 1.0f), 6.0f, 1.0f);

    // The layout is built afresh from the text, with nothing kept from getTooltipBounds; the
    // insets must stay in step with the margins added there.
    layoutTooltip(text).draw(g, withNonNegativeSize(12.0f, 8.0f, w - 24.0f, h - 16.0f));
}
} // namespace zephel
