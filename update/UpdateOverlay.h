#pragma once

#include "update/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillfern::update
{
// The height a label's text needs at the width: 0 when the label is hidden, else its text laid out with its font,
// wrapped at words, rounded up, plus 4.
int labelTextHeight(const juce::Label& label, int width);

// The checker's face: a dimmed layer over the whole host with a centred card holding a title, a text, the release
// notes, a progress bar with a line of figures and up to two buttons, as the checker's state asks. It draws with the
// look and feel it inherits from the host (or the one the checker gave it); the main button has the component id
// "primary". It takes every click and key while it shows, so that nothing below it reacts.
class UpdateChecker::Overlay : public juce::Component
{
public:
    // The bar: a known fraction 0..1, or -1 while work goes on whose amount is not known (then it moves).
    class Bar : public juce::Component, private juce::Timer
    {
    public:
        Bar();
        ~Bar() override;

        void paint(juce::Graphics& g) override;
        void resized() override;

        void setValue(double newValue);
        double getValue() const noexcept { return value; }
        bool isMoving() const noexcept { return isTimerRunning(); }

    private:
        void timerCallback() override;

        double value = 0.0;
        double boundValue = 0.0;   // what the hidden bar below is bound to; stays 0
        juce::ProgressBar drawnBar; // never shown: it only tells the look and feel how to draw

        JUCE_DECLARE_NON_COPYABLE(Bar)
    };

    explicit Overlay(UpdateChecker& checker);
    ~Overlay() override;

    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

    // Texts, visibility and focus from the checker's state.
    void refresh();
    // The bar and the progress line from the checker's figures.
    void updateProgress();

    const juce::Label& getTitleLabel() const noexcept { return titleLabel; }
    const juce::Label& getBodyLabel() const noexcept { return bodyLabel; }
    const juce::Label& getProgressLabel() const noexcept { return progressLabel; }
    const juce::TextEditor& getNotes() const noexcept { return notes; }
    const Bar& getBar() const noexcept { return bar; }
    juce::TextButton& getPrimaryButton() noexcept { return primaryButton; }
    juce::TextButton& getSecondaryButton() noexcept { return secondaryButton; }
    juce::Rectangle<int> getCard() const noexcept { return card; }

private:
    UpdateChecker& checker;
    juce::Label titleLabel, bodyLabel, progressLabel;
    juce::TextEditor notes;
    Bar bar;
    juce::TextButton primaryButton, secondaryButton;
    juce::Rectangle<int> card;

    JUCE_DECLARE_NON_COPYABLE(Overlay)
};
} // namespace quillfern::update
