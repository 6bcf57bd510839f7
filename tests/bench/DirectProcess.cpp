/*
 * Fetches the audio processor interface of a hosted VST3 instance and calls it with one process
 * structure that is filled in advance. The constructor sets everything that stays the same from
 * block to block, and process() changes only the channel pointers, the sample count and the time
 * position. A failed lookup leaves the interface null, so isValid() has to be true before
 * process() is called.
 */
#include "DirectProcess.h"

// Must be defined before the include below, which reads it.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

namespace bench
{
namespace
{
using namespace Steinberg;

// Interfaces the process data points to. They live on the host's side, are never counted or released by the
// plug-in beyond the call, and hold nothing: no parameter changes and no events arrive while it is timed.
template <typename Interface>
class HostSide : public Interface
{
public:
    tresult PLUGIN_API queryInterface(const TUID, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    // The constant count fits objects that are members of Impl: a release by the plug-in must not
    // delete them.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class NoParameterChanges final : public HostSide<Vst::IParameterChanges>
{
public:
    int32 PLUGIN_API getParameterCount() override { return 0; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32) override { return nullptr; }
    // A null queue means that a value the plug-in wants to report is dropped; the index is still
    // set, so the caller never reads an uninitialised one.
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32& index) override
    {
        index = 0;
        return nullptr;
    }
};

class NoEvents final : public HostSide<Vst::IEventList>
{
public:
    int32 PLUGIN_API getEventCount() override { return 0; }
    tresult PLUGIN_API getEvent(int32, Vst::Event&) override { return kResultFalse; }
    tresult PLUGIN_API addEvent(Vst::Event&) override { return kResultFalse; }
};
} // namespace

// data holds pointers to its sibling members, so an Impl must stay at one address once the
// constructor has filled it.
struct DirectProcess::Impl
{
    Vst::IAudioProcessor* processor = nullptr;
    NoParameterChanges inputChanges, outputChanges;
    NoEvents inputEvents, outputEvents;
    Vst::ProcessContext context {};
    Vst::AudioBusBuffers inputBus {}, outputBus {};
    float* channels[2] {};
    Vst::ProcessData data {};
    Vst::TSamples position = 0;
};

DirectProcess::DirectProcess(juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
    : impl(std::make_unique<Impl>())
{
    // For an instance of another format this visit does not happen and component stays null.
    struct FindComponent final : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
        Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions(visitor);
    auto* component = visitor.component;
    void* found = nullptr;
    // A successful query adds a reference, which the destructor gives back.
    if (component == nullptr || component->queryInterface(Vst::IAudioProcessor::iid, &found) != kResultOk)
        return;
    impl->processor = static_cast<Vst::IAudioProcessor*>(found);

    impl->context.sampleRate = sampleRate;
    impl->context.tempo = 120.0;
    impl->context.timeSigNumerator = 4;
    impl->context.timeSigDenominator = 4;
    // Only tempo and time signature are flagged valid; without the playing flag the transport
    // counts as stopped, although the position advances.
    impl->context.state = Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid;

    impl->inputBus.numChannels = 2;
    impl->inputBus.channelBuffers32 = impl->channels;
    impl->outputBus.numChannels = 2;
    impl->outputBus.channelBuffers32 = impl->channels; // in place, as the framework's hosting passes them

    auto& data = impl->data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = blockSize;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &impl->inputBus;
    data.outputs = &impl->outputBus;
    data.inputParameterChanges = &impl->inputChanges;
    data.outputParameterChanges = &impl->outputChanges;
    data.inputEvents = &impl->inputEvents;
    data.outputEvents = &impl->outputEvents;
    data.processContext = &impl->context;
}

// The release calls into the plug-in, so this object must go before the hosted instance does.
DirectProcess::~DirectProcess()
{
    if (impl->processor != nullptr)
        impl->processor->release();
}

bool DirectProcess::isValid() const noexcept
{
    return impl->processor != nullptr;
}

void DirectProcess::process(juce::AudioBuffer<float>& buffer) noexcept
{
    impl->channels[0] = buffer.getWritePointer(0);
    impl->channels[1] = buffer.getWritePointer(1);
    impl->data.numSamples = buffer.getNumSamples();
    // The position of the block's first sample: with blocks of 64 the calls see 0, 64, 128.
    impl->context.projectTimeSamples = impl->position;
    impl->processor->process(impl->data);
    impl->position += buffer.getNumSamples();
}
} // namespace bench
