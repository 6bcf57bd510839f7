/*
 * Finds the built VST3 and LV2 bundles on disk and hosts them through JUCE for the tests. A scan
 * turns a format into one plug-in description, and createInstance hands that description to the
 * shared format manager to get an instance. The manager is process-wide state, so
 * createFormatManager must run before the first scan and destroyFormatManager after the last use.
 * A failed scan or creation returns false or null with the reason in the error string. The
 * remaining helpers drive an instance, alternating audio blocks with message-loop time.
 */
#include "HostedPlugin.h"

#include <cstdlib>

namespace host
{
namespace
{
std::unique_ptr<juce::AudioPluginFormatManager> manager;

juce::AudioPluginFormat* findFormat(Format format)
{
    // Compared exactly, case included, so these strings must equal the names that the JUCE format
    // classes report.
    const juce::String wanted = format == Format::vst3 ? "VST3" : "LV2";
    for (auto* candidate : formatManager().getFormats())
        if (candidate->getName() == wanted)
            return candidate;
    return nullptr;
}
} // namespace

const char* formatName(Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

juce::File artefactsDir()
{
    // A variable that is set but empty counts as unset, so the compiled-in folder still applies.
    if (const char* fromEnvironment = std::getenv("TILVANE_ARTEFACTS_DIR"); fromEnvironment != nullptr
                                                                            && *fromEnvironment != '\0')
        return juce::File(juce::String::fromUTF8(fromEnvironment));
    return juce::File(TILVANE_ARTEFACTS_DIR);
}

juce::File vst3Bundle()
{
    return artefactsDir().getChildFile("VST3").getChildFile("Tilvane.vst3");
}

juce::File lv2Folder()
{
    return artefactsDir().getChildFile("LV2");
}

juce::String lv2Uri()
{
    return TILVANE_LV2_URI;
}

juce::AudioPluginFormatManager& formatManager()
{
    jassert(manager != nullptr);
    return *manager;
}

void createFormatManager()
{
    manager = std::make_unique<juce::AudioPluginFormatManager>();
    // The manager takes ownership of these raw pointers and deletes the formats with itself.
    manager->addFormat(new juce::VST3PluginFormat());
    manager->addFormat(new juce::LV2PluginFormat());
}

void destroyFormatManager()
{
    manager.reset();
}

bool findDescription(Format format, juce::PluginDescription& description, juce::String& error)
{
    auto* pluginFormat = findFormat(format);
    if (pluginFormat == nullptr)
    {
        error = juce::String("the host has no ") + formatName(format) + " format";
        return false;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    if (format == Format::vst3)
    {
        // A VST3 bundle is a directory, so a plain file of that name is refused too. Checking
        // first names the missing path instead of reporting zero plug-ins.
        if (!vst3Bundle().isDirectory())
        {
            error = "no VST3 bundle at " + vst3Bundle().getFullPathName();
            return false;
        }
        pluginFormat->findAllTypesForFile(found, vst3Bundle().getFullPathName());
    }
    else
    {
        // The LV2 format ignores LV2_PATH: it is given the folder that holds the bundle.
        const auto identifiers = pluginFormat->searchPathsForPlugins(juce::FileSearchPath(lv2Folder().getFullPathName()),
                                                                      true, false);
        if (!identifiers.contains(lv2Uri()))
        {
            error = "the LV2 host does not find " + lv2Uri() + " in " + lv2Folder().getFullPathName()
                    + " (it finds: " + identifiers.joinIntoString(", ") + ")";
            return false;
        }
        pluginFormat->findAllTypesForFile(found, lv2Uri());
    }

    // Zero and two plug-ins both fail here, so getFirst() below has an element to return.
    if (found.size() != 1)
    {
        error = juce::String("the host finds ") + juce::String(found.size()) + " plug-ins in the " + formatName(format)
                + " bundle instead of one";
        return false;
    }

    // Copied out, because the array deletes its descriptions on return.
    description = *found.getFirst();
    return true;
}

std::unique_ptr<juce::AudioPluginInstance> createInstance(Format format, double sampleRate, int blockSize,
                                                          juce::String& error)
{
    juce::PluginDescription description;
    if (!findDescription(format, description, error))
        return {};

    auto instance = formatManager().createPluginInstance(description, sampleRate, blockSize, error);
    if (instance == nullptr && error.isEmpty())
        error = "the host could not create an instance";
    return instance;
}

void pumpMessages(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

bool processUntil(juce::AudioPluginInstance& instance, int blockSize, int timeoutMs,
                  const std::function<bool()>& condition)
{
    // processBlock works in place, so the buffer needs the larger channel count: 1 in and 2 out
    // gives 2.
    const int channels = juce::jmax(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(juce::jmax(1, channels), blockSize);
    juce::MidiBuffer midi;
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);

    for (;;)
    {
        // The buffer still holds the previous block's output, which would otherwise be fed back as
        // input.
        buffer.clear();
        midi.clear();
        instance.processBlock(buffer, midi);
        pumpMessages(2);
        // Tested before the deadline, so at least one block runs even with a timeout of 0.
        if (condition())
            return true;
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
    }
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName(256) == name)
            return parameter;
    return nullptr;
}
} // namespace host
