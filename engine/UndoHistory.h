#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>

namespace klpm
{
// Every parameter's normalised value, in the processor's parameter-list order, and the key of the preset in use
// ("user:" and a user preset's name, or "program:" and a factory program index).
struct UndoSnapshot
{
    std::vector<float> values;
    juce::String key;

    // Exact comparison: a NaN equals nothing, itself included; keys compare case-sensitively.
    bool operator==(const UndoSnapshot& other) const noexcept;
    bool operator!=(const UndoSnapshot& other) const noexcept { return !(*this == other); }
};

// The undo state of the compare slot that is not active; exchanged with the live history on every A/B switch.
struct CompareSlotRecord
{
    std::vector<UndoSnapshot> undoStack; // oldest first
    std::vector<UndoSnapshot> redoStack; // oldest first
    UndoSnapshot current;

    void clear();
};

// Undo and redo of the user's parameter changes. A gesture begun on the message thread records the state as it
// was just before the change; programmatic changes record one step themselves and hold a ScopedSuppress while
// their own gestures run. Undo and redo move whole snapshots between the stacks and record no new step.
//
// Everything but parameterGestureChanged runs on the message thread.
class UndoHistory : public juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int defaultMaxSnapshots = 128;

    UndoHistory() = default;
    // Listens to every parameter of the list and snapshots them in that order.
    explicit UndoHistory(const juce::Array<juce::AudioProcessorParameter*>& parametersToWatch);
    ~UndoHistory() override;

    void addParameter(juce::AudioProcessorParameter& parameter);

    UndoSnapshot capture() const;
    void push();
    void restore(const UndoSnapshot& snapshot);
    void undo();
    void redo();
    int findUndoTarget();
    void dropStaleRedo();
    void swapWith(CompareSlotRecord& record);

    // Empties both stacks and the current snapshot.
    void clear();

    // The editor's key enablement.
    bool canUndo() { return findUndoTarget() >= 0; }
    bool canRedo();

    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;

    // Holds the history quiet while a programmatic change makes its own gestures. Guards nest.
    class ScopedSuppress
    {
    public:
        explicit ScopedSuppress(UndoHistory& h) noexcept : history(h) { ++history.suppressCount; }
        ~ScopedSuppress() { --history.suppressCount; }

    private:
        UndoHistory& history;
        JUCE_DECLARE_NON_COPYABLE(ScopedSuppress)
    };

    // Installed by the processor: reads and applies the preset key of the live state.
    std::function<juce::String()> getKey;
    std::function<void(const juce::String&)> restoreKey;
    // Installed by the processor: called before the stacks are read or changed, so that a state restore made on
    // another thread has emptied them first.
    std::function<void()> beforeAccess;

    std::vector<juce::AudioProcessorParameter*> parameters; // not owned
    std::atomic<bool> restoring { false };
    std::atomic<int> suppressCount { 0 };
    std::vector<UndoSnapshot> undoStack; // oldest first
    std::vector<UndoSnapshot> redoStack; // oldest first
    UndoSnapshot current;
    int maxSnapshots = defaultMaxSnapshots;

private:
    void catchUp()
    {
        if (beforeAccess)
            beforeAccess();
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UndoHistory)
};
} // namespace klpm
