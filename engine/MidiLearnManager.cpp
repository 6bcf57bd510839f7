/*
 * Turns incoming controller messages into parameter changes and binds a controller to a parameter
 * when the user moves it. On the audio thread, handleMessage either records a controller while
 * listening or finds its parameter in a flat table and queues a normalised value; timerCallback
 * later applies what was queued and finishes the capture. A learn cycle runs from startLearning
 * through the capture to assignLearnedController. The mapping list is the master copy: after a
 * change, rebuildLookup refreshes the table that the audio thread reads.
 */
#include "engine/MidiLearnManager.h"

#include <algorithm>

MidiLearnManager::MidiLearnManager(juce::AudioProcessorValueTreeState& state) : parameterState(state)
{
    // The class gives these atomics no initialiser, and handleMessage treats any non-null entry as
    // a parameter to drive.
    for (auto& entry : lookup)
        entry.store(nullptr, std::memory_order_relaxed);

    startTimerHz(timerHz);
}

MidiLearnManager::~MidiLearnManager()
{
    // Stopped before the members are destroyed, because a tick uses the queue and the table.
    stopTimer();
}

void MidiLearnManager::processMidi(const juce::MidiBuffer& midiMessages) noexcept
{
    // Read once, so the whole block is handled under one state even if learning starts or ends
    // meanwhile.
    const auto state = static_cast<LearnState>(audioState.load(std::memory_order_acquire));
    for (const auto event : midiMessages)
        handleMessage(state, event.data, event.numBytes);
}

void MidiLearnManager::processMessage(const juce::uint8* data, int numBytes) noexcept
{
    handleMessage(static_cast<LearnState>(audioState.load(std::memory_order_acquire)), data, numBytes);
}

void MidiLearnManager::handleMessage(LearnState state, const juce::uint8* data, int numBytes) noexcept
{
    // A control-change message: status 0xB0..0xBF, then the controller number and the value.
    if (data == nullptr || numBytes < 3 || (data[0] & 0xf0) != 0xb0)
        return;

    // The bytes B2 07 40 (hex) give channel 3, controller 7, value 64.
    const int channel = (data[0] & 0x0f) + 1;
    const int number = data[1] & 0x7f;
    const int value = data[2] & 0x7f;

    if (state == LearnState::listening)
    {
        // The first controller after learning started is kept until the timer takes it.
        if (!captureFlag.load(std::memory_order_acquire))
        {
            // Number and channel are stored before the flag's release store, so a tick that sees
            // the flag set also sees both.
            capturedControllerNumber.store(number, std::memory_order_relaxed);
            capturedChannel.store(channel, std::memory_order_relaxed);
            captureFlag.store(true, std::memory_order_release);
        }
        // While listening, mapped controllers do not move their parameters either.
        return;
    }

    const int index = ControllerOverflow::slotOf(channel, number);
    auto* parameter = lookup[static_cast<size_t>(index)].load(std::memory_order_relaxed);
    if (parameter == nullptr)
        return;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    queue.prepareToWrite(1, start1, size1, start2, size2);
    if (size1 + size2 == 0)
    {
        overflow.keep(index, value); // full: the value waits aside as the controller's newest
        return;
    }

    overflow.beforeQueueing(index);
    auto& slot = queueSlots[static_cast<size_t>(size1 > 0 ? start1 : start2)];
    slot.parameter = parameter;
    slot.value = static_cast<float>(value) / 127.0f;
    // Hands the slot to the timer, so it must be filled completely first.
    queue.finishedWrite(1);
}

void MidiLearnManager::timerCallback()
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    queue.prepareToRead(queue.getNumReady(), start1, size1, start2, size2);

    for (int i = 0; i < size1; ++i)
    {
        const auto& slot = queueSlots[static_cast<size_t>(start1 + i)];
        slot.parameter->setValueNotifyingHost(slot.value);
    }
    // The part that wrapped round the buffer's end: with 5 values ready from slot 510, the first
    // loop reads 510 and 511, this one 0 to 2, oldest first.
    for (int i = 0; i < size2; ++i)
    {
        const auto& slot = queueSlots[static_cast<size_t>(start2 + i)];
        slot.parameter->setValueNotifyingHost(slot.value);
    }
    // Frees the slots only after their values are applied; earlier, the audio thread could
    // overwrite them.
    queue.finishedRead(size1 + size2);

    // If more values arrived during the loops, the ones set aside wait for a later tick, so they
    // never overtake the queue.
    if (queue.getNumReady() == 0)
        overflow.take([this](int index, int value) {
            // Looked up now, not on arrival: a value whose mapping has since gone is dropped,
            // whereas queued values keep the parameter found when they arrived.
            if (auto* parameter = lookup[static_cast<size_t>(index)].load(std::memory_order_relaxed))
                parameter->setValueNotifyingHost(static_cast<float>(value) / 127.0f);
        });

    // A block that read the state before a cancel can still set the flag; it is ignored here and
    // cleared by startLearning.
    if (getLearnState() == LearnState::listening && captureFlag.load(std::memory_order_acquire))
    {
        learnedControllerNumber = capturedControllerNumber.load(std::memory_order_relaxed);
        learnedChannel = capturedChannel.load(std::memory_order_relaxed);
        captureFlag.store(false, std::memory_order_relaxed);
        setState(LearnState::captured);
        notifyStateChange();
    }
}

void MidiLearnManager::startLearning()
{
    // Cleared before listening is published: a leftover flag would block the new capture and pass
    // old numbers off as it.
    captureFlag.store(false, std::memory_order_relaxed);
    learnedControllerNumber = -1;
    learnedChannel = -1;
    setState(LearnState::listening);
    notifyStateChange();
}

void MidiLearnManager::cancelLearning()
{
    captureFlag.store(false, std::memory_order_relaxed);
    setState(LearnState::idle);
    notifyStateChange();
}

void MidiLearnManager::assignLearnedController(const juce::String& parameterId)
{
    if (getLearnState() != LearnState::captured || learnedControllerNumber < 0 || parameterId.isEmpty())
        return;

    {
        // The inner scope releases the lock before onStateChange runs.
        const juce::ScopedLock lock(treeLock);
        const MidiMapping mapping { learnedControllerNumber, learnedChannel, parameterId };
        // Keeps one parameter per controller and one controller per parameter. With controller 7
        // on "mix" and 10 on "room", all on one channel, assigning 7 to "room" removes both
        // entries and leaves only the new one.
        mappings.erase(std::remove_if(mappings.begin(), mappings.end(),
                                      [&mapping](const MidiMapping& m) {
                                          return (m.controllerNumber == mapping.controllerNumber
                                                  && m.channel == mapping.channel)
                                                 || m.parameterId == mapping.parameterId;
                                      }),
                       mappings.end());
        mappings.push_back(mapping);
        rebuildLookup();
        saveToState();
    }

    setState(LearnState::assigned);
    notifyStateChange();
}

// Leaves both output arguments untouched when it returns false.
bool MidiLearnManager::findMapping(const juce::String& parameterId, int& controllerNumber, int& channel) const
{
    const juce::ScopedLock lock(treeLock);
    for (const auto& mapping : mappings)
    {
        if (mapping.parameterId == parameterId)
        {
            controllerNumber = mapping.controllerNumber;
            channel = mapping.channel;
            return true;
        }
    }
    return false;
}

void MidiLearnManager::removeMapping(const juce::String& parameterId)
{
    const juce::ScopedLock lock(treeLock);
    const auto before = mappings.size();
    mappings.erase(std::remove_if(mappings.begin(), mappings.end(),
                                  [&parameterId](const MidiMapping& m) { return m.parameterId == parameterId; }),
                   mappings.end());
    if (mappings.size() == before)
        return;

    rebuildLookup();
    saveToState();
}

void MidiLearnManager::clearMappings()
{
    const juce::ScopedLock lock(treeLock);
    mappings.clear();
    rebuildLookup();
    saveToState();
}

std::vector<MidiMapping> MidiLearnManager::getMappings() const
{
    const juce::ScopedLock lock(treeLock);
    return mappings;
}

// Takes no lock itself, so callers hold treeLock while it reads the list.
void MidiLearnManager::rebuildLookup()
{
    // The new table is built aside and then stored entry by entry, so a controller whose mapping stays the same
    // keeps driving its parameter while the table is rebuilt.
    std::array<juce::RangedAudioParameter*, numChannels * numControllers> table {};
    for (const auto& mapping : mappings)
    {
        // Loaded entries are not checked earlier. An invalid one, or one with an unknown
        // parameter, drives nothing but stays in the list and is saved again. If two share a
        // controller, the later wins.
        if (mapping.channel < 1 || mapping.channel > numChannels || mapping.controllerNumber < 0
            || mapping.controllerNumber >= numControllers)
            continue;

        if (auto* parameter = parameterState.getParameter(mapping.parameterId))
            table[static_cast<size_t>(ControllerOverflow::slotOf(mapping.channel, mapping.controllerNumber))] = parameter;
    }

    for (size_t i = 0; i < table.size(); ++i)
        lookup[i].store(table[i], std::memory_order_relaxed);
}

void MidiLearnManager::saveToState()
{
    // Callers here already hold this lock; juce::CriticalSection is re-entrant, so taking it again
    // does not deadlock.
    const juce::ScopedLock lock(treeLock);
    auto& tree = parameterState.state;

    // Every earlier child goes, not only the first: loading reads the first one, so a leftover from a state that
    // carried two would come back in place of the mappings written here.
    for (auto old = tree.getChildWithName(mappingsType); old.isValid(); old = tree.getChildWithName(mappingsType))
        tree.removeChild(old, nullptr);

    juce::ValueTree child(mappingsType);
    for (const auto& mapping : mappings)
    {
        juce::ValueTree map(mapType);
        map.setProperty(ccProperty, mapping.controllerNumber, nullptr);
        map.setProperty(channelProperty, mapping.channel, nullptr);
        map.setProperty(parameterProperty, mapping.parameterId, nullptr);
        child.appendChild(map, nullptr);
    }
    tree.appendChild(child, nullptr);
}

void MidiLearnManager::loadFromState()
{
    const juce::ScopedLock lock(treeLock);
    mappings.clear();

    // Without this child the loop runs zero times, so restoring a state that has no mappings
    // clears the current ones.
    const auto child = parameterState.state.getChildWithName(mappingsType);
    for (const auto& map : child)
    {
        MidiMapping mapping;
        mapping.controllerNumber = static_cast<int>(map.getProperty(ccProperty, -1));
        mapping.channel = static_cast<int>(map.getProperty(channelProperty, -1));
        mapping.parameterId = map.getProperty(parameterProperty, juce::String()).toString();
        mappings.push_back(std::move(mapping));
    }

    rebuildLookup();
}

void MidiLearnManager::setState(LearnState newState) noexcept
{
    // Pairs with the acquire load in processMidi: a block that sees listening also sees the flag
    // startLearning cleared.
    audioState.store(static_cast<int>(newState), std::memory_order_release);
    editorState.store(static_cast<int>(newState), std::memory_order_release);
}

void MidiLearnManager::notifyStateChange()
{
    if (onStateChange)
        onStateChange();
}
