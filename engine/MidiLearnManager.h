#pragma once

#include "engine/ControllerOverflow.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

// One MIDI controller (its number on its channel) driving one parameter.
struct MidiMapping
{
    int controllerNumber = -1; // 0..127 when valid
    int channel = -1;          // 1..16 when valid
    juce::String parameterId;

    bool operator==(const MidiMapping& other) const
    {
        return controllerNumber == other.controllerNumber && channel == other.channel
               && parameterId == other.parameterId;
    }
};

// One controller value on its way from the audio thread to the message thread.
struct QueuedParameterChange
{
    juce::RangedAudioParameter* parameter = nullptr; // not owned; belongs to the processor
    float value = 0.0f;                              // normalised
};

// MIDI learn and the mapped controllers. The audio thread scans each block's controller messages in processMidi
// (capturing the controller being learned, or queueing the values of mapped controllers); a 60 Hz timer on the
// message thread applies the queued values and completes a capture. The mappings live in the parameter state tree
// as its "MIDI_MAPPINGS" child, so they travel with the host's project but never with a preset.
//
// Threads: processMidi runs on the audio thread and never allocates, locks or calls the host. Everything else runs
// on the message thread, except loadFromState, which a host state restore may call on a thread of its own; the
// mapping list and the "MIDI_MAPPINGS" child are changed only under getTreeLock(). A state save or restore that
// runs off the message thread holds getTreeLock() around its copy or replacement of the parameter state tree, so
// it never sees the child half written.
class MidiLearnManager : public juce::Timer
{
public:
    enum class LearnState : int
    {
        idle = 0,
        listening = 1,
        captured = 2,
        assigned = 3
    };

    static constexpr int numChannels = ControllerOverflow::numChannels;
    static constexpr int numControllers = ControllerOverflow::numControllers;
    // At most queueSize - 1 values wait between two ticks; of the values that find the queue full, the newest of
    // each controller is kept aside and applied after the queue's, so every controller ends at its last value.
    static constexpr int queueSize = 512;
    static constexpr int timerHz = 60;

    explicit MidiLearnManager(juce::AudioProcessorValueTreeState& parameterState);
    ~MidiLearnManager() override;

    // Called after every change of the learn state, on the message thread. Set and cleared by the editor.
    std::function<void()> onStateChange;

    // Audio thread: scans the block's controller messages. The buffer is not changed.
    void processMidi(const juce::MidiBuffer& midiMessages) noexcept;
    // Audio thread: the same for one message that arrived outside the block's buffer.
    void processMessage(const juce::uint8* data, int numBytes) noexcept;

    // The timer's tick: applies the queued values, then the newest of each controller that found the queue full
    // (host notified, no gesture), and completes a capture.
    void timerCallback() override;

    void startLearning();
    void cancelLearning();
    // Maps the captured controller to the parameter; does nothing unless a controller was captured.
    void assignLearnedController(const juce::String& parameterId);

    // The first mapping of the parameter, in list order; false when it has none.
    bool findMapping(const juce::String& parameterId, int& controllerNumber, int& channel) const;
    void removeMapping(const juce::String& parameterId);
    void clearMappings();

    // Read and write the "MIDI_MAPPINGS" child of the parameter state tree.
    void loadFromState();
    void saveToState();

    // The editor-side learn state.
    LearnState getLearnState() const noexcept { return static_cast<LearnState>(editorState.load()); }
    int getLearnedControllerNumber() const noexcept { return learnedControllerNumber; }
    int getLearnedChannel() const noexcept { return learnedChannel; }

    // A copy of the mapping list, in the order in which the mappings were made or loaded.
    std::vector<MidiMapping> getMappings() const;

    // Guards the mapping list and the "MIDI_MAPPINGS" child of the state tree (see above).
    juce::CriticalSection& getTreeLock() noexcept { return treeLock; }

    static inline const juce::Identifier mappingsType { "MIDI_MAPPINGS" };
    static inline const juce::Identifier mapType { "MAP" };
    static inline const juce::Identifier ccProperty { "cc" };
    static inline const juce::Identifier channelProperty { "ch" };
    static inline const juce::Identifier parameterProperty { "param" };

private:
    void handleMessage(LearnState state, const juce::uint8* data, int numBytes) noexcept;
    void rebuildLookup();
    void setState(LearnState newState) noexcept;
    void notifyStateChange();

    juce::AudioProcessorValueTreeState& parameterState;
    std::vector<MidiMapping> mappings;

    // [channel - 1][controller number] -> parameter, or null.
    std::array<std::atomic<juce::RangedAudioParameter*>, numChannels * numControllers> lookup;

    juce::AbstractFifo queue { queueSize };
    std::array<QueuedParameterChange, queueSize> queueSlots {};
    ControllerOverflow overflow; // indexed like lookup

    std::atomic<bool> captureFlag { false };
    std::atomic<int> capturedControllerNumber { -1 };
    std::atomic<int> capturedChannel { -1 };

    std::atomic<int> audioState { static_cast<int>(LearnState::idle) };
    std::atomic<int> editorState { static_cast<int>(LearnState::idle) };

    int learnedControllerNumber = -1;
    int learnedChannel = -1;

    mutable juce::CriticalSection treeLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MidiLearnManager)
};
