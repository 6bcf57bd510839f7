// A host saves and restores the state on a thread of its own while the user works in the editor and audio runs.
// Run under ThreadSanitizer too: any unguarded access between the three threads shows up there.

#include "engine/FactoryPresets.h"
#include "engine/KLPMProcessor.h"
#include "engine/Parameters.h"
#include "support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
