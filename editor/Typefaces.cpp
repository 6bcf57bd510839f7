/*
 * Supplies the editor's fonts from font files embedded in the binary, with a system fallback
 * decided separately for each weight, so a missing file changes the look but stops nothing.
 */
#include "Typefaces.h"

#include "../resources/EmbeddedResources.h"

namespace zephel
{
namespace
{
juce::Typeface::Ptr typefaceFromResource(const char* fileName)
{
    int size = 0;
    const char* data = findEmbeddedFile(fileName, size);
    if (data == nullptr || size <= 0)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
}
} // namespace

Typefaces loadEmbeddedTypefaces()
{
    return { typefaceFromResource("DMSans-Regular.ttf"), typefaceFromResource("DMSans-Bold.ttf") };
}

juce::Font makeFont(const Typefaces& faces, bool bold, float height, float extraKerning)
{
    const auto& face = bold ? faces.bold : faces.regular;
    // The bold flag matters only for the fallback; the embedded bold face already carries its
    // weight.
    juce::Font font = face != nullptr ? juce::Font(face).withHeight(height)
                                      : juce::Font(juce::Font::getDefaultSansSerifFontName(), height,
                                                   bold ? juce::Font::bold : juce::Font::plain);
    // The kerning is a proportion of the height: 0.06 at height 12 adds 0.72 units per character.
    if (extraKerning != 0.0f)
        return font.withExtraKerningFactor(extraKerning);
    return font;
}
} // namespace zephel
