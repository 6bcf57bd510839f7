/*
 * Checks what the processor tells a host about itself and how it turns parameter values into
 * settings for the engine. Each test builds a processor in its default state, writes parameters if
 * it needs to, then queries it. Writes take one of two routes: through the parameter's own range
 * with host notification, or straight into the stored raw value so that illegal numbers reach the
 * reading code.
 */
#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"

#include <gtest/gtest.h>

namespace
{
// Takes the value in plain units and maps it to 0..1, because setValueNotifyingHost expects a
// normalised value. For space, whose choices run from 0 to 2, a plain 1 is sent as 0.5. The id
// must exist, since the pointer is used unchecked.
void setPlain(KLPMProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Bypasses the range mapping, so a space of 7.0 arrives as 7.0 where setPlain would have limited
// it first.
void setRaw(KLPMProcessor& processor, const char* id, float value)
{
    // Raw values as a host state or a broken automation lane might leave them, outside the legal range.
    processor.parameters.getRawParameterValue(id)->store(value);
}
} // namespace

TEST(ProcessorFrame, Identity)
{
    KLPMProcessor processor;
    EXPECT_EQ(processor.getName(), "Tilvane");
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getLatencySamples(), 0);
    EXPECT_EQ(processor.getNumPrograms(), 14);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
}

TEST(ProcessorFrame, ProgramNameRange)
{
    KLPMProcessor processor;
    struct Case
    {
        int index;
        const char* name;
    };
    // -1 and 14 sit just outside the 14 rows. An index out of range yields an empty name and is
    // neither wrapped nor clamped.
    for (const Case& c : { Case { -1, "" }, Case { 0, "Init" }, Case { 1, "Room / Powder Room" },
                           Case { 13, "Space / Guest Bathtub" }, Case { 14, "" }, Case { 1000, "" } })
        EXPECT_EQ(processor.getProgramName(c.index), c.name) << c.index;
}

TEST(ProcessorFrame, TailLength)
{
    struct Case
    {
        float space, room;
        double seconds;
    };
    // Rounding to even separates the half cases from other schemes: rounding up would turn 0.5
    // into 1, and truncation would turn 1.5 into 1.
    const Case cases[] = {
        { 0.0f, 0.4f, 0.77 },    // the defaults
        { 1.0f, 1.0f, 1.2815 },  // CAFE RESTROOM, ROOM 1
        { 2.0f, 0.0f, 0.356 },   // GUEST BATHTUB, ROOM 0
        { 1.5f, 0.4f, 0.5 },     // halves to even: room 2
        { 0.5f, 0.4f, 0.77 },    // halves to even: room 0
        { 7.0f, 0.4f, 0.5 },     // clamped to room 2
        { -1.0f, 0.4f, 0.77 },   // clamped to room 0
    };
    for (const auto& c : cases)
    {
        // A new processor per row keeps every setting other than space and room at its default.
        KLPMProcessor processor;
        setRaw(processor, "space", c.space);
        setRaw(processor, "room", c.room);
        EXPECT_NEAR(processor.getTailLengthSeconds(), c.seconds, 1.0e-6) << c.space << " " << c.room;
    }
}

TEST(ProcessorFrame, ReadEngineParametersRoundsAndClamps)
{
    struct Case
    {
        float space;
        int room;
    };
    // 2.5 gives 2 by either route, as rounding up to 3 would be clamped back to 2; 0.5 is the row
    // that proves rounding to even.
    for (const Case& c : { Case { 0.0f, 0 }, Case { 1.0f, 1 }, Case { 2.0f, 2 }, Case { 1.5f, 2 }, Case { 0.5f, 0 },
                           Case { 2.5f, 2 }, Case { -1.0f, 0 }, Case { 7.0f, 2 }, Case { 1.4f, 1 } })
    {
        KLPMProcessor processor;
        setRaw(processor, "space", c.space);
        EXPECT_EQ(processor.readEngineParameters().space, c.room) << c.space;
    }

    KLPMProcessor processor;
    // A switch is on only above one half: exactly 0.5 reads as off, 0.51 as on.
    setRaw(processor, "duck", 0.5f);
    setRaw(processor, "bypass", 0.5f);
    EXPECT_FALSE(processor.readEngineParameters().duck);
    EXPECT_FALSE(processor.readEngineParameters().bypass);
    setRaw(processor, "duck", 0.51f);
    setRaw(processor, "bypass", 1.0f);
    EXPECT_TRUE(processor.readEngineParameters().duck);
    EXPECT_TRUE(processor.readEngineParameters().bypass);

    // Six different values, so two fields swapped in the snapshot would show up.
    setPlain(processor, "room", 0.25f);
    setPlain(processor, "tile", 0.5f);
    setPlain(processor, "door", 0.75f);
    setPlain(processor, "mix", 0.125f);
    setPlain(processor, "input", -6.0f);
    setPlain(processor, "output", 3.0f);
    const auto p = processor.readEngineParameters();
    EXPECT_FLOAT_EQ(p.room, 0.25f);
    EXPECT_FLOAT_EQ(p.tile, 0.5f);
    EXPECT_FLOAT_EQ(p.door, 0.75f);
    EXPECT_FLOAT_EQ(p.mix, 0.125f);
    EXPECT_FLOAT_EQ(p.inputDb, -6.0f);
    EXPECT_FLOAT_EQ(p.outputDb, 3.0f);
}

// The defaults exist twice, in the parameters and in the EngineParameters initialisers. This keeps
// both in step; a new field needs its own line here.
TEST(ProcessorFrame, EngineParameterDefaultsMatchTheParameterDefaults)
{
    KLPMProcessor processor;
    const auto p = processor.readEngineParameters();
    const EngineParameters defaults;
    EXPECT_EQ(p.space, defaults.space);
    EXPECT_FLOAT_EQ(p.room, defaults.room);
    EXPECT_FLOAT_EQ(p.tile, defaults.tile);
    EXPECT_FLOAT_EQ(p.door, defaults.door);
    EXPECT_FLOAT_EQ(p.mix, defaults.mix);
    EXPECT_EQ(p.duck, defaults.duck);
    EXPECT_FLOAT_EQ(p.inputDb, defaults.inputDb);
    EXPECT_FLOAT_EQ(p.outputDb, defaults.outputDb);
    EXPECT_EQ(p.bypass, defaults.bypass);
}

TEST(ProcessorFrame, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        juce::Array<Set> in, out;
        bool supported;
        const char* what;
    };
    // An empty list means the bus does not exist, while disabled() is a bus with no channels. Both
    // are refused, as is any pair whose sides differ.
    const Case cases[] = {
        { { Set::stereo() }, { Set::stereo() }, true, "stereo to stereo" },
        { { Set::mono() }, { Set::mono() }, true, "mono to mono" },
        { { Set::mono() }, { Set::stereo() }, false, "mono to stereo" },
        { { Set::stereo() }, { Set::mono() }, false, "stereo to mono" },
        { {}, { Set::stereo() }, false, "no input bus" },
        { { Set::disabled() }, { Set::stereo() }, false, "disabled input" },
        { { Set::create5point1() }, { Set::create5point1() }, false, "5.1" },
        { { Set::stereo() }, {}, false, "no output bus" },
        { {}, {}, false, "no buses" },
    };

    KLPMProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.in;
        layout.outputBuses = c.out;
        EXPECT_EQ(processor.isBusesLayoutSupported(layout), c.supported) << c.what;
    }
}
