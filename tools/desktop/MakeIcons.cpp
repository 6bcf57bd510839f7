// Draws the Standalone's desktop icon: the logo's emblem on a dark rounded tile, with the editor's own drawing
// code, as PNG files at the usual icon sizes in the folder layout of the hicolor icon theme.
//
//   tilvane_make_icons <folder> <icon name>
//
// writes <folder>/hicolor/<n>x<n>/apps/<icon name>.png for each size n below.

#include "editor/LogoView.h"
#include "editor/Palettes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>

namespace
{
constexpr int iconSizes[] = { 16, 22, 24, 32, 48, 64, 128, 256, 512 };

juce::Image drawIcon(int size)
{
    juce::Image image(juce::Image::ARGB, size, size, true);
    juce::Graphics g(image);
    const auto n = static_cast<float>(size);
    const auto& colours = zephel::palette();

    const auto tile = juce::Rectangle<float>(n, n).reduced(n * 0.04f);
    g.setGradientFill(juce::ColourGradient(colours.surface, tile.getTopLeft(), colours.black, tile.getBottomLeft(),
                                           false));
    g.fillRoundedRectangle(tile, n * 0.18f);
    g.setColour(colours.outline);
    g.drawRoundedRectangle(tile.reduced(0.5f), n * 0.18f, std::max(1.0f, n / 128.0f));

    const auto emblem = motion::emblemBounds();
    const auto area = tile.reduced(n * 0.12f);
    const float scale = std::min(area.getWidth() / emblem.getWidth(), area.getHeight() / emblem.getHeight());
    motion::drawEmblem(g, juce::AffineTransform::translation(-emblem.getCentreX(), -emblem.getCentreY())
                              .scaled(scale)
                              .translated(area.getCentreX(), area.getCentreY()));
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <folder> <icon name>\n", argv[0]);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const juce::String name(argv[2]);
    for (const int size : iconSizes)
    {
        const auto file = folder.getChildFile("hicolor")
                              .getChildFile(juce::String(size) + "x" + juce::String(size))
                              .getChildFile("apps")
                              .getChildFile(name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat png;
        if (! out.openedOk() || ! png.writeImageToStream(drawIcon(size), out))
        {
            std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    return 0;
}
