#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qflnotices
{
// The embedded notices file with this exact name, decoded as UTF-8; empty when there is no such file.
juce::String readNoticesText(const char* fileName);

// Read-only viewer of the third-party notices: dims everything below it and shows the text in a scrolling box on
// a centred card, with a title and a "Close" button. Meant as a hidden child that covers its whole parent.
class Overlay : public juce::Component
{
public:
    Overlay();
    ~Overlay() override;

    // Builds the text box and the button on first use (reading the notices once), lays them out, shows the overlay
    // and takes the keyboard focus.
    void show();
    // Hides the overlay; its children are freed asynchronously unless it is shown again before that runs.
    void close();

    // The card in local coordinates: the bounds less 20 on each side, kept within 200 x 160 .. 720 x 560, centred.
    juce::Rectangle<int> getCardBounds() const;

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

private:
    std::unique_ptr<juce::TextEditor> textBox;
    std::unique_ptr<juce::TextButton> closeButton;

public:
    juce::Colour cardColour { 0xff1c1e22 };
    juce::Colour textColour { 0xffe8e8e8 };
    juce::Colour buttonColour { 0xff3a78f2 };
    juce::Colour fieldColour { 0xff121417 };

private:
    void freeChildren();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Overlay)
};
} // namespace qflnotices
