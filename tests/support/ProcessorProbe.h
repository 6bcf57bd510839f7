#pragma once

#include "engine/KLPMProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>

// What the host sees of a processor: per parameter index, the number of begun gestures and of value notifications.
class HostProbe : public juce::AudioProcessorListener
{
public:
    explicit HostProbe(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~HostProbe() override { processor.removeListener(this); }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override { ++gestures[index]; }

    int totalGestures() const { return sum(gestures); }
    int totalChanges() const { return sum(changes); }
    void reset()
    {
        changes.clear();
        gestures.clear();
    }

    std::map<int, int> changes, gestures;

private:
    static int sum(const std::map<int, int>& counts)
    {
        int total = 0;
        for (const auto& entry : counts)
            total += entry.second;
        return total;
    }

    juce::AudioProcessor& processor;
};

inline juce::RangedAudioParameter& parameterOf(KLPMProcessor& processor, const char* id)
{
    return *processor.parameters.getParameter(id);
}

inline int indexOf(KLPMProcessor& processor, const char* id)
{
    return parameterOf(processor, id).getParameterIndex();
}

inline float plainValue(KLPMProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue(id)->load();
}

// A host or MIDI change: notifies the host, makes no gesture.
inline void setPlain(KLPMProcessor& processor, const char* id, float plain)
{
    auto& parameter = parameterOf(processor, id);
    parameter.setValueNotifyingHost(parameter.convertTo0to1(plain));
}

// A user's edit in the editor: one gesture around the change.
inline void dragTo(KLPMProcessor& processor, const char* id, float plain)
{
    auto& parameter = parameterOf(processor, id);
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(parameter.convertTo0to1(plain));
    parameter.endChangeGesture();
}

inline std::vector<float> liveValues(KLPMProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back(parameter->getValue());
    return values;
}

// The processor's state blob, saved and restored as a host does.
inline juce::MemoryBlock save(KLPMProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    return blob;
}

inline void restore(KLPMProcessor& processor, const juce::MemoryBlock& blob)
{
    processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
}

// A processor made as the given wrapper makes it.
inline std::unique_ptr<KLPMProcessor> makeProcessorAs(juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(type);
    auto processor = std::make_unique<KLPMProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// Runs the message loop long enough for the processor's hand-over poll (30 times a second) to have run at least
// once, with room for a loaded machine.
inline void runHandOver()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
}
