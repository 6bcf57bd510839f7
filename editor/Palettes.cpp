#include "Palettes.h"

namespace zephel
{
const Palette& palette()
{
    static const Palette colours {
        juce::Colour(0xff000000u), // black
        juce::Colour(0xff1b1b1du), // field
        juce::Colour(0xff2a2a2eu), // surface
        juce::Colour(0xff2e2e33u), // control
        juce::Colour(0xfff4f4f4u), // text
        juce::Colour(0xffa9abb0u), // textDim
        juce::Colour(0xff000000u), // ink
        juce::Colour(0xffff5fa8u), // accent
        juce::Colour(0xffffb020u), // amber
        juce::Colour(0xff121214u), // window
        juce::Colour(0xff34353au), // outline
        juce::Colour(0xff2a2b30u), // divider
    };
    return colours;
}
} // namespace zephel

namespace zephelkit
{
const Palette& palette()
{
    static const Palette colours {
        juce::Colour(0xfff4f4f5u), // text
        juce::Colour(0xffa7a9b0u), // textDim
        juce::Colour(0xff6c6e76u), // disabled
        juce::Colour(0xff0c0d0fu), // well
        juce::Colour(0xff1b1c20u), // face
        juce::Colour(0xff2a2c31u), // rim
        juce::Colour(0x24ffffffu), // sheen
        juce::Colour(0xff0b0b0du), // ink
    };
    return colours;
}
} // namespace zephelkit
