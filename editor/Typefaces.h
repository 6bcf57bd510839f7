#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zephel
{
// The two embedded faces of the editor; either may be null when its file is missing.
struct Typefaces
{
    juce::Typeface::Ptr regular;
    juce::Typeface::Ptr bold;
};

// Creates both faces from the embedded "DMSans-Regular.ttf" and "DMSans-Bold.ttf"; a missing file leaves its
// pointer null.
Typefaces loadEmbeddedTypefaces();

// The one way every font of the editor is made: the embedded face at the height, or the default sans-serif font
// when the face is missing, with the extra kerning when it is not zero.
juce::Font makeFont(const Typefaces& faces, bool bold, float height, float extraKerning);
} // namespace zephel
