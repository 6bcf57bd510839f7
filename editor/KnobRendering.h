#pragma once

#include "editor/DrawList.h"
#include "editor/Typefaces.h"

#include <juce_graphics/juce_graphics.h>

namespace zephelkit
{
// What a knob's drawing needs to know about the pointer, the keyboard and MIDI learn. Worked out on each paint.
struct KnobState
{
    bool hover = false;
    bool pressed = false;
    bool disabled = false;
    bool focused = false;
    bool learning = false;
};

// The measures of one knob, all derived from its diameter and size type (0 large, 1 medium, 2 small).
struct KnobGeometry
{
    float diameter = 0.0f;
    float trackWidth = 0.0f;
    float valueWidth = 0.0f;
    float glowWidth = 0.0f;
    float trackRadius = 0.0f;
    float capRadius = 0.0f;
    float pointerInner = 0.72f; // fractions of capRadius
    float pointerOuter = 0.91f;
    float pointerWidth = 0.0f;
    float shadowSpread = 0.0f;
};

KnobGeometry knobGeometry(int style, float diameter, int sizeType);

// Radius of the focus and MIDI-learn rings: 2.5 px outside the track.
float knobRingRadius(const KnobGeometry& geometry);

// Side of the cached body in logical pixels: the knob with its whole shadow, rounded up.
float knobBodySize(const KnobGeometry& geometry);

// A knob's drawing record: its look, its sweep and the cached static body (track, shadow and cap).
struct KnobFace
{
    int style = 4;
    int sizeType = 0;
    juce::Colour accent;
    float startAngle = 3.926991f; // lower left, clockwise from 12 o'clock
    float endAngle = 8.63938f;    // lower right, one full turn later than 135 degrees

    juce::Image bodyImage;
    float bodyScale = 0.0f;
    float bodyDiameter = 0.0f;
    float bodySize = 0.0f;
    int bodyStyle = -1;

    // The whole knob except its texts; proportion is the position along the sweep (clamped to 0..1).
    void paint(juce::Graphics& g, juce::Point<float> centre, float diameter, float proportion,
               const KnobState& state);

    // Renders bodyImage at the physical pixel scale unless it is already there for this scale, diameter and style.
    void ensureBody(const KnobGeometry& geometry, float scale);

    void drawBody(juce::Graphics& g, juce::Point<float> centre, const KnobGeometry& geometry) const;
    void drawCapHighlight(juce::Graphics& g, juce::Point<float> centre, const KnobGeometry& geometry) const;
    void drawValueArc(juce::Graphics& g, juce::Point<float> centre, const KnobGeometry& geometry, float proportion,
                      const KnobState& state) const;
    void drawPointer(juce::Graphics& g, juce::Point<float> centre, const KnobGeometry& geometry, float proportion,
                     const KnobState& state) const;
};

juce::Path makeArcPath(juce::Point<float> centre, float radius, float fromAngle, float toAngle);
void drawCapShadow(juce::Graphics& g, juce::Point<float> centre, float radius, float spread, float offsetY,
                   float alpha);
void drawLightCap(juce::Graphics& g, juce::Point<float> centre, float radius);

// The texts around a knob: caption above, the read-out on the cap, a second read-out below and the range captions
// at the two ends of the sweep.
struct KnobTexts
{
    juce::String caption;
    juce::String value;
    juce::String detail;
    juce::String minCaption;
    juce::String maxCaption;
};

// The colour of the value read-out printed on the cap of the light look.
inline constexpr juce::uint32 lightCapInk = 0xff1d1f24;

// Lays out the texts of a large (0) or medium (1) knob. fonts may be null (the default sans-serif font is used).
zephel::DrawList layoutKnobTexts(const zephel::Typefaces* fonts, int style, int sizeType, juce::Point<float> centre,
                                 float diameter, const KnobTexts& texts, const KnobState& state, juce::Colour accent,
                                 juce::Colour capInk);
} // namespace zephelkit
