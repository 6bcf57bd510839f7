// A/B compare: the live slot is the parameter state; the other slot is stored as a snapshot with its own undo
// history. compareLock guards the stored snapshot and every change of the active slot; it is held only while
// snapshots are copied, never while parameters are set. A switch or a copy holds stateChangeLock from start to
// end (through ScopedStateChange), so a host's restore lands wholly before or after it, and a host's save made
// meanwhile writes the state from before it.

#include "engine/KLPMProcessor.h"
#include "engine/StateTreeIds.h"

#include <cmath>

namespace
{
juce::String parameterIdOf(const juce::AudioProcessorParameter& parameter)
{
    if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(&parameter))
        return withId->paramID;
    return {};
}
} // namespace

void KLPMProcessor::switchCompareSlot(int slot)
{
    if (slot != 0 && slot != 1)
        return;

    completeHandOver();
    const ScopedStateChange change(*this); // a restore lands before or after, never in between
    if (slot == activeCompareSlot.load())
        return;

    const auto live = undoHistory.capture();
    klpm::UndoSnapshot target;
    {
        const juce::ScopedLock lock(compareLock);
        if (slot == activeCompareSlot.load()) // a state restore got there first
            return;

        target = otherSlot.values.empty() ? live : otherSlot;
        otherSlot = live;
        activeCompareSlot = slot;
    }

    undoHistory.swapWith(inactiveSlotHistory);

    const klpm::UndoHistory::ScopedSuppress suppress(undoHistory);
    undoHistory.restore(target);
}

void KLPMProcessor::copyAToB()
{
    completeHandOver();
    const ScopedStateChange change(*this);
    const auto live = undoHistory.capture();

    bool bIsActive = false;
    klpm::UndoSnapshot stored;
    {
        const juce::ScopedLock lock(compareLock);
        bIsActive = activeCompareSlot.load() != 0;
        stored = otherSlot;
        if (!bIsActive)
            otherSlot = live;
    }

    if (bIsActive)
    {
        // The live B becomes a copy of the stored A, as one undo step.
        if (stored.values.empty() || stored == live)
            return;

        undoHistory.push();
        const klpm::UndoHistory::ScopedSuppress suppress(undoHistory);
        undoHistory.restore(stored);
        return;
    }

    // A is active: the stored B becomes a copy of A; B's previous state stays one undo away.
    auto& record = inactiveSlotHistory;
    if (!stored.values.empty() && stored != live)
    {
        record.undoStack.push_back(std::move(stored));
        if (static_cast<int>(record.undoStack.size()) > undoHistory.maxSnapshots)
            record.undoStack.erase(record.undoStack.begin());
    }
    record.redoStack.clear();
    record.current = live;
}

juce::ValueTree KLPMProcessor::createCompareTree() const
{
    const juce::ScopedLock lock(compareLock);

    juce::ValueTree compare(StateTreeIds::compare);
    compare.setProperty(StateTreeIds::active, activeCompareSlot.load() == 0 ? "A" : "B", nullptr);

    if (!otherSlot.values.empty())
    {
        juce::ValueTree other(StateTreeIds::other);
        other.setProperty(StateTreeIds::preset, otherSlot.key, nullptr);

        const auto& list = getParameters();
        const int count = juce::jmin(list.size(), static_cast<int>(otherSlot.values.size()));
        for (int i = 0; i < count; ++i)
        {
            const auto id = parameterIdOf(*list[i]);
            if (id.isEmpty())
                continue;

            juce::ValueTree stored(StateTreeIds::storedValue);
            stored.setProperty(StateTreeIds::id, id, nullptr);
            stored.setProperty(StateTreeIds::storedValueProperty, static_cast<double>(otherSlot.values[static_cast<size_t>(i)]),
                               nullptr);
            other.appendChild(stored, nullptr);
        }
        compare.appendChild(other, nullptr);
    }

    return compare;
}

void KLPMProcessor::restoreCompareTree(const juce::ValueTree& tree)
{
    klpm::UndoSnapshot stored;
    const auto other = tree.isValid() ? tree.getChildWithName(StateTreeIds::other) : juce::ValueTree();

    if (other.isValid())
    {
        stored.key = other.getProperty(StateTreeIds::preset).toString();

        for (auto* parameter : getParameters())
        {
            float value = parameter->getDefaultValue();
            const auto id = parameterIdOf(*parameter);

            if (id.isNotEmpty())
            {
                for (const auto& child : other)
                {
                    if (child.getProperty(StateTreeIds::id).toString() != id)
                        continue;

                    if (child.hasProperty(StateTreeIds::storedValueProperty))
                    {
                        const double v = child.getProperty(StateTreeIds::storedValueProperty);
                        if (!std::isnan(v)) // a NaN would reach the audio path on the next switch
                            value = static_cast<float>(juce::jlimit(0.0, 1.0, v));
                    }
                    break;
                }
            }

            stored.values.push_back(value);
        }
    }

    const bool bIsActive = tree.getProperty(StateTreeIds::active).toString() == "B";

    const juce::ScopedLock lock(compareLock);
    otherSlot = std::move(stored);
    activeCompareSlot = bIsActive ? 1 : 0;
}
