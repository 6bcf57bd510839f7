/*
 * Carries the parameter values from the state tree to the reverb engine for each block, and
 * answers the host's questions about buses, tail length and program names. The constructor looks
 * up each parameter's atomic value and range once; readRaw and readEngineParameters turn them into
 * one plain struct, which prepareToPlay and processBlock hand to the engine. The engine has to be
 * prepared before a block is processed. The state blob reader at the end touches no instance data.
 */
#include "engine/KLPMProcessor.h"

#include "editor/ZephelEditor.h"
#include "engine/FactoryPresets.h"
#include "engine/Parameters.h"
#include "engine/RoomTable.h"
#include "engine/SafeXml.h"
#include "engine/StateTreeIds.h"

#include <cmath>

int roomIndexFromValue(float value)
{
    if (!(value > 0.0f)) // also catches NaN
        return 0;
    // The cap at 1.0e6f comes before the cast, because converting infinity or a huge float to int
    // is undefined. In the default rounding mode ties go to the even index: 2.5 gives 2, 3.5 gives
    // 4.
    return juce::jlimit(0, numRooms - 1, static_cast<int>(std::nearbyint(juce::jmin(value, 1.0e6f))));
}

namespace
{
// Positions in rawParameterValues and rawBounds, which the constructor fills in the order of
// ParameterIds::all; the two orders must stay the same.
enum RawIndex
{
    rawRoom,
    rawTile,
    rawDoor,
    rawMix,
    rawDuck,
    rawInput,
    rawOutput,
    rawBypass,
    rawSpace
};
} // namespace

KLPMProcessor::KLPMProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, StateTreeIds::stateType, createParameterLayout())
{
    for (size_t i = 0; i < ParameterIds::all.size(); ++i)
    {
        rawParameterValues[i] = parameters.getRawParameterValue(ParameterIds::all[i]);
        const auto* parameter = parameters.getParameter(ParameterIds::all[i]);
        const auto& range = parameter->getNormalisableRange();
        // The default is stored normalised, so it is converted to the same units as the two range
        // ends.
        rawBounds[i] = { range.start, range.end, parameter->convertFrom0to1(parameter->getDefaultValue()) };
    }

    bypassParameter = parameters.getParameter(ParameterIds::bypass);

    setLatencySamples(0);

    undoHistory.getKey = [this] { return presetKey(); };
    undoHistory.restoreKey = [this](const juce::String& key) { restorePresetKey(key); };
    undoHistory.beforeAccess = [this] { completeHandOver(); };

    if (wrapperType == wrapperType_Standalone)
    {
        jackMidiInput = std::make_unique<JackMidiInput>();
        // Can hold up construction for up to openWaitMilliseconds. The result is not needed: the
        // watcher thread keeps looking for a server.
        jackMidiInput->open();
    }
}

// Members go in reverse order of declaration, so handOver stops its timer before the state that
// its callback uses is destroyed.
KLPMProcessor::~KLPMProcessor() = default;

float KLPMProcessor::readRaw(size_t index) const noexcept
{
    const auto& bounds = rawBounds[index];
    return definedParameterValue(rawParameterValues[index]->load(), bounds.low, bounds.high, bounds.defaultValue);
}

EngineParameters KLPMProcessor::readEngineParameters() const noexcept
{
    EngineParameters p;
    p.room = readRaw(rawRoom);
    p.tile = readRaw(rawTile);
    p.door = readRaw(rawDoor);
    p.mix = readRaw(rawMix);
    p.duck = readRaw(rawDuck) > 0.5f;
    p.inputDb = readRaw(rawInput);
    p.outputDb = readRaw(rawOutput);
    p.bypass = readRaw(rawBypass) > 0.5f;
    p.space = roomIndexFromValue(readRaw(rawSpace));
    return p;
}

void KLPMProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    const auto snapshot = readEngineParameters();
    engine.roomConvolver.nonRealtime.store(isNonRealtime(), std::memory_order_relaxed);
    engine.prepare(sampleRate, samplesPerBlock, juce::jmax(getTotalNumOutputChannels(), 1), snapshot);
    // Read after prepare, replacing the zero reported by the constructor.
    setLatencySamples(engine.roomConvolver.getLatency());
}

void KLPMProcessor::releaseResources()
{
    engine.reset();
}

void KLPMProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // A host that sends blocks before the first prepareToPlay gets its audio back unchanged, and nothing else moves.
    if (!engine.isPrepared())
        return;

    juce::ScopedNoDenormals noDenormals;
    // Both MIDI sources are handled before the parameters are read below, so a value that they
    // change during these calls already counts for this block.
    midiLearn.processMidi(midiMessages);
    if (jackMidiInput != nullptr)
        jackMidiInput->drain([this](const juce::uint8* data, int numBytes) noexcept {
            midiLearn.processMessage(data, numBytes);
        });

    const int numSamples = buffer.getNumSamples();
    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear(channel, 0, numSamples);

    engine.roomConvolver.nonRealtime.store(isNonRealtime(), std::memory_order_relaxed);
    engine.process(buffer, readEngineParameters());
}

bool KLPMProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    // A layout without an input bus gives the empty set, which never equals the mono or stereo
    // output, so it is refused, as is mono into stereo.
    const auto in = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.getMainInputChannelSet();
    return in == out;
}

juce::AudioProcessorEditor* KLPMProcessor::createEditor()
{
    return new ZephelEditor(*this);
}

double KLPMProcessor::getTailLengthSeconds() const
{
    const float stretch = roomStretch(readRaw(rawRoom));
    const float decay = getRoomInfo(roomIndexFromValue(readRaw(rawSpace))).rt60Seconds;
    // Half as long again as the stretched decay, plus 20 ms: a 2 s decay at stretch 1 reports 3.02
    // s.
    return static_cast<double>(decay) * static_cast<double>(stretch) * 1.5 + 0.02;
}

juce::AudioProcessorParameter* KLPMProcessor::getBypassParameter() const
{
    return bypassParameter;
}

int KLPMProcessor::getNumPrograms()
{
    return numFactoryPresets;
}

const juce::String KLPMProcessor::getProgramName(int index)
{
    if (index < 0 || index >= numFactoryPresets)
        return {};
    return getFactoryPresets()[static_cast<size_t>(index)].name;
}

std::unique_ptr<juce::XmlElement> KLPMProcessor::getXmlFromBinary(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!", the framework's XML blob
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != magic)
        return {};

    // A stored length of 2^31 or more turns negative here and is refused with zero.
    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (length <= 0)
        return {};

    const auto* text = static_cast<const char*>(data) + 8;
    // The stored length is never trusted beyond the blob: 100 bytes claiming 500 of text yield 92,
    // and bytes past a shorter length are ignored.
    const int textBytes = juce::jmin(sizeInBytes - 8, length);
    if (!isStrictUtf8(text, static_cast<size_t>(textBytes)))
        return {};

    // A blob cut off anywhere, even inside the root's start tag, can still parse; only a whole document counts.
    const auto document = juce::String::fromUTF8(text, textBytes);
    auto xml = parseExternalXml(document);
    if (xml == nullptr || !endsWithRootClosing(document, *xml))
        return {};
    return xml;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KLPMProcessor();
}
