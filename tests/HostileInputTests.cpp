// What a hostile or broken host can hand the processor: parameter values that are not numbers, infinite or huge,
// input samples that are not finite, and blocks before the processor was ever prepared.
#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "support/EngineTestAccess.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

void fillNoise(juce::AudioBuffer<float>& b, juce::Random& random, float peak = 0.5f)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample(ch, i, peak * (2.0f * random.nextFloat() - 1.0f));
}

long countNonFinite(const juce::AudioBuffer<float>& b)
{
    long count = 0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (!std::isfinite(b.getSample(ch, i)))
                ++count;
    return count;
}

bool sameBits(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp(a.getReadPointer(ch), b.getReadPointer(ch),
                        static_cast<size_t>(a.getNumSamples()) * sizeof(float)) != 0)
            return false;
    return true;
}

// The plain value of a parameter as the saved state holds it ("PARAM" children with "id" and "value").
double storedValue(const juce::MemoryBlock& blob, const juce::String& id)
{
    const auto xml = KLPMProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
    if (xml == nullptr)
        return -12345.0;
    for (const auto* child : xml->getChildIterator())
        if (child->getStringAttribute("id") == id)
            return child->getDoubleAttribute("value", -12345.0);
    return -12345.0;
}

// The parameter's plain value as the chain reads it from a snapshot.
float snapshotValue(const EngineParameters& p, const juce::String& id)
{
    if (id == ParameterIds::room)
        return p.room;
    if (id == ParameterIds::tile)
        return p.tile;
    if (id == ParameterIds::door)
        return p.door;
    if (id == ParameterIds::mix)
        return p.mix;
    if (id == ParameterIds::duck)
        return p.duck ? 1.0f : 0.0f;
    if (id == ParameterIds::input)
        return p.inputDb;
    if (id == ParameterIds::output)
        return p.outputDb;
    if (id == ParameterIds::bypass)
        return p.bypass ? 1.0f : 0.0f;
    return static_cast<float>(p.space);
}
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Parameter values that are not numbers, infinite or huge

namespace
{
enum class Reads
{
    theDefault,
    theTop,
    theBottom
};

struct HostileValue
{
    const char* name;
    float value;
    Reads reads;
};

const HostileValue hostileValues[] = {
    { "NaN", notANumber, Reads::theDefault },    { "-NaN", -notANumber, Reads::theDefault },
    { "+inf", infinity, Reads::theTop },         { "-inf", -infinity, Reads::theBottom },
    { "huge", 1.0e30f, Reads::theTop },          { "-huge", -1.0e30f, Reads::theBottom },
    { "largest", std::numeric_limits<float>::max(), Reads::theTop },
};

// The two ways a value reaches a parameter object from a host: as a normalised value, passed on unclamped (the
// VST3 wrapper's process-side queue), or as a plain value converted by the parameter (the LV2 wrapper's patch:Set).
enum class Entry
{
    normalised,
    plain
};
} // namespace

// Every parameter, set through its parameter object to each hostile value, reads as a defined value everywhere:
// NaN as the parameter's default, +inf and huge values as the top of its range, -inf and huge negative values as
// the bottom. Blocks then process without a crash and give finite samples only; the chain's snapshot, the value and
// text a host or the editor reads, an attached knob, the tail and a saved and restored state all agree on it.
TEST(HostileParameterValues, ReadAsDefinedValuesEverywhere)
{
    for (const char* id : ParameterIds::all)
    {
        SCOPED_TRACE(id);
        KLPMProcessor processor;
        processor.prepareToPlay(rate, block);

        auto& parameter = parameterOf(processor, id);
        const auto& range = parameter.getNormalisableRange();
        const float defaultValue = parameter.convertFrom0to1(parameter.getDefaultValue());

        // A knob as the editor binds its continuous parameters (the keys read the parameter's value instead).
        const bool continuous = dynamic_cast<juce::AudioParameterFloat*>(&parameter) != nullptr;
        juce::Slider knob;
        std::unique_ptr<juce::SliderParameterAttachment> attachment;
        if (continuous)
            attachment = std::make_unique<juce::SliderParameterAttachment>(parameter, knob, nullptr);

        // Every stage of the chain in use: the door, the ducker and a wet share in the output.
        for (const auto* other : { ParameterIds::door, ParameterIds::duck, ParameterIds::mix })
            if (juce::String(other) != id)
                setPlain(processor, other, juce::String(other) == ParameterIds::mix ? 0.5f : 0.3f);
        if (juce::String(id) == ParameterIds::duck)
            setPlain(processor, ParameterIds::door, 0.3f);

        juce::Random random(5);
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        const auto expectedFor = [&](const HostileValue& hostile)
        {
            return hostile.reads == Reads::theDefault ? defaultValue
                   : hostile.reads == Reads::theTop   ? range.end
                                                      : range.start;
        };
        const auto nonFiniteSamplesOfEightBlocks = [&]
        {
            long nonFinite = 0;
            for (int b = 0; b < 8; ++b)
            {
                fillNoise(buffer, random);
                processor.processBlock(buffer, midi);
                nonFinite += countNonFinite(buffer);
            }
            return nonFinite;
        };

        for (const auto entry : { Entry::normalised, Entry::plain })
            for (const auto& hostile : hostileValues)
            {
                SCOPED_TRACE(std::string(hostile.name) + (entry == Entry::plain ? " as a plain value" : " normalised"));
                const float expected = expectedFor(hostile);

                parameter.setValueNotifyingHost(entry == Entry::plain ? parameter.convertTo0to1(hostile.value)
                                                                      : hostile.value);

                EXPECT_EQ(nonFiniteSamplesOfEightBlocks(), 0);

                EXPECT_EQ(plainValue(processor, id), expected) << "the raw value";
                EXPECT_EQ(snapshotValue(processor.readEngineParameters(), id),
                          juce::String(id) == ParameterIds::space ? juce::roundToInt(expected) : expected);
                EXPECT_EQ(parameter.getValue(), parameter.convertTo0to1(expected)) << "the value a host reads";
                EXPECT_EQ(parameter.getCurrentValueAsText(), parameter.getText(parameter.convertTo0to1(expected), 0));
                if (continuous)
                {
                    EXPECT_EQ(knob.getValue(), static_cast<double>(expected)) << "the knob";
                }
                EXPECT_TRUE(std::isfinite(processor.getTailLengthSeconds()));

                const auto blob = save(processor);
                EXPECT_EQ(storedValue(blob, id), static_cast<double>(expected)) << "the saved state";
                KLPMProcessor restored;
                restore(restored, blob);
                EXPECT_EQ(plainValue(restored, id), expected) << "the restored state";
            }

        // A raw value stored behind the parameter object's back reads by the same rule on the audio path.
        for (const auto& hostile : hostileValues)
        {
            SCOPED_TRACE(std::string(hostile.name) + " stored as the raw value");
            const float expected = expectedFor(hostile);
            processor.parameters.getRawParameterValue(id)->store(hostile.value);

            EXPECT_EQ(nonFiniteSamplesOfEightBlocks(), 0);
            EXPECT_EQ(snapshotValue(processor.readEngineParameters(), id),
                      juce::String(id) == ParameterIds::space ? juce::roundToInt(expected) : expected);
            EXPECT_TRUE(std::isfinite(processor.getTailLengthSeconds()));
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Input samples that are not finite

namespace
{
struct BadSample
{
    const char* name;
    float value;
};

const BadSample badSamples[] = { { "NaN", notANumber }, { "+inf", infinity }, { "-inf", -infinity } };

int roomLength(KLPMProcessor& processor)
{
    return RoomConvolverTestAccess::currentImpulseLength(processor.engine.roomConvolver);
}
} // namespace

// One sample that is not finite, on one channel, is forgotten: once the input is finite again, the output is
// finite again within the room's length at most, with DUCK off and on, the door closed and open.
TEST(HostileInputSamples, ASingleBadSampleIsForgottenWithinTheRoomsLength)
{
    for (const auto& bad : badSamples)
        for (const bool duck : { false, true })
            for (const float door : { 0.0f, 0.6f })
            {
                SCOPED_TRACE(std::string(bad.name) + (duck ? ", DUCK on" : ", DUCK off") + ", DOOR "
                             + std::to_string(door));
                KLPMProcessor processor;
                setPlain(processor, ParameterIds::duck, duck ? 1.0f : 0.0f);
                setPlain(processor, ParameterIds::door, door);
                setPlain(processor, ParameterIds::mix, 0.5f);
                setPlain(processor, ParameterIds::space, 1.0f);
                setPlain(processor, ParameterIds::room, 1.0f);
                processor.prepareToPlay(rate, block);
                const int length = roomLength(processor);
                ASSERT_GT(length, 10000);

                juce::Random random(9);
                juce::AudioBuffer<float> buffer(2, block);
                juce::MidiBuffer midi;
                for (int b = 0; b < 40; ++b)
                {
                    fillNoise(buffer, random);
                    processor.processBlock(buffer, midi);
                    ASSERT_EQ(countNonFinite(buffer), 0);
                }

                fillNoise(buffer, random);
                const int badAt = 100;
                buffer.setSample(0, badAt, bad.value);
                processor.processBlock(buffer, midi);

                // The position of the last output sample that is not finite, counted from the bad input sample.
                long lastBad = -1;
                for (int i = 0; i < block; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        if (!std::isfinite(buffer.getSample(ch, i)))
                            lastBad = i - badAt;

                const int blocksAfter = 3 * length / block;
                for (int b = 0; b < blocksAfter; ++b)
                {
                    fillNoise(buffer, random);
                    processor.processBlock(buffer, midi);
                    for (int i = 0; i < block; ++i)
                        for (int ch = 0; ch < 2; ++ch)
                            if (!std::isfinite(buffer.getSample(ch, i)))
                                lastBad = (b + 1) * block + i - badAt;
                }
                EXPECT_LE(lastBad, length) << "the output stays broken for longer than the room";
            }
}

// A reset (releaseResources) or a new prepare clears every state at once: a burst so loud that it overflows the
// chain leaves nothing behind, and the very first block after it is finite, with DUCK off and on.
TEST(HostileInputSamples, ResetAndPrepareClearEveryStateAtOnce)
{
    for (const bool prepareAgain : { false, true })
        for (const bool duck : { false, true })
        {
            SCOPED_TRACE(std::string(prepareAgain ? "prepare" : "releaseResources") + (duck ? ", DUCK on" : ""));
            KLPMProcessor processor;
            setPlain(processor, ParameterIds::duck, duck ? 1.0f : 0.0f);
            setPlain(processor, ParameterIds::input, 24.0f);
            setPlain(processor, ParameterIds::mix, 0.5f);
            processor.prepareToPlay(rate, block);

            juce::Random random(3);
            juce::AudioBuffer<float> buffer(2, block);
            juce::MidiBuffer midi;
            for (int b = 0; b < 10; ++b)
            {
                fillNoise(buffer, random);
                processor.processBlock(buffer, midi);
            }
            // Finite input whose room sound exceeds the float range, then single bad samples.
            for (int b = 0; b < 4; ++b)
            {
                fillNoise(buffer, random, 1.0e37f);
                buffer.setSample(1, 7 * b, b % 2 == 0 ? notANumber : -infinity);
                processor.processBlock(buffer, midi);
            }

            if (prepareAgain)
                processor.prepareToPlay(rate, block);
            else
                processor.releaseResources();

            for (int b = 0; b < 4; ++b)
            {
                fillNoise(buffer, random);
                processor.processBlock(buffer, midi);
                EXPECT_EQ(countNonFinite(buffer), 0) << "block " << b << " after the reset";
            }
        }
}

// Fully bypassed, the output is the input, bit for bit, whatever the wet path holds: samples that are not
// finite, bursts that overflow the room, with DUCK off and on and the gains and mix away from their defaults.
TEST(HostileInputSamples, FullyBypassedPassesItsInputExactly)
{
    for (const bool duck : { false, true })
    {
        SCOPED_TRACE(duck ? "DUCK on" : "DUCK off");
        KLPMProcessor processor;
        setPlain(processor, ParameterIds::duck, duck ? 1.0f : 0.0f);
        setPlain(processor, ParameterIds::input, 24.0f);
        setPlain(processor, ParameterIds::output, -7.0f);
        setPlain(processor, ParameterIds::mix, 0.8f);
        setPlain(processor, ParameterIds::door, 0.4f);
        setPlain(processor, ParameterIds::bypass, 1.0f);
        processor.prepareToPlay(rate, block);

        juce::Random random(4);
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        for (int b = 0; b < 60; ++b)
        {
            fillNoise(buffer, random, b % 10 == 3 ? 1.0e37f : 0.5f);
            if (b % 7 == 2)
                buffer.setSample(b % 2, 3 * b, b % 3 == 0 ? notANumber : (b % 3 == 1 ? infinity : -infinity));
            juce::AudioBuffer<float> input(buffer);
            processor.processBlock(buffer, midi);
            EXPECT_TRUE(sameBits(buffer, input)) << "block " << b;
        }
    }

    // Switched to bypass while the wet path is broken: once the 20 ms crossfade has ended, within a block, the
    // output is the input.
    KLPMProcessor processor;
    setPlain(processor, ParameterIds::input, 24.0f);
    processor.prepareToPlay(rate, block);
    juce::Random random(6);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < 4; ++b)
    {
        fillNoise(buffer, random, 1.0e37f);
        processor.processBlock(buffer, midi);
    }
    setPlain(processor, ParameterIds::bypass, 1.0f);
    const int fade = juce::roundToInt(rate * 0.02);
    for (int b = 0; b < 4; ++b)
    {
        fillNoise(buffer, random, 1.0e37f);
        const juce::AudioBuffer<float> input(buffer);
        processor.processBlock(buffer, midi);
        for (int i = juce::jmax(0, fade - b * block); i < block; ++i)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ(buffer.getSample(ch, i), input.getSample(ch, i)) << "sample " << b * block + i;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Blocks before the first prepare

// A block before the processor was ever prepared passes its audio unchanged and touches nothing else: no meter, no
// MIDI-learn capture, no offline flag. Resetting an unprepared processor is harmless too, and a later prepare works.
TEST(UnpreparedProcessor, PassesAudioUnchangedAndTouchesNothing)
{
    KLPMProcessor processor;
    processor.releaseResources();

    processor.midiLearn.startLearning();
    processor.setNonRealtime(true);

    juce::Random random(8);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 20, 64), 3);
    for (const int size : { 1, 64, 512, 8192 })
    {
        SCOPED_TRACE(size);
        juce::AudioBuffer<float> buffer(2, size);
        fillNoise(buffer, random);
        const juce::AudioBuffer<float> input(buffer);
        processor.processBlock(buffer, midi);
        EXPECT_TRUE(sameBits(buffer, input));
    }

    EXPECT_EQ(midi.getNumEvents(), 1);
    processor.midiLearn.timerCallback();
    EXPECT_EQ(processor.midiLearn.getLearnState(), MidiLearnManager::LearnState::listening) << "nothing captured";
    EXPECT_FALSE(processor.engine.roomConvolver.nonRealtime.load());
    for (const auto* meter : { &processor.engine.meters.inputLeft, &processor.engine.meters.inputRight,
                               &processor.engine.meters.outputLeft, &processor.engine.meters.outputRight,
                               &processor.engine.meters.wet })
        EXPECT_EQ(meter->load(), 0.0f);
    processor.midiLearn.cancelLearning();

    processor.setNonRealtime(false);
    processor.prepareToPlay(rate, block);
    juce::AudioBuffer<float> buffer(2, block);
    fillNoise(buffer, random);
    const juce::AudioBuffer<float> input(buffer);
    processor.processBlock(buffer, midi);
    EXPECT_FALSE(sameBits(buffer, input)) << "once prepared, the chain runs";
    EXPECT_EQ(countNonFinite(buffer), 0);
    EXPECT_GT(processor.engine.meters.inputLeft.load(), 0.0f);
}
