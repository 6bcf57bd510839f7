// A host saves and restores the state on a thread of its own while the user works in the editor and audio runs.
// Run under ThreadSanitizer too: any unguarded access between the three threads shows up there.

#include "engine/FactoryPresets.h"
#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "engine/UserPresetFiles.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
juce::MemoryBlock blobOf(const char* xmlText)
{
    auto xml = juce::parseXML(juce::String(xmlText));
    juce::MemoryBlock blob;
    KLPMProcessor::copyXmlToBinary(*xml, blob);
    return blob;
}

void runMessageLoop(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// What a state holds that a restore sets as a whole: the live values, the program, the active compare slot and
// the stored slot's values. (The stored slot's preset key also names a user preset, which a restore leaves alone,
// so it is not compared.)
struct WholeState
{
    std::vector<float> values;
    int program = 0;
    int active = 0;
    std::vector<float> other;

    explicit WholeState(KLPMProcessor& p)
        : values(liveValues(p)), program(p.currentProgram.load()), active(p.activeCompareSlot.load())
    {
        const juce::ScopedLock lock(p.compareLock);
        other = p.otherSlot.values;
    }

    bool operator==(const WholeState& o) const
    {
        return values == o.values && program == o.program && active == o.active && other == o.other;
    }

    juce::String describe() const
    {
        juce::StringArray v, s;
        for (auto x : values)
            v.add(juce::String(x, 4));
        for (auto x : other)
            s.add(juce::String(x, 4));
        return "values " + v.joinIntoString(" ") + ", program " + juce::String(program) + ", active "
               + (active == 0 ? "A" : "B") + ", stored " + s.joinIntoString(" ");
    }
};
// A listener that takes its time over each gesture that the message thread begins, as a host's own listener may:
// long enough for a restore on another thread to land in the middle of an editor action.
class SlowGestures : private juce::AudioProcessorParameter::Listener
{
public:
    explicit SlowGestures(juce::AudioProcessor& p) : processor(p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener(this);
    }
    ~SlowGestures() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener(this);
    }

private:
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool starting) override
    {
        if (starting && juce::MessageManager::existsAndIsCurrentThread())
            std::this_thread::sleep_for(std::chrono::microseconds(300));
    }

    juce::AudioProcessor& processor;
};

// A host whose handler of the plug-in's parameter changes takes a lock of the host's own, which a worker of the
// host holds while it saves the plug-in's state. The handler waits a bounded time for the lock, so that a
// plug-in that keeps the save waiting until its call to the host returns shows up as a handler that gave up,
// not as a hung test.
class LockingHost : private juce::AudioProcessorListener
{
public:
    static constexpr auto patience = std::chrono::seconds(5);

    explicit LockingHost(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~LockingHost() override { processor.removeListener(this); }

    std::mutex hostLock;
    std::atomic<bool> calledOut { false };
    std::atomic<bool> gaveUp { false };

private:
    void called()
    {
        calledOut = true;
        if (gaveUp.load())
            return;

        // Polled rather than a timed lock, whose wait ThreadSanitizer does not follow.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!hostLock.try_lock())
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                gaveUp = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        hostLock.unlock();
    }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { called(); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
};
} // namespace

TEST(StateThreads, HostSavesAndRestoresWhileTheEditorAndAudioRun)
{
    constexpr int hostRounds = 150;
    constexpr int minimumMessageSteps = 300;
    constexpr int blockSize = 256;

    KLPMProcessor processor;
    processor.prepareToPlay(48000.0, blockSize);

    // Two different states for the host to alternate between: one with B active and mappings, one without.
    const auto stateWithB = blobOf(
        R"(<Kelpmoor program="5"><PARAM id="room" value="0.8"/><PARAM id="mix" value="0.6"/>)"
        R"(<MIDI_MAPPINGS><MAP cc="1" ch="1" param="tile"/><MAP cc="2" ch="1" param="door"/></MIDI_MAPPINGS>)"
        R"(<COMPARE active="B"><OTHER preset="program:2"><P id="room" v="0.1"/></OTHER></COMPARE></Kelpmoor>)");
    const auto plainState = blobOf(R"(<Kelpmoor program="1"><PARAM id="door" value="0.5"/></Kelpmoor>)");

    std::atomic<bool> hostDone { false };
    std::atomic<bool> audioStop { false };
    std::atomic<int> audioBlocks { 0 };
    std::atomic<int> messageSteps { 0 };

    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random(1);
        for (int block = 0; !audioStop.load(); ++block)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(channel, i, random.nextFloat() * 0.5f - 0.25f);

            midi.clear(); // keeps its storage: no allocation after the first block
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 1 + block % 3, block % 128), 0);
            processor.processBlock(buffer, midi);
            audioBlocks.fetch_add(1);
            std::this_thread::yield();
        }
    });

    std::thread host([&] {
        for (int round = 0; round < hostRounds || messageSteps.load() < minimumMessageSteps; ++round)
        {
            const auto saved = save(processor);
            restore(processor, round % 3 == 0 ? stateWithB : round % 3 == 1 ? plainState : saved);
            if (round % 10 == 5)
                processor.setCurrentProgram(round % numFactoryPresets);
        }
        hostDone = true;
    });

    const char* ids[] = { ParameterIds::room, ParameterIds::tile, ParameterIds::mix, ParameterIds::duck };
    int step = 0;
    while (!hostDone.load())
    {
        switch (step % 9)
        {
            case 0: processor.switchCompareSlot(1); break;
            case 1: dragTo(processor, ids[step % 4], static_cast<float>(step % 10) / 10.0f); break;
            case 2: processor.undoHistory.undo(); break;
            case 3: processor.undoHistory.redo(); break;
            case 4: processor.copyAToB(); break;
            case 5: processor.switchCompareSlot(0); break;
            case 6: processor.midiLearn.startLearning(); break;
            case 7:
                processor.midiLearn.assignLearnedController(ids[step % 4]);
                processor.midiLearn.removeMapping(ParameterIds::duck);
                break;
            default:
                processor.setCurrentProgram(step % numFactoryPresets);
                processor.userPresetName = "Mine";
                break;
        }
        (void) processor.undoHistory.canUndo();
        (void) processor.undoHistory.canRedo();
        messageSteps = ++step;
        runMessageLoop(1);
    }
    host.join();

    // Let audio run a little past the host so every thread overlapped.
    while (audioBlocks.load() < 50)
        runMessageLoop(1);
    audioStop = true;
    audio.join();
    runMessageLoop(20);
    processor.releaseResources();

    EXPECT_GE(step, minimumMessageSteps);

    // Nothing is corrupted: the state survives a round trip byte for byte, and the mapping list matches its tree.
    const auto finalState = save(processor);
    KLPMProcessor copy;
    restore(copy, finalState);
    EXPECT_EQ(save(copy), finalState);
    EXPECT_EQ(copy.midiLearn.getMappings(), processor.midiLearn.getMappings());

    // A last restore from another thread still empties both histories once the message thread runs.
    dragTo(processor, ParameterIds::room, 0.33f);
    std::thread([&] { restore(processor, stateWithB); }).join();
    runHandOver();
    EXPECT_TRUE(processor.undoHistory.undoStack.empty());
    EXPECT_TRUE(processor.undoHistory.redoStack.empty());
    EXPECT_TRUE(processor.inactiveSlotHistory.undoStack.empty());
    EXPECT_EQ(processor.activeCompareSlot.load(), 1);
    EXPECT_EQ(processor.midiLearn.getMappings().size(), 2u);
}

TEST(StateThreads, PresetFilesAndCompareAgainstAHostRestoreEndWhole)
{
    // Each round, a host thread restores a state and saves it while the message thread loads or saves a preset
    // file or switches or copies A/B. One of the two goes first as a whole, so the state read back afterwards,
    // and the one the host saved, is either the restored state or the restored state with the editor's action
    // applied to it: never the values of one with the compare slots of the other.
    constexpr int rounds = 400;

    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("tilvane-state-threads-" + juce::Uuid().toString());
    ASSERT_TRUE(folder.createDirectory().wasOk());
    const auto presetFile = folder.getChildFile("Night.tilvanepreset");
    ASSERT_TRUE(presetFile.replaceWithText(
        R"(<Kelpmoor program="9" product="Kelpmoor"><PARAM id="mix" value="0.75"/><PARAM id="space" value="2"/>)"
        R"(<PARAM id="output" value="-3.5"/><PARAM id="room" value="0.05"/></Kelpmoor>)"));

    const juce::MemoryBlock states[] = {
        blobOf(R"(<Kelpmoor program="3"><PARAM id="room" value="0.8"/><PARAM id="mix" value="0.6"/>)"
               R"(<PARAM id="door" value="0.25"/><COMPARE active="A"><OTHER preset="program:2"><P id="room" v="0.1"/>)"
               R"(<P id="mix" v="0.2"/></OTHER></COMPARE></Kelpmoor>)"),
        blobOf(R"(<Kelpmoor program="5"><PARAM id="room" value="0.3"/><PARAM id="tile" value="0.5"/>)"
               R"(<PARAM id="input" value="4"/><COMPARE active="B"><OTHER preset="program:4"><P id="door" v="0.9"/>)"
               R"(<P id="tile" v="0.05"/></OTHER></COMPARE></Kelpmoor>)"),
    };

    const std::vector<std::function<void(KLPMProcessor&)>> actions {
        [](KLPMProcessor& p) { p.switchCompareSlot(1); },
        [](KLPMProcessor& p) { p.switchCompareSlot(0); },
        [](KLPMProcessor& p) { p.copyAToB(); },
        [&](KLPMProcessor& p) { EXPECT_TRUE(loadPresetFile(p, presetFile).success); },
        [&](KLPMProcessor& p) { EXPECT_TRUE(savePresetFile(p, folder.getChildFile("Saved.tilvanepreset")).success); },
    };

    // What each order gives, worked out one step after the other on instances of their own.
    auto outcome = [&](const juce::MemoryBlock& state, int action) {
        KLPMProcessor reference;
        restore(reference, state);
        if (action >= 0)
            actions[static_cast<size_t>(action)](reference);
        return WholeState(reference);
    };
    std::vector<std::vector<WholeState>> allowed; // per state and action: restore alone, restore then action
    for (const auto& state : states)
        for (size_t action = 0; action < actions.size(); ++action)
            allowed.push_back({ outcome(state, -1), outcome(state, static_cast<int>(action)) });

    KLPMProcessor processor;
    const SlowGestures slowGestures(processor);
    std::atomic<int> roundStarted { -1 };
    std::atomic<int> hostRoundDone { -1 };
    std::vector<juce::MemoryBlock> hostSaves(rounds);

    std::thread host([&] {
        juce::Random random(7);
        for (int round = 0; round < rounds; ++round)
        {
            while (roundStarted.load() < round)
                std::this_thread::yield();
            // Start at another moment of the editor's action each round.
            std::this_thread::sleep_for(std::chrono::microseconds(random.nextInt(1500)));
            restore(processor, states[round % 2]);
            hostSaves[static_cast<size_t>(round)] = save(processor);
            hostRoundDone = round;
        }
    });

    juce::StringArray mixed;
    for (int round = 0; round < rounds; ++round)
    {
        const int action = (round / 2) % static_cast<int>(actions.size());
        roundStarted = round;
        actions[static_cast<size_t>(action)](processor);
        while (hostRoundDone.load() < round)
            std::this_thread::yield();
        runMessageLoop(0);

        const auto& expected = allowed[static_cast<size_t>((round % 2) * static_cast<int>(actions.size()) + action)];
        const WholeState now(processor);
        if (!(now == expected[0] || now == expected[1]))
            mixed.add("round " + juce::String(round) + ", action " + juce::String(action) + ": " + now.describe());
    }
    host.join();

    EXPECT_TRUE(mixed.isEmpty()) << mixed.size() << " rounds ended in a mixed state; first: " << mixed[0]
                                 << "\n  allowed: " << allowed[0][0].describe();

    // The host's saves are whole too.
    int mixedSaves = 0;
    for (int round = 0; round < rounds; ++round)
    {
        KLPMProcessor reader;
        restore(reader, hostSaves[static_cast<size_t>(round)]);
        const int action = (round / 2) % static_cast<int>(actions.size());
        const auto& expected = allowed[static_cast<size_t>((round % 2) * static_cast<int>(actions.size()) + action)];
        const WholeState saved(reader);
        if (!(saved == expected[0] || saved == expected[1]))
            ++mixedSaves;
    }
    EXPECT_EQ(mixedSaves, 0) << "saves of the host held a mixed state";

    folder.deleteRecursively();
}

namespace
{
// The editor's actions that set several values at once, each from a state of its own making.
struct EditorAction
{
    const char* what;
    std::function<void(KLPMProcessor&)> setUp, action;
};

std::vector<EditorAction> editorActions()
{
    const auto editB = [](KLPMProcessor& p) {
        dragTo(p, ParameterIds::room, 0.9f);
        p.switchCompareSlot(1);
        dragTo(p, ParameterIds::mix, 0.8f);
        dragTo(p, ParameterIds::door, 0.6f);
    };
    std::shared_ptr<juce::XmlElement> preset = juce::parseXML(R"(<Kelpmoor program="9"><PARAM id="mix" value="0.75"/>)"
                                                              R"(<PARAM id="space" value="2"/><PARAM id="output" value="-3.5"/></Kelpmoor>)");
    return {
        { "A/B switch", editB, [](KLPMProcessor& p) { p.switchCompareSlot(0); } },
        { "A>B copy", editB, [](KLPMProcessor& p) { p.copyAToB(); } },
        { "preset load", [](KLPMProcessor& p) { dragTo(p, ParameterIds::room, 0.2f); },
          [preset](KLPMProcessor& p) { EXPECT_TRUE(p.applyPresetXml(*preset, "Night")); } },
        { "program selection", [](KLPMProcessor& p) { dragTo(p, ParameterIds::tile, 0.3f); },
          [](KLPMProcessor& p) { p.setCurrentProgram(13); } },
    };
}

// Runs the action while a worker of the host holds the host's lock, from the first value the action sends to the
// host on, and then calls the plug-in (saves, or restores and saves) with that lock still held. Returns the
// seconds the host's call took; the host's handler gives up (gaveUp) when the call keeps it waiting.
struct UnderTheHostsLock
{
    bool calledOut = false, gaveUp = false;
    double hostCallSeconds = 0.0;
};

UnderTheHostsLock runUnderTheHostsLock(KLPMProcessor& processor, const std::function<void(KLPMProcessor&)>& action,
                                       const std::function<void()>& hostCall)
{
    LockingHost host(processor);
    std::atomic<bool> workerHoldsLock { false };
    UnderTheHostsLock result;

    std::thread worker([&] {
        const std::lock_guard<std::mutex> hold(host.hostLock);
        workerHoldsLock = true;
        const auto giveUp = std::chrono::steady_clock::now() + 2 * LockingHost::patience;
        while (!host.calledOut.load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();

        const auto start = std::chrono::steady_clock::now();
        hostCall();
        result.hostCallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    while (!workerHoldsLock.load())
        std::this_thread::yield();
    action(processor);
    worker.join();

    result.calledOut = host.calledOut.load();
    result.gaveUp = host.gaveUp.load();
    return result;
}
} // namespace

TEST(StateThreads, AHostSavingUnderItsOwnLockIsNotKeptWaitingByTheEditorsActions)
{
    // Each action of the editor sends gestures and values to the host. From the first value on, the host's
    // worker holds the host's lock and saves: the save must not wait for the action, whose call to the host
    // waits for that lock, and it holds the state either from before the action or from after it (each action
    // sets more than one value, so a save in between would hold a mix).
    for (const auto& c : editorActions())
    {
        KLPMProcessor processor;
        c.setUp(processor);
        const WholeState before(processor);

        juce::MemoryBlock saved;
        const auto run = runUnderTheHostsLock(processor, c.action, [&] { saved = save(processor); });

        const WholeState after(processor);
        ASSERT_TRUE(run.calledOut) << c.what << ": the action must call the host for this test to mean anything";
        EXPECT_FALSE(run.gaveUp) << c.what << ": the host's handler waited " << LockingHost::patience.count()
                                 << " s for its own lock; the save took " << run.hostCallSeconds << " s";
        EXPECT_FALSE(before == after) << c.what << ": the action changed nothing";

        KLPMProcessor reader;
        restore(reader, saved);
        const WholeState inSave(reader);
        EXPECT_TRUE(inSave == before || inSave == after)
            << c.what << ": the save held " << inSave.describe() << "\n  before: " << before.describe()
            << "\n  after: " << after.describe();
    }
}

TEST(StateThreads, AHostRestoringUnderItsOwnLockIsNotKeptWaitingByTheEditorsActions)
{
    // The same, with a worker that restores a state under the host's lock and then saves. The restore must not
    // wait for the action either: it comes after the action's first call to the host, so it is the last word.
    // When the action has ended, the state is the restored one as a whole, and so is what the host saved right
    // after its restore.
    const auto blob = blobOf(R"(<Kelpmoor program="4"><PARAM id="room" value="0.65"/><PARAM id="mix" value="0.45"/>)"
                             R"(<PARAM id="door" value="0.35"/><PARAM id="space" value="1"/><COMPARE active="B">)"
                             R"(<OTHER preset="program:6"><P id="tile" v="0.15"/><P id="mix" v="0.55"/></OTHER>)"
                             R"(</COMPARE></Kelpmoor>)");
    KLPMProcessor reference;
    restore(reference, blob);
    const WholeState restored(reference);

    for (const auto& c : editorActions())
    {
        KLPMProcessor processor;
        c.setUp(processor);

        juce::MemoryBlock saved;
        const auto run = runUnderTheHostsLock(processor, c.action, [&] {
            restore(processor, blob);
            saved = save(processor);
        });

        ASSERT_TRUE(run.calledOut) << c.what << ": the action must call the host for this test to mean anything";
        EXPECT_FALSE(run.gaveUp) << c.what << ": the host's handler waited " << LockingHost::patience.count()
                                 << " s for its own lock; the restore and save took " << run.hostCallSeconds << " s";

        const WholeState after(processor);
        EXPECT_TRUE(after == restored) << c.what << ": the state ended as " << after.describe()
                                       << "\n  restored: " << restored.describe();

        KLPMProcessor reader;
        restore(reader, saved);
        const WholeState inSave(reader);
        EXPECT_TRUE(inSave == restored) << c.what << ": the host's save after its restore held " << inSave.describe()
                                        << "\n  restored: " << restored.describe();
    }
}
