#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

// Loads the built plug-in bundles from disk through the framework's plug-in hosting, as a host does.
namespace host
{
enum class Format
{
    vst3,
    lv2
};

const char* formatName(Format format);

// The build's artefacts folder (<build>/Tilvane_artefacts/<Config>); the environment variable
// TILVANE_ARTEFACTS_DIR overrides the folder compiled in.
juce::File artefactsDir();
juce::File vst3Bundle();
juce::File lv2Folder();
juce::String lv2Uri();

// The process's format manager (VST3 and LV2); lives from the test environment's set-up to its tear-down.
juce::AudioPluginFormatManager& formatManager();
void createFormatManager();
void destroyFormatManager();

// Scans the bundle of the given format; fails (with the reason in error) when the host does not find exactly one
// plug-in there.
bool findDescription(Format format, juce::PluginDescription& description, juce::String& error);

// Creates a new instance on the message thread.
std::unique_ptr<juce::AudioPluginInstance> createInstance(Format format, double sampleRate, int blockSize,
                                                          juce::String& error);

// Runs the message loop for the given time (the hosting code and the plug-in deliver some changes through it).
void pumpMessages(int milliseconds);

// Calls processBlock on buffer-sized blocks of silence until the condition holds or the time runs out, pumping
// the message loop in between. Hosts deliver some parameter changes only while audio runs.
bool processUntil(juce::AudioPluginInstance& instance, int blockSize, int timeoutMs,
                  const std::function<bool()>& condition);

// The parameter whose name the host reports as the given name, or nullptr.
juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& name);
} // namespace host
