#pragma once

#include "editor/DrawList.h"
#include "editor/Typefaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zephel
{
// A small opaque level meter: a caption, two rows of sixteen LED dots (left above, right below) spanning -48 dB
// to 0 dB at 3 dB per dot, and a read-out of the louder channel. It keeps its own falling levels and repaints only
// the dots that change and the read-out when its text changes.
class LedMeter : public juce::Component
{
public:
    static constexpr int numDots = 16;

    LedMeter(const Typefaces* typefaces, const juce::String& caption);

    // Peaks are linear sample magnitudes (1.0 = full scale); dt is the time since the previous call in seconds.
    // A level jumps up at once and falls at 26 dB per second, never below the new peak.
    void setLevels(float peakLeft, float peakRight, double dt);

    // "-INF DB" at -48.5 dB or below, else the louder level with one decimal and " DB".
    juce::String levelText() const;

    // The caption, the read-out and the row labels for the current bounds and levels.
    DrawList drawMeter() const;

    void paint(juce::Graphics& g) override;

    // Shown level of a channel (0 left, 1 right) in dB, never below -100.
    float getLevelDb(int channel) const { return levelDb[channel == 0 ? 0 : 1]; }
    float getDisplayDb() const { return displayDb; }

    // Number of lit dots for a level: 16 x clamp((level + 48) / 48, 0, 1), halves rounded to even.
    static int dotCount(float level);

    // Centre line of a row (0 left, 1 right) for a meter of the given height.
    static float rowCentreY(int height, int channel);

protected:
    // Every partial repaint of setLevels goes through here.
    virtual void repaintArea(juce::Rectangle<int> area) { repaint(area); }

private:
    const Typefaces* typefaces;
    juce::String caption;
    float levelDb[2] { -100.0f, -100.0f };
    float displayDb = -100.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LedMeter)
};
} // namespace zephel
