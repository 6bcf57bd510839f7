// The state blob that the host keeps with its project: the parameter state tree with the current program and
// the A/B compare data added.
//
// The host may save and restore on a thread of its own. The parameter state's copy and replacement are guarded
// by the framework, the "MIDI_MAPPINGS" child and the mapping list by the MIDI-learn manager's tree lock, the
// compare data by compareLock, and the program is an atomic, so a restore applies all of these at once on the
// host's thread.
//
// A restore holds stateChangeLock throughout, as do the editor's preset loads and saves, program selections and
// A/B actions, so that none of these lands inside another. A restore that comes while one of those changes runs
// does not wait for it (the change calls the host, whose handler may wait for a lock the restoring host holds):
// it is left to the change, which applies it as it ends, and a save meanwhile writes the restored state.
//
// A save holds only saveLock, which those changes take just long enough to keep a copy of the state from before
// them, and never while they call the host: a host may save while it holds a lock of its own that its handler of
// the plug-in's gestures and values waits for. A save during such a change writes that copy, so it never holds a
// half-made change. A restore holds saveLock throughout, including while it sends the restored values to the
// host, as the framework's own replacement of the parameter state sends them under the lock that its copy of the
// state takes.
//
// The two undo histories and the user preset name belong to the message thread: a restore made elsewhere only
// marks the histories for emptying; the message thread empties them at its next poll of the mark, or earlier,
// whenever it next reaches for them (every use of the histories first calls completeHandOver). So the message
// thread never sees a history from before a restore that it has observed.

#include "engine/FactoryPresets.h"
#include "engine/KLPMProcessor.h"
#include "engine/StateTreeIds.h"

#include <chrono>
#include <cmath>
#include <thread>

juce::ValueTree KLPMProcessor::createStateTree()
{
    juce::ValueTree tree;
    {
        const juce::ScopedLock lock(midiLearn.getTreeLock());
        tree = parameters.copyState();
    }

    tree.setProperty(StateTreeIds::program, currentProgram.load(), nullptr);
    tree.appendChild(createCompareTree(), nullptr);
    return tree;
}

KLPMProcessor::ScopedStateChange::ScopedStateChange(KLPMProcessor& p) : processor(p), whole(p.stateChangeLock)
{
    if (processor.stateChangeDepth++ == 0)
    {
        auto before = processor.createStateTree();
        {
            const juce::ScopedLock lock(processor.saveLock);
            processor.stateBeforeChange = std::move(before);
        }
        const juce::ScopedLock pending(processor.restoreWaitLock);
        processor.changeRunning = true;
    }
}

KLPMProcessor::ScopedStateChange::~ScopedStateChange()
{
    if (--processor.stateChangeDepth == 0)
    {
        // The restores that came while the change ran, the last one last; the change has ended once none waits.
        // saveLock is taken first, as a save takes it, so that no save finds the restore taken from the wait
        // and not yet applied.
        for (;;)
        {
            const juce::ScopedLock lock(processor.saveLock);
            std::optional<RestoredState> restored;
            {
                const juce::ScopedLock pending(processor.restoreWaitLock);
                std::swap(restored, processor.waitingRestore);
                if (!restored.has_value())
                    processor.changeRunning = false;
            }
            processor.stateBeforeChange = {};
            if (!restored.has_value())
                break;
            processor.applyRestoredState(*restored);
        }
    }
}

void KLPMProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock(saveLock);
    juce::ValueTree tree;
    {
        // A restore that waits for the end of a change is what the host last gave: a save writes it.
        const juce::ScopedLock pending(restoreWaitLock);
        if (waitingRestore.has_value())
            tree = waitingRestore->stateToSave();
    }
    if (!tree.isValid())
        tree = stateBeforeChange.isValid() ? stateBeforeChange : createStateTree();
    if (auto xml = tree.createXml())
        copyXmlToBinary(*xml, destData);
}

juce::ValueTree KLPMProcessor::RestoredState::stateToSave() const
{
    auto copy = tree.createCopy();
    copy.setProperty(StateTreeIds::program, program, nullptr);
    if (compare.isValid())
        copy.appendChild(compare.createCopy(), nullptr);
    return copy;
}

void KLPMProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr)
        return;

    const auto& stateType = StateTreeIds::stateType;
    if (!xml->getTagName().equalsIgnoreCase(stateType.toString()))
        return;

    const auto loaded = juce::ValueTree::fromXml(*xml);
    if (!loaded.isValid())
        return;

    // The live tree keeps the parameter state's own type, whatever letter case the blob used.
    juce::ValueTree tree(stateType);
    tree.copyPropertiesFrom(loaded, nullptr);

    const int program = tree.getProperty(StateTreeIds::program, 0);
    tree.removeProperty(StateTreeIds::program, nullptr);

    // The first "COMPARE" child is the one read; none may stay in the live tree, or the next save would carry
    // a stale one ahead of its own. One pass over the children, so a blob with very many of them costs time in
    // proportion to its size.
    juce::ValueTree compare;
    for (const auto& child : loaded)
    {
        if (!child.hasType(StateTreeIds::compare))
            tree.appendChild(child.createCopy(), nullptr);
        else if (!compare.isValid())
            compare = child;
    }

    // A value that reads as NaN would reach the audio path; such a parameter takes its default instead.
    for (auto child : tree)
        if (child.hasProperty(StateTreeIds::value) && std::isnan(static_cast<double>(child.getProperty(StateTreeIds::value))))
            child.removeProperty(StateTreeIds::value, nullptr);

    // A change of the editor's calls the host while it holds stateChangeLock, and a host may restore under a
    // lock of its own that its handler of those calls waits for: a restore never waits for such a change. It
    // leaves itself to the change, which applies it as it ends, so it still lands wholly after the change.
    // Otherwise it waits only for what holds the lock without calling out (another restore, a preset save).
    for (;;)
    {
        {
            const juce::ScopedTryLock whole(stateChangeLock);
            if (whole.isLocked())
            {
                const juce::ScopedLock noSave(saveLock);
                applyRestoredState({ tree, program, compare });
                break;
            }
        }
        {
            const juce::ScopedLock pending(restoreWaitLock);
            if (changeRunning)
            {
                waitingRestore = RestoredState { tree, program, compare };
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    // Outside the locks: the hand-over may apply a program that a host chose after the restore dropped its
    // earlier choice, and that sends values to the host.
    if (juce::MessageManager::existsAndIsCurrentThread())
        completeHandOver();
}

void KLPMProcessor::applyRestoredState(const RestoredState& restored)
{
    const auto& [tree, program, compare] = restored;
    {
        // One step for the message thread's MIDI learn: the tree and the mappings read from it change together.
        const juce::ScopedLock lock(midiLearn.getTreeLock());
        parameters.replaceState(tree);
        midiLearn.loadFromState();
    }

    currentProgram = program >= 0 && program < numFactoryPresets ? program : 0;

    // A program that the host chose before the restore and that still waits for the message thread is dropped:
    // the restored state names its own program.
    pendingHostProgram.store(-1, std::memory_order_release);

    for (auto* base : getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(base);
        if (parameter == nullptr)
            continue;

        const auto* raw = parameters.getRawParameterValue(parameter->getParameterID());
        if (raw == nullptr)
            continue;

        const float target = parameter->convertTo0to1(raw->load());
        if (std::abs(parameter->getValue() - target) > 1.0e-6f)
            parameter->setValueNotifyingHost(target);
    }

    restoreCompareTree(compare);

    historiesClearPending.store(true, std::memory_order_release);
}

void KLPMProcessor::completeHandOver()
{
    if (!juce::MessageManager::existsAndIsCurrentThread())
        return;

    if (historiesClearPending.exchange(false, std::memory_order_acq_rel))
    {
        undoHistory.clear();
        inactiveSlotHistory.clear();
    }

    if (presetNameClearPending.exchange(false, std::memory_order_acq_rel))
        userPresetName.clear();

    // Last, so that a restore's emptying of the histories, which came before the choice, cannot take away its step.
    if (const int chosen = pendingHostProgram.exchange(-1, std::memory_order_acq_rel); chosen >= 0)
        selectFactoryRow(chosen & ~hostProgramOnMessageThread, (chosen & hostProgramOnMessageThread) != 0);
}
