#pragma once

#include "engine/EngineParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// The plug-in: the processor that the host creates. It owns the parameter state and everything that lives as
// long as one plug-in instance, answers the host's queries and runs the per-block audio path.
class KLPMProcessor : public juce::AudioProcessor
{
public:
    KLPMProcessor();
    ~KLPMProcessor() override;

    // Reads each raw parameter value once; allocates nothing and takes no lock (audio thread and editor).
    EngineParameters readEngineParameters() const noexcept;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Tilvane"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram.load(); }
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Members, in construction order.
    juce::String userPresetName;
    juce::AudioProcessorValueTreeState parameters;
    // The DSP chain joins here.
    std::atomic<int> currentProgram { 0 };
    // The undo history, the MIDI-learn manager and the A/B compare data join here, in that order.

private:
    std::array<std::atomic<float>*, 9> rawParameterValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KLPMProcessor)
};
