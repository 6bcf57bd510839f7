#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace zephel
{
// The scale that cached images are rendered at and that bodies are snapped with: the graphics context's physical
// pixel scale, never below 0.25.
inline float physicalPixelScale(juce::Graphics& g)
{
    return std::max(g.getInternalContext().getPhysicalPixelScaleFactor(), 0.25f);
}

// A coordinate moved to the nearest whole device pixel at that scale (halves away from zero).
inline float snapToDevicePixels(float value, float scale)
{
    return std::round(value * scale) / scale;
}
} // namespace zephel
