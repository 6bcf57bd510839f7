#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zephel
{
// The editor's colours: bars, buttons, text boxes, menus, alerts and tooltips.
struct Palette
{
    juce::Colour black;
    juce::Colour field;
    juce::Colour surface;
    juce::Colour control;
    juce::Colour text;
    juce::Colour textDim;
    juce::Colour ink;
    juce::Colour accent;
    juce::Colour amber;
    juce::Colour window;
    juce::Colour outline;
    juce::Colour divider;
};

// Built once on first use (thread-safe) and never changed.
const Palette& palette();
} // namespace zephel

namespace zephelkit
{
// The control kit's colours (knobs, keys, the segmented choice). Kept apart from the editor's palette: the
// near-equal entries differ on purpose.
struct Palette
{
    juce::Colour text;
    juce::Colour textDim;
    juce::Colour disabled;
    juce::Colour well;
    juce::Colour face;
    juce::Colour rim;
    juce::Colour sheen;
    juce::Colour ink;
};

const Palette& palette();
} // namespace zephelkit
