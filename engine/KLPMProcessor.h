#pragma once

#include "engine/EngineParameters.h"
#include "engine/JackMidiInput.h"
#include "engine/MidiLearnManager.h"
#include "engine/ReverbEngine.h"
#include "engine/UndoHistory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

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

    // Reads the XML of a state blob like the framework's reader of the same name, which it hides in this class,
    // but refuses text that the framework's parser cannot take safely: text that is not well-formed UTF-8 (the
    // framework hands it on unchecked; a multi-byte sequence cut off at the end makes the parser read past the end
    // of its buffer, and overlong forms come back changed from a save), and the constructs that parseExternalXml
    // refuses (see engine/SafeXml.h), and text that stops before the root element's closing.
    static std::unique_ptr<juce::XmlElement> getXmlFromBinary(const void* data, int sizeInBytes);

    // Preset identity: the key that undo snapshots and the compare slots carry ("user:" name or "program:" index).
    juce::String presetKey() const;
    void restorePresetKey(const juce::String& key);

    // Programs and presets (message thread, except that a host may select a program on a thread of its own).
    // The editor's program choice, applied at once; setCurrentProgram is the host's.
    void selectProgram(int index);
    void resetToInitPreset();
    bool applyPresetXml(const juce::XmlElement& xml, const juce::String& presetName);
    std::unique_ptr<juce::XmlElement> createPresetXml();

    // A/B compare: slot 0 is A, 1 is B.
    void switchCompareSlot(int slot);
    void copyAToB();
    juce::ValueTree createCompareTree() const;
    void restoreCompareTree(const juce::ValueTree& tree);

    // Message thread: finishes what a state restore or a program selection made on another thread left to the
    // message thread (emptying both undo histories, clearing the user preset name) and applies a VST3 host's
    // program choice. Cheap when nothing waits.
    void completeHandOver();

    // Members, in construction order.
    juce::String userPresetName;
    juce::AudioProcessorValueTreeState parameters;
    ReverbEngine engine;
    std::atomic<int> currentProgram { 0 };
    klpm::UndoHistory undoHistory { getParameters() };
    MidiLearnManager midiLearn { parameters };
    // The Standalone's JACK MIDI input (its audio device carries none); null in the plug-in formats. Its messages
    // reach MIDI learn with each block's own.
    std::unique_ptr<JackMidiInput> jackMidiInput;
    std::atomic<int> activeCompareSlot { 0 };
    klpm::UndoSnapshot otherSlot;
    klpm::CompareSlotRecord inactiveSlotHistory;
    juce::CriticalSection compareLock;

    // Held for the whole of each change that sets several parts of the state at once, so that they never
    // interleave: a host's restore, and the editor's preset loads and saves, program selections and A/B switches
    // and copies. Taken before any other lock; never on the audio thread. A host's save does not take it, and a
    // host's restore does not wait for a change that holds it: the changes call the host while they hold it
    // (each parameter they set goes to the host with its gesture), and a host may save or restore under a lock
    // of its own that its handler of those calls waits for.
    juce::CriticalSection stateChangeLock;

    // Taken by a host's save, and by the changes above only for moments in which they call nothing outside the
    // plug-in; a restore holds it throughout (see setStateInformation). A save during a change reports
    // stateBeforeChange: the whole state as it stood when the change began.
    juce::CriticalSection saveLock;

private:
    // A raw value as the audio path reads it: the defined value of the parameter's rule (definedParameterValue).
    float readRaw(size_t index) const noexcept;

    struct RawBounds
    {
        float low, high, defaultValue;
    };

    std::array<std::atomic<float>*, 9> rawParameterValues {};
    std::array<RawBounds, 9> rawBounds {};
    // The "bypass" parameter, found once: hosts' wrappers ask for it around every block.
    juce::AudioProcessorParameter* bypassParameter = nullptr;

    // Work that another thread leaves to the message thread, picked up by a poll on the message thread. A poll
    // rather than a posted message, so that a host thread (the audio thread included) never takes the message
    // queue's lock or allocates for it.
    class HandOver : private juce::Timer
    {
    public:
        explicit HandOver(KLPMProcessor& p) : processor(p) { startTimerHz(30); }
        ~HandOver() override { stopTimer(); }

    private:
        void timerCallback() override { processor.completeHandOver(); }

        KLPMProcessor& processor;
    };

    void selectFactoryRow(int index, bool onMessageThread);

    // The state that a save writes: the parameter state tree with the program and the compare data added.
    juce::ValueTree createStateTree();

    // A restore as read from the blob: the parameter state tree, the program and the first compare child.
    struct RestoredState
    {
        juce::ValueTree tree;
        int program = 0;
        juce::ValueTree compare;

        juce::ValueTree stateToSave() const; // the state a save writes once it is applied
    };

    // The part of a restore made under stateChangeLock and saveLock: the parameter state, the mappings, the
    // program, the host's values and the compare data.
    void applyRestoredState(const RestoredState& restored);

    // Held by each change that the editor or a program selection makes to the state as a whole: holds
    // stateChangeLock, and for the outermost change keeps a copy of the whole state from before it for the
    // saves that the host makes meanwhile.
    class ScopedStateChange
    {
    public:
        explicit ScopedStateChange(KLPMProcessor& p);
        ~ScopedStateChange();

    private:
        KLPMProcessor& processor;
        const juce::ScopedLock whole;
        JUCE_DECLARE_NON_COPYABLE(ScopedStateChange)
    };

    juce::ValueTree stateBeforeChange; // guarded by saveLock
    int stateChangeDepth = 0;          // guarded by stateChangeLock

    // A restore that came while a change ran waits here for the change's end (see setStateInformation). Held
    // only for moments, never while anything is called.
    juce::CriticalSection restoreWaitLock;
    bool changeRunning = false;                 // guarded by restoreWaitLock
    std::optional<RestoredState> waitingRestore; // guarded by restoreWaitLock

    std::atomic<bool> historiesClearPending { false };
    std::atomic<bool> presetNameClearPending { false };
    // A program that a VST3 host chose, waiting for the next hand-over (-1 when none); the flag marks a choice
    // made on the message thread, which records an undo step when it is applied.
    static constexpr int hostProgramOnMessageThread = 1 << 16;
    std::atomic<int> pendingHostProgram { -1 };
    HandOver handOver { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KLPMProcessor)
};
