/*
 * Keeps undo and redo as stacks of whole parameter snapshots. The start of a gesture pushes the
 * state before the change; undo and redo then move the live state onto the opposite stack and
 * restore a stored one. The current snapshot remembers the state last pushed or restored, and redo
 * is valid only while the live state still equals it.
 */
#include "engine/UndoHistory.h"

namespace klpm
{
bool UndoSnapshot::operator==(const UndoSnapshot& other) const noexcept
{
    if (values.size() != other.values.size() || key != other.key)
        return false;

    for (size_t i = 0; i < values.size(); ++i)
        if (!(values[i] == other.values[i])) // a NaN on either side never matches
            return false;

    return true;
}

void CompareSlotRecord::clear()
{
    undoStack.clear();
    redoStack.clear();
    current = {};
}

UndoHistory::UndoHistory(const juce::Array<juce::AudioProcessorParameter*>& parametersToWatch)
{
    for (auto* parameter : parametersToWatch)
        if (parameter != nullptr)
            addParameter(*parameter);
}

UndoHistory::~UndoHistory()
{
    // The parameters are not owned and must outlive this object, since they are dereferenced here.
    for (auto* parameter : parameters)
        parameter->removeListener(this);
}

void UndoHistory::addParameter(juce::AudioProcessorParameter& parameter)
{
    parameters.push_back(&parameter);
    parameter.addListener(this);
}

UndoSnapshot UndoHistory::capture() const
{
    UndoSnapshot snapshot;
    snapshot.values.reserve(parameters.size());
    for (auto* parameter : parameters)
        snapshot.values.push_back(parameter->getValue());
    if (getKey)
        snapshot.key = getKey();
    return snapshot;
}

void UndoHistory::push()
{
    catchUp();
    dropStaleRedo();

    auto snapshot = capture();
    // A repeated state adds no entry, so a gesture that changed nothing costs no undo step.
    if (undoStack.empty() || undoStack.back() != snapshot)
    {
        undoStack.push_back(snapshot);
        if (static_cast<int>(undoStack.size()) > maxSnapshots)
            undoStack.erase(undoStack.begin());
    }
    current = std::move(snapshot);
}

void UndoHistory::restore(const UndoSnapshot& snapshot)
{
    // Keeps gestures made below from being recorded as new steps. Putting back the previous value,
    // not false, lets a nested restore leave the outer one's flag set.
    struct RestoringFlag
    {
        explicit RestoringFlag(std::atomic<bool>& f) : flag(f), previous(f.exchange(true)) {}
        ~RestoringFlag() { flag.store(previous); }
        std::atomic<bool>& flag;
        const bool previous;
    } restoringFlag(restoring);

    // A snapshot of another length restores only the shared leading part; the other parameters
    // keep their values.
    const size_t count = juce::jmin(parameters.size(), snapshot.values.size());
    for (size_t i = 0; i < count; ++i)
    {
        auto* parameter = parameters[i];
        const float target = snapshot.values[i];
        if (!(parameter->getValue() == target))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost(target);
            parameter->endChangeGesture();
        }
    }

    if (restoreKey)
        restoreKey(snapshot.key);
}

int UndoHistory::findUndoTarget()
{
    catchUp();
    const auto live = capture();
    // Skips entries equal to the live state, which would undo nothing. With A, B on the stack and
    // B live, this returns 0; with C live, it returns 1.
    for (int i = static_cast<int>(undoStack.size()) - 1; i >= 0; --i)
        if (undoStack[static_cast<size_t>(i)] != live)
            return i;
    return -1;
}

void UndoHistory::undo()
{
    catchUp();
    dropStaleRedo();

    auto live = capture();
    const int target = findUndoTarget();
    if (target < 0)
        return;

    redoStack.push_back(std::move(live));
    // Copied before the resize, which destroys the target entry along with the newer ones.
    auto snapshot = undoStack[static_cast<size_t>(target)];
    undoStack.resize(static_cast<size_t>(target)); // the newer entries equal the live state
    restore(snapshot);
    current = std::move(snapshot);
}

void UndoHistory::redo()
{
    catchUp();
    dropStaleRedo();

    if (redoStack.empty())
        return;

    undoStack.push_back(capture());
    auto snapshot = std::move(redoStack.back());
    redoStack.pop_back();
    restore(snapshot);
    current = std::move(snapshot);
}

void UndoHistory::dropStaleRedo()
{
    // A change made since the last push, undo or redo makes the redo entries outdated.
    if (!redoStack.empty() && capture() != current)
        redoStack.clear();
}

void UndoHistory::swapWith(CompareSlotRecord& record)
{
    // Must run before the swap, so that any pending reset empties the stacks of the slot they
    // belong to.
    catchUp();
    std::swap(undoStack, record.undoStack);
    std::swap(redoStack, record.redoStack);
    std::swap(current, record.current);
}

void UndoHistory::clear()
{
    undoStack.clear();
    redoStack.clear();
    current = {};
}

bool UndoHistory::canRedo()
{
    catchUp();
    return !redoStack.empty() && capture() == current;
}

void UndoHistory::parameterGestureChanged(int, bool gestureIsStarting)
{
    // Only a gesture's start is recorded, while the values are still the old ones. The thread
    // check comes before the push because the stacks have no lock.
    if (gestureIsStarting && !restoring.load() && suppressCount.load() == 0
        && juce::MessageManager::existsAndIsCurrentThread())
        push();
}
} // namespace klpm
