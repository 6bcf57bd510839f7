#include "engine/Parameters.h"

#include "engine/NumberText.h"
#include "engine/RoomTable.h"

#include <cmath>
#include <limits>

namespace
{
// Nearest whole number with halves to the even neighbour (the default floating-point rounding mode).
int roundHalfEven(float value)
{
    return static_cast<int>(std::nearbyint(value));
}

juce::String signedOneDecimal(float value)
{
    // juce::String writes the minus sign itself, so only the plus is added; zero gets no sign.
    return (value > 0.0f ? "+" : "") + juce::String(value, 1);
}

// A continuous linear range whose conversions read NaN as the default (the framework clamps everything else, but
// lets NaN through). For every other value they compute exactly what the framework's linear range computes.
juce::NormalisableRange<float> linearRange(float low, float high, float defaultValue)
{
    return { low, high,
             [defaultValue](float start, float end, float proportion) {
                 return definedParameterValue(start + (end - start) * proportion, start, end, defaultValue);
             },
             [defaultValue](float start, float end, float value) {
                 return (definedParameterValue(value, start, end, defaultValue) - start) / (end - start);
             } };
}

// The number a parameter reads from a text: its leading number, 0 when there is none or it is not a number ("nan"),
// and a number beyond the float range (an infinity among them) held at the largest float of its sign, so that the
// parameter clamps it to its range.
float parameterNumber(const juce::String& text)
{
    const double value = readLeadingNumber(text);
    if (std::isnan(value))
        return 0.0f;
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(juce::jlimit(-largest, largest, value));
}

std::unique_ptr<juce::AudioParameterFloat> makeFloat(const char* id, const char* name, float low, float high,
                                                     float defaultValue, juce::AudioParameterFloatAttributes attributes)
{
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { id, ParameterIds::versionHint }, name,
                                                       linearRange(low, high, defaultValue), defaultValue, attributes);
}

// The framework's switch keeps whatever it is given (NaN, infinities) and hands it back as its value. This one reads
// back as off or on only, as the switch itself decides (on from 0.5; NaN is off, the default), so hosts, the
// editor and the saved state see the same defined value as the audio path.
class Switch : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

private:
    float getValue() const override { return get() ? 1.0f : 0.0f; }
};

std::unique_ptr<juce::AudioParameterBool> makeSwitch(const char* id, const char* name)
{
    return std::make_unique<Switch>(juce::ParameterID { id, ParameterIds::versionHint }, name, false);
}
} // namespace

juce::String percentToText(float value)
{
    // A value of 0.125 is 12.5 and shows as "12 %", the even neighbour.
    return juce::String(roundHalfEven(value * 100.0f)) + " %";
}

float textToPercent(const juce::String& text)
{
    return parameterNumber(text) / 100.0f;
}

juce::String decibelsToText(float value)
{
    // Rounded before the sign is chosen: 0.04 becomes 0 and reads "0.0 dB", not "+0.0 dB".
    float tenths = std::round(value * 10.0f) / 10.0f;
    if (tenths == 0.0f)
        tenths = 0.0f; // no "-0.0"
    return signedOneDecimal(tenths) + " dB";
}

float textToDecibels(const juce::String& text)
{
    return parameterNumber(text);
}

juce::AudioParameterFloatAttributes makePercentAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withLabel("%")
        .withStringFromValueFunction([](float value, int) { return percentToText(value); })
        .withValueFromStringFunction([](const juce::String& text) { return textToPercent(text); });
}

juce::AudioParameterFloatAttributes makeDecibelAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withLabel("dB")
        .withStringFromValueFunction([](float value, int) { return decibelsToText(value); })
        .withValueFromStringFunction([](const juce::String& text) { return textToDecibels(text); });
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Must keep the order of ParameterIds::all.
    layout.add(makeFloat(ParameterIds::room, "Room", 0.0f, 1.0f, 0.4f, makePercentAttributes()),
               makeFloat(ParameterIds::tile, "Tile", 0.0f, 1.0f, 0.8f, makePercentAttributes()),
               makeFloat(ParameterIds::door, "Door", 0.0f, 1.0f, 0.0f, makePercentAttributes()),
               makeFloat(ParameterIds::mix, "Mix", 0.0f, 1.0f, 0.35f, makePercentAttributes()),
               makeSwitch(ParameterIds::duck, "Duck"),
               makeFloat(ParameterIds::input, "Input", -24.0f, 24.0f, 0.0f, makeDecibelAttributes()),
               makeFloat(ParameterIds::output, "Output", -24.0f, 24.0f, 0.0f, makeDecibelAttributes()),
               makeSwitch(ParameterIds::bypass, "Bypass"),
               std::make_unique<juce::AudioParameterChoice>(
                   juce::ParameterID { ParameterIds::space, ParameterIds::versionHint }, "Space",
                   getRoomChoiceNames(), 0));
    return layout;
}

float interpolateWithKnee(float x, float knee, float low, float mid, float high)
{
    x = juce::jlimit(0.0f, 1.0f, x);
    // The knee must be above 0, or x = 0 would divide zero by zero. With the tile law, 0.4 is half
    // of the first segment and gives -9 dB, and 0.9 is half of the second and gives +2 dB.
    if (x <= knee)
        return low + (x / knee) * (mid - low);
    return mid + ((x - knee) / (1.0f - knee)) * (high - mid);
}

float roomStretch(float x)
{
    // Interpolating logarithms makes equal knob steps equal ratios: 0.2, halfway to the knee,
    // gives the square root of 0.7, about 0.84, rather than 0.85.
    return std::exp(interpolateWithKnee(x, 0.4f, std::log(0.7f), std::log(1.0f), std::log(1.45f)));
}

float tileGainDb(float x)
{
    return interpolateWithKnee(x, 0.8f, -18.0f, 0.0f, 4.0f);
}

juce::String doorReadout(float door)
{
    if (door <= 0.0f)
        return "IN THE ROOM";

    // Falls geometrically from 20000 Hz towards 650 Hz at 1; 0.5 gives about 3606 Hz, shown as
    // "3.6 KHZ".
    const float f = 20000.0f * std::pow(0.0325f, juce::jmin(door, 1.0f));
    // The limits lie a little below 1000 and 10000 so that the rounded text changes unit cleanly:
    // 997 reads "1.0 KHZ", and 9960 reads "10 KHZ" instead of "10.0 KHZ".
    if (f < 995.0f)
        return juce::String(roundHalfEven(f)) + " HZ";
    if (f < 9950.0f)
        return juce::String(f / 1000.0f, 1) + " KHZ";
    return juce::String(roundHalfEven(f / 1000.0f)) + " KHZ";
}

juce::String roomReadout(float room)
{
    const float s = roomStretch(room);
    // Covers factors that would otherwise print as 1.00 and still be called smaller or larger.
    if (std::abs(s - 1.0f) < 0.005f)
        return "AS MEASURED";
    return juce::String(s, 2) + (s < 1.0f ? " X SMALLER" : " X LARGER");
}

juce::String decayReadout(int roomIndex, float room)
{
    // The decay time scales in proportion to the room factor: 2 seconds at full ROOM read "2.90
    // S".
    const double seconds = static_cast<double>(getRoomInfo(roomIndex).rt60Seconds)
                           * static_cast<double>(roomStretch(room));
    return juce::String(seconds, 2) + " S";
}

juce::String tileReadout(float tile)
{
    const float g = tileGainDb(tile);
    // Below this, one decimal would show zero: 0.802 gives about 0.04 dB and counts as measured.
    if (std::abs(g) < 0.05f)
        return "AS MEASURED";
    return signedOneDecimal(g) + " DB";
}

float definedParameterValue(float value, float low, float high, float defaultValue) noexcept
{
    if (std::isnan(value))
        return defaultValue;
    return juce::jlimit(low, high, value);
}
