// What a host sees of the built Tilvane bundles: each test runs once on the VST3 bundle and once on the LV2 bundle,
// loaded from disk through the framework's plug-in hosting, never through the plug-in's own classes.

#include "AllocationHook.h"
#include "HostedPlugin.h"
#include "support/ExpectedPrograms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using host::Format;

namespace
{
// ---------------------------------------------------------------------------------------------------------------
// What the host must see.

struct ExpectedParameter
{
    const char* id;
    const char* name;
    float minimum; // plain values
    float maximum;
    float defaultValue;
    int numSteps; // 0 for a continuous parameter
    const char* label;
    // Texts for the normalised values 0, 1 and the default, as the plug-in writes them.
    const char* textAtMinimum;
    const char* textAtMaximum;
    const char* textAtDefault;
};

// In the plug-in's parameter order.
const std::vector<ExpectedParameter> expectedParameters {
    { "room", "Room", 0.0f, 1.0f, 0.4f, 0, "%", "0 %", "100 %", "40 %" },
    { "tile", "Tile", 0.0f, 1.0f, 0.8f, 0, "%", "0 %", "100 %", "80 %" },
    { "door", "Door", 0.0f, 1.0f, 0.0f, 0, "%", "0 %", "100 %", "0 %" },
    { "mix", "Mix", 0.0f, 1.0f, 0.35f, 0, "%", "0 %", "100 %", "35 %" },
    { "duck", "Duck", 0.0f, 1.0f, 0.0f, 2, "", "Off", "On", "Off" },
    { "input", "Input", -24.0f, 24.0f, 0.0f, 0, "dB", "-24.0 dB", "+24.0 dB", "0.0 dB" },
    { "output", "Output", -24.0f, 24.0f, 0.0f, 0, "dB", "-24.0 dB", "+24.0 dB", "0.0 dB" },
    { "bypass", "Bypass", 0.0f, 1.0f, 0.0f, 2, "", "Off", "On", "Off" },
    { "space", "Space", 0.0f, 2.0f, 0.0f, 3, "", "HOTEL BATHROOM", "GUEST BATHTUB", "HOTEL BATHROOM" },
};

const char* const roomNames[] = { "HOTEL BATHROOM", "CAFE RESTROOM", "GUEST BATHTUB" };

const ExpectedParameter& expectedParameter(const juce::String& id)
{
    for (const auto& p : expectedParameters)
        if (id == p.id)
            return p;
    throw std::logic_error("unknown parameter " + id.toStdString());
}

float toNormalised(const ExpectedParameter& p, float plain)
{
    return (plain - p.minimum) / (p.maximum - p.minimum);
}

// The longest tail the plug-in can have: CAFE RESTROOM at ROOM 1.
constexpr double longestTailSeconds = 0.58 * 1.45 * 1.5 + 0.02;

// ---------------------------------------------------------------------------------------------------------------
// Signals and sample checks.

enum class Signal
{
    silence,
    noise,
    impulses
};

const char* signalName(Signal s)
{
    switch (s)
    {
    case Signal::silence: return "silence";
    case Signal::noise: return "noise";
    case Signal::impulses: return "impulses";
    }
    return "?";
}

// Fills the buffer with the signal; position counts samples since the signal began.
void fill(juce::AudioBuffer<float>& buffer, Signal signal, juce::Random& random, juce::int64 position)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer(ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            switch (signal)
            {
            case Signal::silence: data[i] = 0.0f; break;
            case Signal::noise: data[i] = (random.nextFloat() * 2.0f - 1.0f) * 0.5f; break;
            case Signal::impulses: data[i] = (position + i) % 4800 == 0 ? 1.0f : 0.0f; break;
            }
        }
    }
}

struct SampleScan
{
    int nans = 0;
    int infinities = 0;
    int denormals = 0;
    float peak = 0.0f;

    bool clean() const { return nans == 0 && infinities == 0 && denormals == 0; }

    void add(const juce::AudioBuffer<float>& buffer, int numChannels)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* data = buffer.getReadPointer(ch);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float x = data[i];
                if (std::isnan(x))
                    ++nans;
                else if (std::isinf(x))
                    ++infinities;
                else
                {
                    if (std::fpclassify(x) == FP_SUBNORMAL)
                        ++denormals;
                    peak = std::max(peak, std::abs(x));
                }
            }
        }
    }
};

::testing::AssertionResult isClean(const SampleScan& scan)
{
    if (scan.clean())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the output holds " << scan.nans << " NaN, " << scan.infinities
                                         << " infinite and " << scan.denormals << " denormal samples";
}

juce::AudioProcessor::BusesLayout makeLayout(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(in);
    layout.outputBuses.add(out);
    return layout;
}

juce::String describeLayout(const juce::AudioProcessor::BusesLayout& layout)
{
    auto describeSet = [](const juce::AudioChannelSet& set)
    { return set.isDisabled() ? juce::String("none") : set.getDescription(); };
    return describeSet(layout.getMainInputChannelSet()) + " in, " + describeSet(layout.getMainOutputChannelSet())
           + " out";
}

// ---------------------------------------------------------------------------------------------------------------
// The fixture: one format per test instance.

class HostConformance : public ::testing::TestWithParam<Format>
{
protected:
    Format format() const { return GetParam(); }
    bool isLv2() const { return format() == Format::lv2; }

    std::unique_ptr<juce::AudioPluginInstance> load(double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto instance = host::createInstance(format(), sampleRate, blockSize, error);
        EXPECT_NE(instance, nullptr) << "the " << host::formatName(format()) << " bundle does not load: " << error;
        return instance;
    }

    // The host's parameter for each plug-in parameter ID; fails the test when the host lacks one.
    std::map<juce::String, juce::AudioProcessorParameter*> parametersById(juce::AudioPluginInstance& instance)
    {
        std::map<juce::String, juce::AudioProcessorParameter*> result;
        for (const auto& p : expectedParameters)
        {
            auto* parameter = host::findParameter(instance, p.name);
            EXPECT_NE(parameter, nullptr) << "the host sees no parameter named \"" << p.name << "\"";
            if (parameter != nullptr)
                result[p.id] = parameter;
        }
        return result;
    }

    // The host's normalised values of the nine parameters.
    std::map<juce::String, float> values(juce::AudioPluginInstance& instance)
    {
        std::map<juce::String, float> result;
        for (const auto& [id, parameter] : parametersById(instance))
            result[id] = parameter->getValue();
        return result;
    }

    // Processes silence until the host reports the given normalised values (hosts learn some changes only while
    // audio runs); returns whether they arrived.
    bool waitForValues(juce::AudioPluginInstance& instance, const std::map<juce::String, float>& expected,
                       float tolerance = 1.0e-4f, int timeoutMs = 3000)
    {
        auto parameters = parametersById(instance);
        return host::processUntil(instance, 256, timeoutMs,
                                  [&]
                                  {
                                      for (const auto& [id, value] : expected)
                                          if (std::abs(parameters[id]->getValue() - value) > tolerance)
                                              return false;
                                      return true;
                                  });
    }

    // Processes silence and pumps messages for a while, so that changes settle on both sides.
    void settle(juce::AudioPluginInstance& instance, int milliseconds = 150)
    {
        host::processUntil(instance, 256, milliseconds, [] { return false; });
    }

    std::map<juce::String, float> defaultValues()
    {
        std::map<juce::String, float> result;
        for (const auto& p : expectedParameters)
            result[p.id] = toNormalised(p, p.defaultValue);
        return result;
    }

    static juce::MemoryBlock save(juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock block;
        instance.getStateInformation(block);
        return block;
    }

    // What the plug-in itself holds in a saved state: the host's values of a new instance given that state.
    std::map<juce::String, float> valuesRestoredFrom(const juce::MemoryBlock& state)
    {
        auto copy = load();
        if (copy == nullptr)
            return {};
        copy->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        settle(*copy, 50);
        return values(*copy);
    }

    void applyLayout(juce::AudioPluginInstance& instance, const juce::AudioProcessor::BusesLayout& layout)
    {
        instance.releaseResources();
        ASSERT_TRUE(instance.setBusesLayout(layout))
            << "the host cannot set the layout " << describeLayout(layout);
    }

    // Layouts that this format's bundle can offer: the LV2 bundle describes a fixed stereo port set.
    std::vector<juce::AudioChannelSet> layoutsToProcess() const
    {
        if (isLv2())
            return { juce::AudioChannelSet::stereo() };
        return { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() };
    }
};

std::string formatTestName(const ::testing::TestParamInfo<Format>& info)
{
    return host::formatName(info.param);
}

// ---------------------------------------------------------------------------------------------------------------
// Loading and identity.

TEST(HostProcess, AllocationHookIsInstalled)
{
    if (!allocation_hook::isAvailable())
        GTEST_SKIP() << "the allocation hook is off in sanitizer builds";
    EXPECT_TRUE(allocation_hook::isInstalled())
        << "malloc of the host process is not the test's hook: the real-time checks would see nothing";
}

TEST_P(HostConformance, IdentityAsTheHostScansIt)
{
    juce::PluginDescription description;
    juce::String error;
    ASSERT_TRUE(host::findDescription(format(), description, error)) << error;

    EXPECT_EQ(description.name, "Tilvane");
    EXPECT_EQ(description.manufacturerName, "Quillfern");
    EXPECT_EQ(description.pluginFormatName, host::formatName(format()));
    EXPECT_FALSE(description.isInstrument) << "the host takes the effect for an instrument";
    EXPECT_EQ(description.numInputChannels, 2);
    EXPECT_EQ(description.numOutputChannels, 2);
    EXPECT_TRUE(description.category.containsIgnoreCase("Reverb"))
        << "the host files the plug-in under \"" << description.category << "\", not under reverb";

    if (isLv2())
    {
        EXPECT_EQ(description.fileOrIdentifier, host::lv2Uri());
    }
    else
    {
        EXPECT_EQ(description.version, "1.0.1");
    }
}

TEST_P(HostConformance, IdentityAsTheInstanceAnswers)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);

    EXPECT_EQ(instance->getName(), "Tilvane");
    EXPECT_TRUE(instance->acceptsMidi()) << "the host offers the plug-in no MIDI input";
    EXPECT_FALSE(instance->producesMidi()) << "the host expects MIDI output from the plug-in";
    EXPECT_TRUE(instance->hasEditor());
    EXPECT_EQ(instance->getLatencySamples(), 0);
    ASSERT_NE(instance->getBypassParameter(), nullptr) << "the host finds no bypass parameter to drive";

    if (!isLv2())
    {
        // VST3 carries the tail: with the defaults (HOTEL BATHROOM, ROOM 0.4) 0.5 x 1 x 1.5 + 0.02 s.
        EXPECT_NEAR(instance->getTailLengthSeconds(), 0.77, 1.0 / 48000.0 + 1.0e-6);
        EXPECT_EQ(instance->getBypassParameter()->getName(64), "Bypass")
            << "the host's bypass is not the plug-in's \"bypass\" parameter";
    }
}

TEST_P(HostConformance, ParametersAsTheHostSeesThem)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);

    // Each of the nine parameters, found by its name.
    auto parameters = parametersById(*instance);
    ASSERT_EQ(parameters.size(), expectedParameters.size());

    // The VST3 host lists them in the plug-in's order (an LV2 host has no order to follow); anything else it
    // lists is the framework's own program parameter.
    const auto& all = instance->getParameters();
    if (!isLv2())
    {
        for (size_t i = 0; i < expectedParameters.size(); ++i)
        {
            ASSERT_LT(static_cast<int>(i), all.size());
            EXPECT_EQ(all[static_cast<int>(i)]->getName(64), expectedParameters[i].name)
                << "the host lists another parameter at position " << i;
        }
    }
    // Besides the nine, the VST3 wrapper adds its program parameter and, for MIDI input, one parameter per
    // controller and channel that VST3 hosts turn controller messages into; those are not automatable.
    for (auto* parameter : all)
    {
        const auto name = parameter->getName(64);
        const bool known = std::any_of(expectedParameters.begin(), expectedParameters.end(),
                                       [&](const auto& p) { return name == p.name; });
        if (known || name == "Program")
            continue;
        EXPECT_TRUE(!isLv2() && name.startsWith("MIDI CC ")) << "the host sees an unexpected parameter \"" << name
                                                             << "\"";
        EXPECT_FALSE(parameter->isAutomatable()) << "the host offers \"" << name << "\" for automation";
    }

    for (const auto& p : expectedParameters)
    {
        SCOPED_TRACE(p.id);
        auto* parameter = parameters[p.id];
        const float normalisedDefault = toNormalised(p, p.defaultValue);

        EXPECT_NEAR(parameter->getDefaultValue(), normalisedDefault, 1.0e-6f) << "default";
        EXPECT_NEAR(parameter->getValue(), normalisedDefault, 1.0e-6f) << "value of a new instance";
        EXPECT_TRUE(parameter->isAutomatable());
        if (isLv2()) // VST3 has no notion of a switch: it sees two steps
        {
            EXPECT_EQ(parameter->isBoolean(), p.numSteps == 2) << "switch";
        }
        EXPECT_EQ(parameter->isDiscrete(), p.numSteps != 0) << "discrete";
        if (p.numSteps != 0)
        {
            EXPECT_EQ(parameter->getNumSteps(), p.numSteps) << "steps";
        }

        if (isLv2())
        {
            // The LV2 host knows the plain range and writes plain numbers for continuous parameters, the
            // bundle's labels for switches and choices.
            if (p.numSteps == 0)
            {
                EXPECT_NEAR(parameter->getText(0.0f, 64).getFloatValue(), p.minimum, 1.0e-5f) << "minimum";
                EXPECT_NEAR(parameter->getText(1.0f, 64).getFloatValue(), p.maximum, 1.0e-5f) << "maximum";
                EXPECT_NEAR(parameter->getText(normalisedDefault, 64).getFloatValue(), p.defaultValue, 1.0e-5f)
                    << "default";
            }
            else
            {
                EXPECT_EQ(parameter->getText(0.0f, 64), p.textAtMinimum);
                EXPECT_EQ(parameter->getText(1.0f, 64), p.textAtMaximum);
            }
        }
        else
        {
            // The VST3 host asks the plug-in for its texts and labels.
            EXPECT_EQ(parameter->getText(0.0f, 64), p.textAtMinimum);
            EXPECT_EQ(parameter->getText(1.0f, 64), p.textAtMaximum);
            EXPECT_EQ(parameter->getText(normalisedDefault, 64), p.textAtDefault);
            EXPECT_EQ(parameter->getLabel(), p.label);
        }
    }
}

// A choice's labels must sit at the values that select them: a host shows the room that the plug-in plays.
TEST_P(HostConformance, SpaceShowsEachRoomAtItsOwnValue)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    auto* space = host::findParameter(*instance, "Space");
    ASSERT_NE(space, nullptr);

    for (int room = 0; room < 3; ++room)
    {
        const float normalised = static_cast<float>(room) / 2.0f;
        EXPECT_EQ(space->getText(normalised, 64), roomNames[room])
            << "the host shows the wrong room name at room index " << room;
        EXPECT_NEAR(space->getValueForText(roomNames[room]), normalised, 1.0e-6f)
            << "the host maps the name " << roomNames[room] << " to another value";
    }
    if (isLv2()) // the VST3 host asks for each text instead
    {
        EXPECT_EQ(space->getAllValueStrings(), juce::StringArray(roomNames, static_cast<int>(std::size(roomNames))))
            << "the host's list of rooms";
    }
}

TEST_P(HostConformance, ProgramNamesAsTheHostSeesThem)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->getNumPrograms(), static_cast<int>(expectedPrograms.size()));

    juce::StringArray seen;
    for (int i = 0; i < instance->getNumPrograms(); ++i)
        seen.add(instance->getProgramName(i));

    if (isLv2())
    {
        // LV2 presets have no order: every program's name once.
        for (const auto& program : expectedPrograms)
            EXPECT_EQ(seen.indexOf(program.name) >= 0 ? 1 : 0, 1) << "the host lacks the program " << program.name;
    }
    else
    {
        for (size_t i = 0; i < expectedPrograms.size(); ++i)
            EXPECT_EQ(seen[static_cast<int>(i)], expectedPrograms[i].name) << "program " << i;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Processing.

struct ProcessingCase
{
    double sampleRate;
    int blockSize;
};

TEST_P(HostConformance, ProcessesEveryRateBlockSizeLayoutAndSignal)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);

    const std::vector<ProcessingCase> cases { { 44100.0, 64 },  { 44100.0, 1024 }, { 48000.0, 128 },
                                              { 48000.0, 512 }, { 96000.0, 256 },  { 96000.0, 1024 } };
    juce::Random random(7);
    juce::MidiBuffer midi;

    for (const auto& channels : layoutsToProcess())
    {
        applyLayout(*instance, makeLayout(channels, channels));
        const int numChannels = channels.size();

        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.sampleRate) + " Hz, blocks of " + juce::String(c.blockSize) + ", "
                         + channels.getDescription());
            instance->releaseResources();
            instance->setRateAndBufferSizeDetails(c.sampleRate, c.blockSize);
            instance->prepareToPlay(c.sampleRate, c.blockSize);
            juce::AudioBuffer<float> buffer(numChannels, c.blockSize);

            for (auto signal : { Signal::noise, Signal::impulses, Signal::silence })
            {
                SCOPED_TRACE(signalName(signal));
                SampleScan scan;
                const auto length = static_cast<juce::int64>(c.sampleRate * 0.25);
                for (juce::int64 position = 0; position < length; position += c.blockSize)
                {
                    fill(buffer, signal, random, position);
                    midi.clear();
                    instance->processBlock(buffer, midi);
                    scan.add(buffer, numChannels);
                }
                EXPECT_TRUE(isClean(scan));
                EXPECT_LT(scan.peak, 64.0f) << "the output runs away";
            }

            // Silence for longer than the longest tail: the output must have fallen silent by then.
            const auto tail = static_cast<juce::int64>(c.sampleRate * (longestTailSeconds + 0.25));
            SampleScan last;
            for (juce::int64 position = 0; position < tail; position += c.blockSize)
            {
                buffer.clear();
                midi.clear();
                instance->processBlock(buffer, midi);
                if (position + c.blockSize >= tail - c.sampleRate * 0.05)
                    last.add(buffer, numChannels);
            }
            EXPECT_TRUE(isClean(last));
            EXPECT_LE(last.peak, 1.0e-6f) << "silence in does not give silence out once the tail has passed";
        }
    }
}

// Hosts hand over fewer samples than they announced in prepareToPlay (at loop points, around automation, at the
// end of a render), and the sizes change from block to block.
TEST_P(HostConformance, ProcessesBlocksSmallerThanAnnouncedOfChangingSizes)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    instance->prepareToPlay(48000.0, 512);

    juce::Random random(3);
    juce::MidiBuffer midi;
    std::vector<int> sizes { 1, 2, 37, 64, 255, 511, 512 };
    for (int i = 0; i < 200; ++i)
        sizes.push_back(1 + random.nextInt(512));

    SampleScan scan;
    juce::AudioBuffer<float> buffer(2, 512);
    for (int size : sizes)
    {
        buffer.setSize(2, size, false, false, true);
        fill(buffer, Signal::noise, random, 0);
        instance->processBlock(buffer, midi);
        scan.add(buffer, 2);
    }
    EXPECT_TRUE(isClean(scan)) << "with blocks of 1 to 512 samples, 512 announced";
    EXPECT_LT(scan.peak, 64.0f);
}

// Some hosts exceed the size they announced. The plug-in itself processes any length in chunks of the prepared
// size; whether the format's wrapper lets such a block through is the wrapper's affair.
TEST_P(HostConformance, ProcessesBlocksLargerThanAnnounced)
{
    if (!isLv2())
        GTEST_SKIP() << "VST3 forbids blocks above the announced maximum (ProcessSetup::maxSamplesPerBlock), and "
                        "the framework's VST3 wrapper copies such a block into a scratch buffer of the announced "
                        "size, past its end";

    auto instance = load();
    ASSERT_NE(instance, nullptr);
    instance->prepareToPlay(48000.0, 512);

    juce::Random random(4);
    juce::MidiBuffer midi;
    for (int size : { 513, 1000, 2048 })
    {
        SCOPED_TRACE("a block of " + juce::String(size) + " samples, 512 announced");
        juce::AudioBuffer<float> buffer(2, size);
        SampleScan scan;
        for (int repeat = 0; repeat < 8; ++repeat)
        {
            fill(buffer, Signal::noise, random, 0);
            instance->processBlock(buffer, midi);
            scan.add(buffer, 2);
        }
        EXPECT_TRUE(isClean(scan));
        EXPECT_LT(scan.peak, 64.0f);
    }
}

// The room is as loud at every rate as at 48 kHz: twelve tones from 150 Hz to 6 kHz at MIX 100 %, the steady wet
// level of all of them and of each band of three (whole periods in a 0.2 s window once the longest room of the
// default SPACE has filled) within 0.5 dB of the level at 48 kHz.
TEST_P(HostConformance, WetLevelIsTheSameAtEveryRate)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    auto parameters = parametersById(*instance);
    ASSERT_EQ(parameters.count("mix"), 1u);
    parameters["mix"]->setValue(1.0f);
    ASSERT_TRUE(waitForValues(*instance, { { "mix", 1.0f } }));

    constexpr double tones[] = { 150.0, 210.0, 300.0, 420.0, 600.0, 840.0, 1200.0, 1680.0, 2400.0, 3360.0, 4800.0,
                                 6000.0 };
    struct Levels
    {
        double bandDb[4] {};
        double totalDb = 0.0;
    };
    auto measure = [&](double sampleRate)
    {
        constexpr int blockSize = 512;
        instance->releaseResources();
        instance->setRateAndBufferSizeDetails(sampleRate, blockSize);
        instance->prepareToPlay(sampleRate, blockSize);

        const auto settle = static_cast<juce::int64>(std::llround(0.9 * sampleRate));
        const auto window = static_cast<juce::int64>(std::llround(0.2 * sampleRate));
        std::vector<std::complex<double>> sums(std::size(tones) * 2);
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        for (juce::int64 position = 0; position < settle + window; position += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                double x = 0.0;
                for (size_t k = 0; k < std::size(tones); ++k)
                    x += 0.03 * std::sin(2.0 * juce::MathConstants<double>::pi * tones[k]
                                             * static_cast<double>(position + i) / sampleRate
                                         + 0.9 * static_cast<double>(k * k));
                buffer.setSample(0, i, static_cast<float>(x));
                buffer.setSample(1, i, static_cast<float>(x));
            }
            midi.clear();
            instance->processBlock(buffer, midi);
            for (int i = 0; i < blockSize; ++i)
            {
                const auto n = position + i;
                if (n < settle || n >= settle + window)
                    continue;
                for (size_t k = 0; k < std::size(tones); ++k)
                {
                    const auto turn = std::polar(1.0, -2.0 * juce::MathConstants<double>::pi * tones[k]
                                                          * static_cast<double>(n - settle) / sampleRate);
                    for (int ch = 0; ch < 2; ++ch)
                        sums[k * 2 + static_cast<size_t>(ch)] += static_cast<double>(buffer.getSample(ch, i)) * turn;
                }
            }
        }
        Levels levels;
        double total = 0.0;
        for (size_t band = 0; band < 4; ++band)
        {
            double power = 0.0;
            for (size_t k = band * 3; k < band * 3 + 3; ++k)
                power += std::norm(sums[k * 2]) + std::norm(sums[k * 2 + 1]);
            levels.bandDb[band] = 10.0 * std::log10(power / static_cast<double>(window * window));
            total += power;
        }
        levels.totalDb = 10.0 * std::log10(total / static_cast<double>(window * window));
        return levels;
    };

    const auto reference = measure(48000.0);
    for (const double sampleRate : { 44100.0, 96000.0, 192000.0 })
    {
        const auto levels = measure(sampleRate);
        EXPECT_NEAR(levels.totalDb, reference.totalDb, 0.5) << "all tones at " << sampleRate << " Hz";
        for (size_t band = 0; band < 4; ++band)
            EXPECT_NEAR(levels.bandDb[band], reference.bandDb[band], 0.5)
                << "tones " << tones[band * 3] << " to " << tones[band * 3 + 2] << " Hz at " << sampleRate << " Hz";
    }
}

// After releaseResources and a new prepareToPlay the plug-in starts afresh: the same input gives the same output
// as on the first run.
TEST_P(HostConformance, ReleasingAndPreparingAgainStartsAfresh)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);

    auto run = [&](double sampleRate)
    {
        instance->releaseResources();
        instance->setRateAndBufferSizeDetails(sampleRate, 256);
        instance->prepareToPlay(sampleRate, 256);
        juce::Random random(11);
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        std::vector<float> output;
        for (int block = 0; block < 64; ++block)
        {
            fill(buffer, block < 8 ? Signal::noise : Signal::silence, random, 0);
            instance->processBlock(buffer, midi);
            output.insert(output.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 256);
        }
        return output;
    };

    const auto first = run(48000.0);
    run(96000.0); // another rate in between
    const auto again = run(48000.0);
    ASSERT_EQ(first.size(), again.size());
    float largestDifference = 0.0f;
    for (size_t i = 0; i < first.size(); ++i)
        largestDifference = std::max(largestDifference, std::abs(first[i] - again[i]));
    EXPECT_LE(largestDifference, 1.0e-5f) << "the plug-in keeps history across releaseResources and prepareToPlay";
}

// ---------------------------------------------------------------------------------------------------------------
// Automation.

TEST_P(HostConformance, SurvivesRandomAutomationEvery32Samples)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    instance->prepareToPlay(48000.0, 512);
    auto parameters = parametersById(*instance);
    ASSERT_EQ(parameters.size(), expectedParameters.size());

    juce::Random random(1234);
    juce::AudioBuffer<float> buffer(2, 32);
    juce::MidiBuffer midi;
    SampleScan scan;
    const int blocks = 48000 * 3 / 32;
    for (int block = 0; block < blocks; ++block)
    {
        // Like a host's automation lanes: one to three parameters move before every 32 samples.
        for (int changes = 1 + random.nextInt(3); changes > 0; --changes)
        {
            const auto& p = expectedParameters[static_cast<size_t>(random.nextInt(static_cast<int>(expectedParameters.size())))];
            parameters[p.id]->setValue(random.nextFloat());
        }
        fill(buffer, block % 200 < 100 ? Signal::noise : Signal::impulses, random, block * 32);
        instance->processBlock(buffer, midi);
        scan.add(buffer, 2);
        if (block % 64 == 0)
            host::pumpMessages(0);
    }
    EXPECT_TRUE(isClean(scan));
    // INPUT and OUTPUT at +24 dB each raise a -6 dB signal by at most 42 dB, plus the room's wet level.
    EXPECT_LT(scan.peak, 4000.0f) << "the output runs away under automation";

    // Back at the defaults with silence in, the output must die away: nothing keeps ringing.
    for (const auto& p : expectedParameters)
        parameters[p.id]->setValue(toNormalised(p, p.defaultValue));
    SampleScan last;
    const int tailBlocks = static_cast<int>(48000.0 * (longestTailSeconds + 0.5) / 32.0);
    for (int block = 0; block < tailBlocks; ++block)
    {
        buffer.clear();
        instance->processBlock(buffer, midi);
        if (block > tailBlocks - 100)
            last.add(buffer, 2);
    }
    EXPECT_TRUE(isClean(last));
    EXPECT_LE(last.peak, 1.0e-6f) << "the output does not fall silent after automation";
}

// ---------------------------------------------------------------------------------------------------------------
// Bus layouts, as the host negotiates them.

TEST_P(HostConformance, AcceptsMatchingMonoOrStereoAndRefusesOtherLayouts)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    instance->releaseResources();

    using Set = juce::AudioChannelSet;
    struct LayoutCase
    {
        Set in, out;
        bool accepted;
    };
    const std::vector<LayoutCase> cases {
        { Set::stereo(), Set::stereo(), true },
        // LV2 bundles describe one fixed set of ports: stereo in, stereo out.
        { Set::mono(), Set::mono(), !isLv2() },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::stereo(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        const auto layout = makeLayout(c.in, c.out);
        EXPECT_EQ(instance->checkBusesLayoutSupported(layout), c.accepted)
            << describeLayout(layout) << (c.accepted ? " is refused" : " is accepted");
        const bool applied = instance->setBusesLayout(layout);
        EXPECT_EQ(applied, c.accepted) << describeLayout(layout) << (c.accepted ? " cannot be set" : " can be set");
        if (applied)
        {
            EXPECT_EQ(instance->getBusesLayout(), layout) << "the host holds another layout than it set";
        }
    }

    // The layout in use after the refusals is still one that works.
    ASSERT_TRUE(instance->setBusesLayout(makeLayout(Set::stereo(), Set::stereo())));
    instance->prepareToPlay(48000.0, 256);
    settle(*instance, 20);
}

// ---------------------------------------------------------------------------------------------------------------
// State.

// Moves every parameter away from its default, through the host.
std::map<juce::String, float> moveAwayFromDefaults(std::map<juce::String, juce::AudioProcessorParameter*>& parameters,
                                                   juce::Random& random)
{
    std::map<juce::String, float> chosen;
    for (const auto& p : expectedParameters)
    {
        float value;
        if (p.numSteps != 0)
            value = static_cast<float>(1 + random.nextInt(p.numSteps - 1)) / static_cast<float>(p.numSteps - 1);
        else
            value = 0.05f + 0.9f * random.nextFloat();
        if (std::string(p.id) == "bypass")
            value = 0.0f; // a bypassed instance would hide nothing here, but keep it audible
        parameters[p.id]->setValue(value);
        chosen[p.id] = value;
    }
    return chosen;
}

TEST_P(HostConformance, StateRestoresIntoANewInstanceAndSavesTheSameBytes)
{
    auto original = load();
    ASSERT_NE(original, nullptr);
    original->prepareToPlay(48000.0, 256);
    auto parameters = parametersById(*original);
    juce::Random random(99);
    const auto chosen = moveAwayFromDefaults(parameters, random);
    ASSERT_TRUE(waitForValues(*original, chosen)) << "the host does not hold the values it set";
    settle(*original);

    const auto saved = save(*original);
    ASSERT_GT(saved.getSize(), 0u) << "the host saves an empty state";

    auto restored = load();
    ASSERT_NE(restored, nullptr);
    restored->prepareToPlay(48000.0, 256);
    restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_TRUE(waitForValues(*restored, chosen))
        << "a new instance given the saved state does not take every parameter value";
    for (const auto& [id, value] : values(*restored))
        EXPECT_NEAR(value, chosen.at(id), 1.0e-4f) << id;
    settle(*restored);

    const auto savedAgain = save(*restored);
    EXPECT_EQ(savedAgain, saved) << "saving the restored state gives other bytes (" << savedAgain.getSize()
                                 << " bytes instead of " << saved.getSize() << ")";
}

TEST_P(HostConformance, StateSavesAndRestoresOnAnotherThreadWhileAudioRuns)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    instance->prepareToPlay(48000.0, 256);
    auto parameters = parametersById(*instance);

    // Two states to alternate between.
    juce::Random random(5);
    const auto valuesA = moveAwayFromDefaults(parameters, random);
    ASSERT_TRUE(waitForValues(*instance, valuesA));
    settle(*instance);
    const auto stateA = save(*instance);
    const auto valuesB = moveAwayFromDefaults(parameters, random);
    ASSERT_TRUE(waitForValues(*instance, valuesB));
    settle(*instance);
    const auto stateB = save(*instance);

    std::atomic<bool> stop { false };
    std::atomic<int> audioProblems { 0 };
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            juce::Random noise(8);
            while (!stop.load())
            {
                fill(buffer, Signal::noise, noise, 0);
                instance->processBlock(buffer, midi);
                SampleScan scan;
                scan.add(buffer, 2);
                if (!scan.clean() || scan.peak > 4000.0f)
                    ++audioProblems;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });

    std::atomic<bool> stateDone { false };
    std::atomic<int> emptySaves { 0 };
    std::thread stateThread(
        [&]
        {
            for (int round = 0; round < 20; ++round)
            {
                const auto& state = round % 2 == 0 ? stateA : stateB;
                instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
                juce::MemoryBlock block;
                instance->getStateInformation(block);
                if (block.isEmpty())
                    ++emptySaves;
            }
            instance->setStateInformation(stateA.getData(), static_cast<int>(stateA.getSize()));
            stateDone = true;
        });

    // The host's message thread keeps running meanwhile.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (!stateDone.load() && juce::Time::getMillisecondCounter() < deadline)
        host::pumpMessages(5);
    const bool finished = stateDone.load();
    if (!finished)
        stop = true; // leave the threads to the process exit below
    stateThread.join();
    stop = true;
    audio.join();

    ASSERT_TRUE(finished) << "the state calls on the other thread did not finish within a minute";
    EXPECT_EQ(audioProblems.load(), 0) << "blocks with NaN, infinity, denormals or runaway levels while the state changed";
    EXPECT_EQ(emptySaves.load(), 0) << "saves on the other thread gave an empty state";
    EXPECT_TRUE(waitForValues(*instance, valuesA)) << "after the last restore the parameters are not state A's";
}

// The host's own state format around the plug-in's data, with the plug-in's data replaced.
juce::MemoryBlock wrapForHost(Format format, const juce::MemoryBlock& validHostState, const juce::MemoryBlock& payload)
{
    if (format == Format::vst3)
    {
        juce::XmlElement state("VST3PluginState");
        state.createNewChildElement("IComponent")->addTextElement(payload.toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(state, block);
        return block;
    }

    // LV2: the saved Turtle holds the plug-in's data as one base64 string literal; swap in the payload.
    auto text = validHostState.toString();
    const int keyStart = text.indexOf("StateString");
    const int open = text.indexOfChar(keyStart, '"');
    const int close = text.indexOfChar(open + 1, '"');
    if (keyStart < 0 || open < 0 || close < 0)
        return {};
    text = text.substring(0, open + 1) + payload.toBase64Encoding() + text.substring(close);
    return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

TEST_P(HostConformance, RandomBytesAsStateChangeNothing)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    instance->prepareToPlay(48000.0, 256);
    auto parameters = parametersById(*instance);
    juce::Random random(42);
    const auto chosen = moveAwayFromDefaults(parameters, random);
    ASSERT_TRUE(waitForValues(*instance, chosen));
    settle(*instance);
    const auto before = save(*instance);

    // The plug-in's own part of the saved state (the host wraps it).
    std::vector<juce::MemoryBlock> payloads;
    for (int i = 0; i < 12; ++i)
    {
        juce::MemoryBlock noise(static_cast<size_t>(1 + random.nextInt(3000)));
        random.fillBitsRandomly(noise.getData(), noise.getSize());
        payloads.push_back(noise);
    }
    // The plug-in's blob header with noise behind it, with a length beyond the data, and a cut-off document.
    {
        juce::MemoryBlock header;
        juce::XmlElement xml("Kelpmoor");
        xml.setAttribute("program", 3);
        juce::AudioProcessor::copyXmlToBinary(xml, header);
        juce::MemoryBlock noisy(header.getData(), 8);
        juce::MemoryBlock tail(200);
        random.fillBitsRandomly(tail.getData(), tail.getSize());
        noisy.append(tail.getData(), tail.getSize());
        payloads.push_back(noisy);
        juce::MemoryBlock cut(header.getData(), header.getSize() / 2);
        payloads.push_back(cut);
        juce::MemoryBlock wrongRoot;
        juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("Preset"), wrongRoot);
        payloads.push_back(wrongRoot);
    }

    int round = 0;
    for (const auto& payload : payloads)
    {
        SCOPED_TRACE("payload " + juce::String(round++) + " of " + juce::String(payload.getSize()) + " bytes");
        // Straight to the host, then wrapped in the host's format so that it reaches the plug-in.
        instance->setStateInformation(payload.getData(), static_cast<int>(payload.getSize()));
        const auto wrapped = wrapForHost(format(), before, payload);
        ASSERT_FALSE(wrapped.isEmpty()) << "cannot find the plug-in's data in the host's saved state";
        instance->setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
        settle(*instance, 30);

        for (const auto& [id, value] : values(*instance))
            EXPECT_NEAR(value, chosen.at(id), 1.0e-4f) << id << " changed";
    }
    settle(*instance);
    EXPECT_EQ(save(*instance), before) << "after the bad states the saved state differs";
}

// ---------------------------------------------------------------------------------------------------------------
// Programs.

TEST_P(HostConformance, SelectingEachProgramSetsItsValues)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    instance->prepareToPlay(48000.0, 256);
    ASSERT_EQ(instance->getNumPrograms(), static_cast<int>(expectedPrograms.size()));

    // A program never touches the bypass: it stays on through all of them.
    auto* bypass = host::findParameter(*instance, "Bypass");
    ASSERT_NE(bypass, nullptr);
    bypass->setValue(1.0f);
    settle(*instance);

    // Select in the table's order, so that each program follows one with other values.
    for (const auto& program : expectedPrograms)
    {
        SCOPED_TRACE(program.name);
        int index = -1;
        for (int i = 0; i < instance->getNumPrograms(); ++i)
            if (instance->getProgramName(i) == program.name)
                index = i;
        ASSERT_GE(index, 0) << "the host has no program of this name";

        auto expected = defaultValues();
        expected["bypass"] = 1.0f;
        for (const auto& [id, plain] : program.settings)
            expected[id] = toNormalised(expectedParameter(id), plain);

        instance->setCurrentProgram(index);

        // A program selected through a VST3 host is applied at the plug-in's next hand-over on its message
        // thread, which tells the host of each change: the host sees them once messages and a few blocks have run.
        settle(*instance);
        EXPECT_TRUE(waitForValues(*instance, expected, 1.0e-4f, 1000)) << "the host does not see the program's values";
        for (const auto& [id, value] : values(*instance))
            EXPECT_NEAR(value, expected.at(id), 1.0e-4f) << id;

        // What the plug-in itself holds: its saved state, restored into a second instance.
        auto copy = load();
        ASSERT_NE(copy, nullptr);
        const auto state = save(*instance);
        copy->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        EXPECT_TRUE(waitForValues(*copy, expected, 1.0e-4f, 1000)) << "the plug-in does not hold the program's values";
    }
}

TEST_P(HostConformance, AValueTheHostSetsAfterAProgramAndARestoreStays)
{
    // Right after a program selection and a restore, values that the plug-in still has to tell the host about may
    // be pending on its side; a value that the host sets meanwhile must win over them, in the host and in the
    // plug-in's own state. Each try runs in a fresh instance and sets the value at another moment.
    int index = -1;
    {
        auto probe = load();
        ASSERT_NE(probe, nullptr);
        for (int i = 0; i < probe->getNumPrograms(); ++i)
            if (probe->getProgramName(i) == "Room / Large Restroom")
                index = i;
    }
    ASSERT_GE(index, 0) << "the host has no program \"Room / Large Restroom\"";

    constexpr float hostRoom = 0.9f;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        SCOPED_TRACE("try " + juce::String(attempt));
        auto instance = load();
        ASSERT_NE(instance, nullptr);
        instance->prepareToPlay(48000.0, 256);
        auto* room = host::findParameter(*instance, "Room");
        ASSERT_NE(room, nullptr);

        // Audio runs on, as in a host's session; the save and the restore follow the program at once.
        instance->setCurrentProgram(index);
        host::processUntil(*instance, 256, 0, [] { return true; });
        const auto state = save(*instance);
        instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        host::pumpMessages(attempt * 2);
        room->setValue(hostRoom);

        settle(*instance, 200);
        EXPECT_NEAR(room->getValue(), hostRoom, 1.0e-4f) << "the host's ROOM went back";

        auto copy = load();
        ASSERT_NE(copy, nullptr);
        const auto after = save(*instance);
        copy->setStateInformation(after.getData(), static_cast<int>(after.getSize()));
        settle(*copy, 50);
        auto* copyRoom = host::findParameter(*copy, "Room");
        ASSERT_NE(copyRoom, nullptr);
        EXPECT_NEAR(copyRoom->getValue(), hostRoom, 1.0e-4f) << "the plug-in's own ROOM went back";
    }
}

TEST_P(HostConformance, AProjectReopenedAfterAProgramKeepsEveryEdit)
{
    // A host that opens a project sets the program it remembers first (a VST3 host through the framework's
    // program parameter), then hands back the saved state, then runs audio. Every value must be the saved one, in
    // the host and in the plug-in, whether or not a program was chosen before the edits: ROOM and SPACE, which the
    // program sets, and DOOR, which it does not.
    const juce::String programName = "Room / Large Restroom";
    const std::map<juce::String, float> edits { { "room", 0.9f }, { "space", 1.0f }, { "door", 0.25f } };

    for (const bool programChosen : { true, false })
    {
        SCOPED_TRACE(programChosen ? "program chosen before the edits" : "no program chosen");
        auto chooseProgram = [&](juce::AudioPluginInstance& instance)
        {
            int index = -1;
            for (int i = 0; i < instance.getNumPrograms(); ++i)
                if (instance.getProgramName(i) == programName)
                    index = i;
            ASSERT_GE(index, 0) << "the host has no program \"" << programName << "\"";
            if (isLv2())
            {
                instance.setCurrentProgram(index);
                return;
            }
            auto* program = host::findParameter(instance, "Program");
            ASSERT_NE(program, nullptr) << "the host sees no program parameter";
            program->setValueNotifyingHost(static_cast<float>(index)
                                           / static_cast<float>(instance.getNumPrograms() - 1));
        };

        // The project as it was saved.
        auto original = load();
        ASSERT_NE(original, nullptr);
        original->prepareToPlay(48000.0, 256);
        auto saved = defaultValues();
        if (programChosen)
        {
            chooseProgram(*original);
            saved["room"] = 1.0f;
            saved["space"] = 0.5f;
            ASSERT_TRUE(waitForValues(*original, saved)) << "the host does not see the program's values";
            settle(*original); // the user edits a while after the choice
        }
        auto parameters = parametersById(*original);
        for (const auto& [id, value] : edits)
        {
            parameters[id]->setValueNotifyingHost(value);
            saved[id] = value;
        }
        ASSERT_TRUE(waitForValues(*original, saved)) << "the host does not hold its edits";
        settle(*original);
        const auto state = save(*original);
        for (const auto& [id, value] : valuesRestoredFrom(state))
            ASSERT_NEAR(value, saved.at(id), 1.0e-4f) << "the saved state's " << id;

        // The project opened again in a new instance.
        auto reopened = load();
        ASSERT_NE(reopened, nullptr);
        reopened->prepareToPlay(48000.0, 256);
        if (programChosen)
            chooseProgram(*reopened);
        reopened->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        settle(*reopened, 400);
        for (const auto& [id, value] : values(*reopened))
            EXPECT_NEAR(value, saved.at(id), 1.0e-4f) << "the host's " << id;

        for (const auto& [id, value] : valuesRestoredFrom(save(*reopened)))
            EXPECT_NEAR(value, saved.at(id), 1.0e-4f) << "the plug-in's " << id;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Real time.

// Turns the frames "library(+0xoffset) [address]" of a recorded stack into function names with addr2line
// (binutils), run directly, without a shell: one call per library.
std::string symbolise(const std::string& stack)
{
    const auto lines = juce::StringArray::fromLines(juce::String(stack).trimEnd());
    std::map<juce::String, juce::StringArray> offsetsByLibrary;
    for (const auto& line : lines)
    {
        const auto library = line.trim().upToFirstOccurrenceOf("(", false, false);
        const auto offset = line.fromFirstOccurrenceOf("(+", false, false).upToFirstOccurrenceOf(")", false, false);
        if (offset.startsWith("0x") && juce::File::isAbsolutePath(library))
            offsetsByLibrary[library].addIfNotAlreadyThere(offset);
    }

    std::map<juce::String, juce::String> names; // "library offset" to function name
    for (const auto& [library, offsets] : offsetsByLibrary)
    {
        juce::StringArray command { "addr2line", "-f", "-C", "-e", library };
        command.addArray(offsets);
        juce::ChildProcess addr2line;
        if (!addr2line.start(command))
            continue;
        const auto output = juce::StringArray::fromLines(addr2line.readAllProcessOutput());
        for (int i = 0; i < offsets.size() && 2 * i < output.size(); ++i)
            if (output[2 * i] != "??")
                names[library + " " + offsets[i]] = output[2 * i];
    }

    std::string result;
    for (const auto& line : lines)
    {
        const auto library = line.trim().upToFirstOccurrenceOf("(", false, false);
        const auto offset = line.fromFirstOccurrenceOf("(+", false, false).upToFirstOccurrenceOf(")", false, false);
        const auto found = names.find(library + " " + offset);
        result += (line + (found != names.end() ? "  " + found->second : juce::String())).toStdString() + "\n";
    }
    return result;
}

TEST_P(HostConformance, ProcessingAllocatesNothingOnTheAudioThread)
{
    if (!allocation_hook::isAvailable())
        GTEST_SKIP() << "the allocation hook is off in sanitizer builds";
    ASSERT_TRUE(allocation_hook::isInstalled());
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    instance->prepareToPlay(48000.0, 512);
    auto parameters = parametersById(*instance);
    ASSERT_EQ(parameters.size(), expectedParameters.size());

    std::vector<allocation_hook::Report> reports;
    std::atomic<bool> audioDone { false };
    int blocksThatAllocated = 0;
    std::thread audio(
        [&]
        {
            juce::Random random(17);
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            midi.ensureSize(4096);
            reports.reserve(4);

            for (int block = 0; block < 400; ++block)
            {
                // Automation and MIDI controllers, set up outside the audit; the plug-in handles them inside it.
                if (block % 4 == 0)
                {
                    const auto& p = expectedParameters[static_cast<size_t>(random.nextInt(static_cast<int>(expectedParameters.size())))];
                    if (std::string(p.id) != "space") // a room change is handed to the room loader
                        parameters[p.id]->setValue(random.nextFloat());
                }
                midi.clear();
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 7 + block % 3, block % 128), block % 512);
                fill(buffer, block % 2 == 0 ? Signal::noise : Signal::impulses, random, block * 512);

                allocation_hook::AllocationAudit audit;
                instance->processBlock(buffer, midi);
                auto report = audit.take();
                // The first blocks after prepareToPlay may settle the host's own buffers.
                if (block >= 8 && (report.allocations > 0 || report.frees > 0))
                {
                    ++blocksThatAllocated;
                    if (reports.empty())
                        reports.push_back(std::move(report));
                }
            }
            audioDone = true;
        });
    // The message thread runs meanwhile, as in a host.
    while (!audioDone.load())
        host::pumpMessages(10);
    audio.join();

    // What the plug-in's own processBlock allocates fails the test; what the format's wrapper around it
    // allocates is the framework's, which this build cannot change: it is shown, not failed.
    for (const auto& report : reports)
    {
        std::string ours, wrapper;
        for (const auto& place : report.places)
        {
            const auto stack = symbolise(place.stack);
            const auto text = (place.size > 0 ? "  " + std::to_string(place.size) + " bytes from:\n" : std::string("  a free from:\n")) + stack;
            (stack.find("KLPMProcessor::") != std::string::npos ? ours : wrapper) += text;
        }
        if (!ours.empty())
            ADD_FAILURE() << blocksThatAllocated << " of 392 blocks allocated or freed memory on the audio thread; "
                          << "the first of them allocated " << report.allocations << " times and freed "
                          << report.frees << " times, inside the plug-in's processBlock:\n"
                          << ours;
        if (!wrapper.empty())
            std::cout << "[   NOTE   ] the framework's " << host::formatName(format())
                      << " wrapper allocates on the audio thread outside the plug-in's processBlock:\n"
                      << wrapper;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Editor.

TEST_P(HostConformance, EditorOpensAndClosesTwiceWhileAudioRuns)
{
    if (isLv2())
        GTEST_SKIP() << "the framework's LV2 hosting needs a display to make a plug-in's editor";

    // The editor keeps its window scale in the user's configuration folder: give it one of this test's own, put
    // back (with the old XDG_CONFIG_HOME) however the test ends.
    struct ConfigSandbox
    {
        ConfigSandbox()
        {
            if (const char* old = std::getenv("XDG_CONFIG_HOME"))
                oldValue = std::string(old);
            ::setenv("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        }
        ~ConfigSandbox()
        {
            if (oldValue.has_value())
                ::setenv("XDG_CONFIG_HOME", oldValue->c_str(), 1);
            else
                ::unsetenv("XDG_CONFIG_HOME");
            folder.deleteRecursively();
        }
        const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                      .getChildFile("tilvane-host-config-" + juce::Uuid().toString());
        std::optional<std::string> oldValue;
    } sandbox;
    const auto settingsFile = sandbox.folder.getChildFile("Quillfern").getChildFile("Kelpmoor.settings");

    auto instance = load();
    ASSERT_NE(instance, nullptr);
    instance->prepareToPlay(48000.0, 512);
    EXPECT_TRUE(instance->hasEditor());

    // Audio runs on a thread of its own all the while; it stops and is joined however the test ends.
    struct AudioRun
    {
        explicit AudioRun(juce::AudioPluginInstance& plugin)
            : thread(
                [this, &plugin]
                {
                    juce::AudioBuffer<float> buffer(2, 512);
                    juce::MidiBuffer midi;
                    juce::Random noise(3);
                    while (!stop.load())
                    {
                        fill(buffer, Signal::noise, noise, 0);
                        plugin.processBlock(buffer, midi);
                        SampleScan scan;
                        scan.add(buffer, 2);
                        if (!scan.clean() || scan.peak > 4000.0f)
                            ++problems;
                        std::this_thread::sleep_for(std::chrono::microseconds(500));
                    }
                })
        {
        }
        ~AudioRun() { finish(); }
        void finish()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
        std::atomic<bool> stop { false };
        std::atomic<int> problems { 0 };
        std::thread thread;
    } audio(*instance);

    // Without a display the host's window is never shown, so a resize of it never reaches the plug-in: only opening
    // and closing are checked here.
    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr) << "round " << round;
        // The plug-in's own window (the framework's generic editor has another size) at the scale of a first
        // opening.
        EXPECT_EQ(editor->getWidth(), 960) << "round " << round;
        EXPECT_EQ(editor->getHeight(), 600) << "round " << round;
        host::pumpMessages(700);
        EXPECT_FALSE(settingsFile.exists()) << "opening the editor wrote its settings file";

        instance->editorBeingDeleted(editor.get());
        editor.reset();
        host::pumpMessages(100);
    }

    audio.finish();
    EXPECT_EQ(audio.problems.load(), 0)
        << "blocks with NaN, infinity, denormals or runaway levels while the editor opened and closed";
    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Formats, HostConformance, ::testing::Values(Format::vst3, Format::lv2), formatTestName);
} // namespace
