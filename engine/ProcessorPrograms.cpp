// The processor's factory programs, the initial preset, preset XML and the preset key.

#include "engine/FactoryPresets.h"
#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "engine/StateTreeIds.h"

#include <cmath>
#include <map>

namespace
{

const juce::String userKeyPrefix { "user:" };
const juce::String programKeyPrefix { "program:" };

bool isFactoryProgram(int index) noexcept
{
    return index >= 0 && index < numFactoryPresets;
}
} // namespace

juce::String KLPMProcessor::presetKey() const
{
    if (userPresetName.isNotEmpty())
        return userKeyPrefix + userPresetName;
    return programKeyPrefix + juce::String(currentProgram.load());
}

void KLPMProcessor::restorePresetKey(const juce::String& key)
{
    if (key.startsWith(userKeyPrefix))
    {
        userPresetName = key.substring(userKeyPrefix.length());
    }
    else if (key.startsWith(programKeyPrefix))
    {
        userPresetName.clear();
        const int program = key.substring(programKeyPrefix.length()).getIntValue();
        currentProgram = isFactoryProgram(program) ? program : 0;
    }
}

void KLPMProcessor::setCurrentProgram(int index)
{
    if (!isFactoryProgram(index))
        return;

    // The VST3 wrapper calls this from the program parameter of its controller, on whatever thread the host uses.
    // A host that opens a project sets the program it remembers just before it restores the saved state. Applied
    // there at once, the row's values would reach the host (at once on the message thread, after the next block
    // elsewhere) and come back from it over the restored ones. So the choice waits for the message thread's next
    // hand-over, and a restore in between drops it (the restored state names its own program).
    if (wrapperType == wrapperType_VST3)
    {
        const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        pendingHostProgram.store(index | (onMessageThread ? hostProgramOnMessageThread : 0), std::memory_order_release);
        return;
    }

    selectProgram(index);
}

void KLPMProcessor::selectProgram(int index)
{
    if (!isFactoryProgram(index))
        return;

    selectFactoryRow(index, juce::MessageManager::existsAndIsCurrentThread());
}

void KLPMProcessor::resetToInitPreset()
{
    // The editor resets on the message thread; from any other thread the undo stacks are out of reach.
    selectFactoryRow(0, juce::MessageManager::existsAndIsCurrentThread());
}

void KLPMProcessor::selectFactoryRow(int index, bool onMessageThread)
{
    const ScopedStateChange change(*this);
    if (onMessageThread)
        undoHistory.push();

    const klpm::UndoHistory::ScopedSuppress suppress(undoHistory);
    currentProgram = index;

    if (onMessageThread)
    {
        completeHandOver();
        userPresetName.clear();
    }
    else
    {
        // The user preset name belongs to the message thread: it is cleared there.
        presetNameClearPending.store(true, std::memory_order_release);
    }

    getFactoryPresets()[static_cast<size_t>(index)].applyTo(parameters);
}

bool KLPMProcessor::applyPresetXml(const juce::XmlElement& xml, const juce::String& presetName)
{
    if (!xml.getTagName().equalsIgnoreCase(StateTreeIds::stateType.toString()))
        return false;

    const auto tree = juce::ValueTree::fromXml(xml);

    completeHandOver();
    const ScopedStateChange change(*this);
    undoHistory.push();
    {
        const klpm::UndoHistory::ScopedSuppress suppress(undoHistory);

        for (auto* base : getParameters())
        {
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(base);
            if (parameter == nullptr || parameter->getParameterID() == ParameterIds::bypass)
                continue;

            float target = parameter->getDefaultValue();
            for (const auto& child : tree)
            {
                if (child.getProperty(StateTreeIds::id).toString() != parameter->getParameterID())
                    continue;

                if (child.hasProperty(StateTreeIds::value))
                {
                    const double value = child.getProperty(StateTreeIds::value);
                    if (!std::isnan(value)) // a NaN would reach the audio path; the default stands instead
                        target = parameter->convertTo0to1(static_cast<float>(juce::jlimit(-1.0e30, 1.0e30, value)));
                }
                break;
            }

            if (std::abs(parameter->getValue() - target) > presetChangeThreshold)
                setParameterWithGesture(*parameter, target);
        }
    }

    const int program = tree.getProperty(StateTreeIds::program, 0);
    currentProgram = isFactoryProgram(program) ? program : 0;
    userPresetName = presetName;
    return true;
}

std::unique_ptr<juce::XmlElement> KLPMProcessor::createPresetXml()
{
    const juce::ScopedLock whole(stateChangeLock);
    juce::ValueTree tree;
    {
        const juce::ScopedLock lock(midiLearn.getTreeLock());
        tree = parameters.copyState();
    }

    // A preset is the parameter values and the program, nothing else: no mappings, and none of the children or
    // attributes that a restored state may have brought from another version or host (those stay in the state).
    // Each parameter is written where the child that the parameter state reads it from stands in the tree (the
    // last one with its ID), with its current value in the text the parameter state gives a value it sets. The
    // tree's own text is not copied: after a restore it is the text the state came with, which the parameter
    // state keeps for as long as it reads as the current number ("0.5 wet", or a word for 0).
    std::map<juce::String, int> valueChild;
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            valueChild[ranged->getParameterID()] = -1;
    for (int i = 0; i < tree.getNumChildren(); ++i)
        if (const auto found = valueChild.find(tree.getChild(i).getProperty(StateTreeIds::id).toString());
            found != valueChild.end())
            found->second = i;

    auto xml = std::make_unique<juce::XmlElement>(tree.getType());
    xml->setAttribute(StateTreeIds::program, currentProgram.load());
    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        const auto child = tree.getChild(i);
        const auto id = child.getProperty(StateTreeIds::id).toString();
        if (const auto found = valueChild.find(id); found == valueChild.end() || found->second != i)
            continue;
        auto* param = xml->createNewChildElement("PARAM");
        param->setAttribute(StateTreeIds::id, id);
        param->setAttribute(StateTreeIds::value, juce::var(parameters.getRawParameterValue(id)->load()).toString());
    }
    return xml;
}
