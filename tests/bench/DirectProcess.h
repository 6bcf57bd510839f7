#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace bench
{
// Calls a hosted VST3 plug-in's own process function with process data of its own, as a host does, so that a
// block's time is the plug-in's alone: what a host's per-plug-in load meter shows. The framework's hosting does
// more around each call than hosts need to (it walks a change flag for every parameter the plug-in exposes, 2089
// for a plug-in with MIDI input, whose controllers the wrapper turns into parameters); that work is the host's.
// The instance must be a prepared VST3 instance of the framework's hosting; it keeps its state and is used here
// in place of its processBlock.
class DirectProcess
{
public:
    DirectProcess(juce::AudioPluginInstance& instance, double sampleRate, int blockSize);
    ~DirectProcess();

    bool isValid() const noexcept;

    // Processes the stereo buffer in place, in one call of the plug-in's process function.
    void process(juce::AudioBuffer<float>& buffer) noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace bench
