#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>

namespace tilvane::test
{
// Paints a view the way its parent would at a physical pixel scale; the result has one pixel per physical pixel.
inline juce::Image paintAt(juce::Component& view, float scale)
{
    juce::Image image(juce::Image::ARGB, std::max(1, static_cast<int>(std::lround(view.getWidth() * scale))),
                      std::max(1, static_cast<int>(std::lround(view.getHeight() * scale))), true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    view.paint(g);
    return image;
}
} // namespace tilvane::test
