/*
 * Checks what a host and a user see of the processor's parameters: order, ranges, defaults and
 * kinds, the texts shown for values and the values read back from texts. parameterTable is the
 * shared reference: one test compares the processor with it row by row, another feeds difficult
 * texts to the ids in it. The other tests look parameters up by id or call the free text,
 * value-law and readout functions directly. Parameter objects exchange normalised values from 0 to
 * 1, so expected plain values pass through convertTo0to1 or convertFrom0to1.
 */
#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
// One expected parameter. The range and the default are plain values, such as decibels, not the
// normalised 0 to 1 that getDefaultValue returns.
struct ParameterRow
{
    const char* id;
    const char* name;
    float low, high, defaultValue;
    const char* label;
};

// The rows stand in the processor's own order, because the table test pairs them by index. A
// parameter added to the processor needs a row at the same place here. Parameters without a unit
// have an empty label.
const ParameterRow parameterTable[] = {
    { "room", "Room", 0.0f, 1.0f, 0.4f, "%" },     { "tile", "Tile", 0.0f, 1.0f, 0.8f, "%" },
    { "door", "Door", 0.0f, 1.0f, 0.0f, "%" },     { "mix", "Mix", 0.0f, 1.0f, 0.35f, "%" },
    { "duck", "Duck", 0.0f, 1.0f, 0.0f, "" },      { "input", "Input", -24.0f, 24.0f, 0.0f, "dB" },
    { "output", "Output", -24.0f, 24.0f, 0.0f, "dB" }, { "bypass", "Bypass", 0.0f, 1.0f, 0.0f, "" },
    { "space", "Space", 0.0f, 2.0f, 0.0f, "" },
};
} // namespace

TEST(Parameters, TableMatchesTheProcessorsParameterListInOrder)
{
    KLPMProcessor processor;
    const auto& list = processor.getParameters();
    // Stops on a count mismatch, because the loop below would otherwise index past the end of the
    // table.
    ASSERT_EQ(list.size(), static_cast<int>(std::size(parameterTable)));

    for (int i = 0; i < list.size(); ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE(row.id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(list[i]);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getParameterID(), row.id);
        EXPECT_EQ(parameter->getName(100), row.name);
        EXPECT_EQ(parameter->getVersionHint(), 1);
        EXPECT_EQ(parameter->getLabel(), row.label);
        EXPECT_FLOAT_EQ(parameter->getNormalisableRange().start, row.low);
        EXPECT_FLOAT_EQ(parameter->getNormalisableRange().end, row.high);
        EXPECT_FLOAT_EQ(parameter->getNormalisableRange().skew, 1.0f);
        // The default comes back normalised: for "input", 0 dB in -24 to 24 is 0.5, and
        // convertFrom0to1 turns 0.5 into 0 dB again.
        EXPECT_FLOAT_EQ(parameter->convertFrom0to1(parameter->getDefaultValue()), row.defaultValue);
        EXPECT_TRUE(parameter->isAutomatable());
        EXPECT_FALSE(parameter->isMetaParameter());
    }
}

TEST(Parameters, KindsAndChoices)
{
    KLPMProcessor processor;
    auto& state = processor.parameters;
    // A dynamic_cast of a null pointer gives null, so an id the processor does not know fails here
    // just as a wrong type does.
    for (const char* id : { "room", "tile", "door", "mix", "input", "output" })
        EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(state.getParameter(id)), nullptr) << id;
    for (const char* id : { "duck", "bypass" })
        EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(state.getParameter(id)), nullptr) << id;

    auto* space = dynamic_cast<juce::AudioParameterChoice*>(state.getParameter("space"));
    ASSERT_NE(space, nullptr);
    // The order matters, not just the names: a choice's value is its index, so 1 means "CAFE
    // RESTROOM", and three names fill the range 0 to 2.
    EXPECT_EQ(space->choices, juce::StringArray({ "HOTEL BATHROOM", "CAFE RESTROOM", "GUEST BATHTUB" }));
    EXPECT_EQ(processor.getBypassParameter(), state.getParameter("bypass"));
}

TEST(ParameterTexts, ValueToTextAndBack)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // The two kinds round halves differently. Percent goes to the even number, so 34.5 gives 34
    // and 35.5 gives 36, while decibels go away from zero, so 1.25 gives +1.3.
    const Case cases[] = {
        { "mix", 0.35f, "35 %" },   { "tile", 0.8f, "80 %" },      { "door", 0.0f, "0 %" },
        { "room", 0.345f, "34 %" }, { "room", 0.355f, "36 %" },    { "room", 1.0f, "100 %" },
        { "input", 0.0f, "0.0 dB" }, { "input", 1.25f, "+1.3 dB" }, { "input", -1.25f, "-1.3 dB" },
        { "output", 24.0f, "+24.0 dB" }, { "output", -24.0f, "-24.0 dB" },
        { "space", 1.0f, "CAFE RESTROOM" },
    };

    KLPMProcessor processor;
    for (const auto& c : cases)
    {
        auto* parameter = processor.parameters.getParameter(c.id);
        EXPECT_EQ(parameter->getText(parameter->convertTo0to1(c.value), 1024), c.text) << c.id << " " << c.value;
    }
}

TEST(ParameterTexts, DecibelRounding)
{
    // Tenths round half away from zero; a value that rounds to zero carries no sign.
    struct Case
    {
        float value;
        const char* text;
    };
    // Calls decibelsToText directly. Through the "input" range a value is first shifted by 24,
    // where neighbouring floats lie about 0.000002 apart, so 0.05 could come back slightly off its
    // half.
    for (const Case& c : { Case { 0.04f, "0.0 dB" }, Case { -0.04f, "0.0 dB" }, Case { 0.05f, "+0.1 dB" },
                           Case { -0.05f, "-0.1 dB" }, Case { 1.25f, "+1.3 dB" }, Case { -1.25f, "-1.3 dB" },
                           Case { 0.0f, "0.0 dB" }, Case { -0.0f, "0.0 dB" }, Case { 12.34f, "+12.3 dB" } })
        EXPECT_EQ(decibelsToText(c.value), c.text) << c.value;
}

TEST(ParameterTexts, TextToValue)
{
    struct Case
    {
        const char* id;
        const char* text;
        float plain; // after the parameter's own clamping
    };
    // Text without a number reads as 0, which for "output" is the middle of the range and not its
    // low end. The unit may be left out, and 99 dB stops at the upper end, 24.
    const Case cases[] = {
        { "mix", "35 %", 0.35f }, { "mix", "35", 0.35f },     { "mix", "abc", 0.0f },
        { "mix", "150 %", 1.0f }, { "input", "+3.5 dB", 3.5f }, { "input", "-6", -6.0f },
        { "output", "nothing", 0.0f }, { "output", "99 dB", 24.0f },
    };

    KLPMProcessor processor;
    for (const auto& c : cases)
    {
        auto* parameter = processor.parameters.getParameter(c.id);
        EXPECT_NEAR(parameter->convertFrom0to1(parameter->getValueForText(c.text)), c.plain, 1.0e-6f)
            << c.id << " '" << c.text << "'";
    }
    EXPECT_FLOAT_EQ(textToPercent("150 %"), 1.5f); // unclamped before the parameter clamps it
}

// The arguments are the input, the knee's position, then the results at 0, at the knee and at 1.
TEST(ValueLaws, InterpolateWithKnee)
{
    EXPECT_FLOAT_EQ(interpolateWithKnee(0.4f, 0.4f, 1.0f, 5.0f, 9.0f), 5.0f); // the knee is on the first segment
    EXPECT_FLOAT_EQ(interpolateWithKnee(0.0f, 0.4f, 1.0f, 5.0f, 9.0f), 1.0f);
    EXPECT_FLOAT_EQ(interpolateWithKnee(1.0f, 0.4f, 1.0f, 5.0f, 9.0f), 9.0f);
    // Halfway along the second segment: (0.7 - 0.4) / 0.6 = 0.5, so 5 + 0.5 * (9 - 5) = 7.
    EXPECT_FLOAT_EQ(interpolateWithKnee(0.7f, 0.4f, 1.0f, 5.0f, 9.0f), 7.0f);
    // Inputs outside 0 to 1 take the value of the nearer end instead of extending the line.
    EXPECT_FLOAT_EQ(interpolateWithKnee(-3.0f, 0.4f, 1.0f, 5.0f, 9.0f), 1.0f);
    EXPECT_FLOAT_EQ(interpolateWithKnee(3.0f, 0.4f, 1.0f, 5.0f, 9.0f), 9.0f);
}

TEST(ValueLaws, RoomStretchAndTileGain)
{
    struct Case
    {
        float x, stretch, tileDb;
    };
    // Both laws have a knee, at 0.4 for the room and at 0.8 for the tile. The stretch interpolates
    // by ratio, so 0.2, halfway to the knee, gives the square root of 0.7. The gain is linear in
    // decibels: 0.2 is a quarter of the way to 0.8, so -18 + 18 / 4 = -13.5.
    const Case cases[] = {
        { 0.0f, 0.70f, -18.0f },  { 0.2f, std::sqrt(0.7f), -13.5f }, { 0.4f, 1.0f, -9.0f },
        { 0.7f, std::sqrt(1.45f), -2.25f }, { 0.8f, 1.0f * std::pow(1.45f, 4.0f / 6.0f), 0.0f },
        { 0.9f, std::pow(1.45f, 5.0f / 6.0f), 2.0f }, { 1.0f, 1.45f, 4.0f }, { -1.0f, 0.70f, -18.0f },
        { 2.0f, 1.45f, 4.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR(roomStretch(c.x), c.stretch, 2.0e-6f) << c.x;
        EXPECT_NEAR(tileGainDb(c.x), c.tileDb, 2.0e-5f) << c.x;
    }
    EXPECT_EQ(roomStretch(0.4f), 1.0f); // exactly the measured room at the default
    EXPECT_EQ(tileGainDb(0.8f), 0.0f);
}

TEST(Readouts, DoorRoomDecayTile)
{
    // The DOOR value at which f = 20000 * 0.0325^d reaches a frequency.
    const auto doorFor = [](float hz) { return std::log(hz / 20000.0f) / std::log(0.0325f); };

    struct Case
    {
        juce::String actual;
        const char* expected;
    };
    // The frequencies sit on either side of the points where the format changes: whole hertz up to
    // about 995, one decimal of kilohertz up to about 9950, then whole kilohertz. At 0.5 the
    // formula gives about 3606 Hz, shown as 3.6 KHZ. Space index 9 is past the last one and still
    // gets a readout.
    const Case cases[] = {
        { doorReadout(0.0f), "IN THE ROOM" },
        { doorReadout(-0.5f), "IN THE ROOM" },
        { doorReadout(1.0f), "650 HZ" },
        { doorReadout(3.0f), "650 HZ" },
        { doorReadout(1.0e-6f), "20 KHZ" },
        { doorReadout(doorFor(994.4f)), "994 HZ" },
        { doorReadout(doorFor(994.9f)), "995 HZ" },
        { doorReadout(doorFor(995.1f)), "1.0 KHZ" },
        { doorReadout(doorFor(9949.0f)), "9.9 KHZ" },
        { doorReadout(doorFor(9951.0f)), "10 KHZ" },
        { doorReadout(0.5f), "3.6 KHZ" },
        { roomReadout(0.4f), "AS MEASURED" },
        { roomReadout(0.0f), "0.70 X SMALLER" },
        { roomReadout(1.0f), "1.45 X LARGER" },
        { roomReadout(0.2f), "0.84 X SMALLER" },
        { roomReadout(0.7f), "1.20 X LARGER" },
        { decayReadout(0, 0.4f), "0.50 S" },
        { decayReadout(2, 1.0f), "0.46 S" },
        { decayReadout(1, 0.0f), "0.41 S" },
        { decayReadout(9, 0.4f), "0.32 S" },
        { tileReadout(0.8f), "AS MEASURED" },
        { tileReadout(0.79f), "-0.2 DB" },
        { tileReadout(0.0f), "-18.0 DB" },
        { tileReadout(1.0f), "+4.0 DB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

// Texts a host or a user may send that the framework's number reader has no sensible or no defined answer for: an
// exponent that overflows its int (it wraps: "1e4294967297" read as 10), "nan", infinities, numbers beyond the
// float range or an int. Every parameter reads a value in its range: the number the text really holds, clamped.
TEST(ParameterTexts, HostileTextsReadAsTheirClampedNumbers)
{
    struct Case
    {
        std::string text;
        float percent;  // plain value of "room", "tile", "door" and "mix"
        float decibels; // plain value of "input" and "output"
        bool on;        // "duck" and "bypass"
        int room;       // "space"
    };
    // A switch looks at the leading integer alone: "1e-4294967297" turns it on through the 1,
    // though its value as a number is practically 0, and "0.25e0000000000002" leaves it off,
    // though it holds 25. For "space", text that matches no choice name gives index 0.
    const Case cases[] = {
        { "1e4294967297", 1.0f, 24.0f, true, 0 },
        { "-1e4294967297", 0.0f, -24.0f, true, 0 },
        { "1e-4294967297", 0.0f, 0.0f, true, 0 },
        { "5e4294967296 %", 1.0f, 24.0f, true, 0 },
        { "-3e+0004294967296 dB", 0.0f, -24.0f, true, 0 },
        { "0e99999999999", 0.0f, 0.0f, false, 0 },
        { "0.25e0000000000002", 0.25f, 24.0f, false, 0 }, // leading zeros of an exponent are not digits
        { "nan", 0.0f, 0.0f, false, 0 },
        { "-NaN %", 0.0f, 0.0f, false, 0 },
        { "inf", 1.0f, 24.0f, false, 0 },
        { "-inf", 0.0f, -24.0f, false, 0 },
        { "1e39", 1.0f, 24.0f, true, 0 },
        { std::string(400, '9'), 1.0f, 24.0f, true, 0 },
        { "-2147483648", 0.0f, -24.0f, true, 0 },
        { "4294967296", 1.0f, 24.0f, false, 0 }, // a switch keeps the number's low 32 bits (the C library's atoi)
        { "", 0.0f, 0.0f, false, 0 },
        { "On", 0.0f, 0.0f, true, 0 },
        { "CAFE RESTROOM", 0.0f, 0.0f, false, 1 },
    };

    KLPMProcessor processor;
    // Walking the table covers new parameters too, but an id not named in the branches below is
    // checked as a percentage.
    for (const auto& row : parameterTable)
    {
        auto* parameter = processor.parameters.getParameter(row.id);
        const std::string id = row.id;
        for (const auto& c : cases)
        {
            const float normalised = parameter->getValueForText(juce::String(c.text));
            // Written as a positive condition because a NaN fails both comparisons, so it is
            // caught here before the conversion below.
            ASSERT_TRUE(normalised >= 0.0f && normalised <= 1.0f) << id << " '" << c.text << "' reads " << normalised;

            const float plain = parameter->convertFrom0to1(normalised);
            if (id == "input" || id == "output")
                EXPECT_NEAR(plain, c.decibels, 1.0e-5f) << id << " '" << c.text << "'";
            else if (id == "duck" || id == "bypass")
                EXPECT_EQ(plain > 0.5f, c.on) << id << " '" << c.text << "'";
            else if (id == "space")
                EXPECT_EQ(juce::roundToInt(plain), c.room) << id << " '" << c.text << "'";
            else
                EXPECT_NEAR(plain, c.percent, 1.0e-6f) << id << " '" << c.text << "'";
        }
    }
}
