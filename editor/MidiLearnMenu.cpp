/*
 * Offers the popup menu that ties a MIDI controller to a parameter and follows a learn to its end.
 * A choice arrives in handleMidiLearnMenuResult, which records the parameter ID and starts the
 * manager listening. The manager's later state changes return through the callback that attach
 * installs, and midiLearnStateChanged then assigns the captured controller to the recorded ID.
 * That record is a string held by reference, so the editor sees each change at once, and an empty
 * string means that no parameter is waiting.
 */
#include "editor/MidiLearnMenu.h"

#include "editor/PresetsMenu.h"
#include "engine/KLPMProcessor.h"

namespace zephel
{
MidiLearnMenu::MidiLearnMenu(KLPMProcessor& p, juce::Component& e, juce::String& learning)
    : processor(p), editor(e), learningParameterId(learning)
{
}

MidiLearnMenu::~MidiLearnMenu()
{
    if (attached)
        detach();
}

void MidiLearnMenu::attach()
{
    // The manager keeps this function, so it holds a weak reference and does nothing if it is
    // called after this object is gone.
    juce::WeakReference<MidiLearnMenu> self(this);
    processor.midiLearn.onStateChange = [self] {
        if (self != nullptr)
            self->midiLearnStateChanged();
    };
    attached = true;
}

void MidiLearnMenu::detach()
{
    // The callback goes first, so a state change raised by cancelLearning below no longer reaches
    // this object.
    processor.midiLearn.onStateChange = nullptr;
    attached = false;
    if (processor.midiLearn.getLearnState() != MidiLearnManager::LearnState::idle)
        processor.midiLearn.cancelLearning();
}

juce::PopupMenu MidiLearnMenu::buildMidiLearnMenu(const juce::String& parameterId) const
{
    juce::PopupMenu menu;
    auto* parameter = processor.parameters.getParameter(parameterId);
    if (parameter == nullptr)
        return menu;

    menu.addSectionHeader(parameter->getName(32));

    if (learningParameterId == parameterId)
        menu.addItem(MidiLearnMenuIds::cancelLearn, "Cancel MIDI Learn");
    else
        menu.addItem(MidiLearnMenuIds::learn, "MIDI Learn");

    // Both values are used only when findMapping returns true. Controller 74 on channel 1 gives
    // "Forget CC 74 (channel 1)"; without a mapping a disabled item takes its place.
    int controllerNumber = -1;
    int channel = -1;
    if (processor.midiLearn.findMapping(parameterId, controllerNumber, channel))
        menu.addItem(MidiLearnMenuIds::forget, "Forget CC " + juce::String(controllerNumber) + " (channel "
                                                   + juce::String(channel) + ")");
    else
        menu.addItem(MidiLearnMenuIds::forget, "No MIDI controller mapped", false);

    menu.addSeparator();
    menu.addItem(MidiLearnMenuIds::clearAll, "Clear all MIDI mappings");
    return menu;
}

void MidiLearnMenu::showMidiLearnMenu(const juce::String& parameterId)
{
    showMidiLearnMenuAt(parameterId, juce::Desktop::getMousePosition());
}

void MidiLearnMenu::showMidiLearnMenuAt(const juce::String& parameterId, juce::Point<int> screenPosition)
{
    auto menu = buildMidiLearnMenu(parameterId);
    // A known parameter gives at least three items, so zero means that the ID was not found.
    if (menu.getNumItems() == 0)
        return;

    menu.setLookAndFeel(lookAndFeel);
    menu.showMenuAsync(menuOptionsAt(screenPosition), makeMenuResultCallback(parameterId));
}

juce::PopupMenu::Options MidiLearnMenu::menuOptionsAt(juce::Point<int> screenPosition) const
{
    return juce::PopupMenu::Options()
        .withParentComponent(&editor)
        .withStandardItemHeight(standardMenuItemHeight(menuScale ? menuScale() : 1.0f))
        .withTargetScreenArea({ screenPosition.x, screenPosition.y, 1, 1 });
}

std::function<void(int)> MidiLearnMenu::makeMenuResultCallback(const juce::String& parameterId)
{
    // The menu answers after this call has returned, so the function checks that both objects
    // still exist and keeps its own copy of the ID.
    juce::Component::SafePointer<juce::Component> safeEditor(&editor);
    juce::WeakReference<MidiLearnMenu> self(this);
    return [safeEditor, self, parameterId](int id) {
        if (safeEditor != nullptr && self != nullptr)
            self->handleMidiLearnMenuResult(parameterId, id);
    };
}

void MidiLearnMenu::handleMidiLearnMenuResult(const juce::String& parameterId, int id)
{
    auto& manager = processor.midiLearn;
    // A menu dismissed without a choice returns 0, which falls to the default case and changes
    // nothing.
    switch (id)
    {
        case MidiLearnMenuIds::learn:
            if (parameterId.isNotEmpty())
            {
                // The ID must be recorded before the manager starts, because midiLearnStateChanged
                // cancels a capture that finds it empty.
                learningParameterId = parameterId;
                manager.startLearning();
            }
            break;
        case MidiLearnMenuIds::cancelLearn:
            learningParameterId.clear();
            if (manager.getLearnState() != MidiLearnManager::LearnState::idle)
                manager.cancelLearning();
            break;
        case MidiLearnMenuIds::forget:
            if (parameterId.isNotEmpty())
                manager.removeMapping(parameterId);
            break;
        case MidiLearnMenuIds::clearAll:
            manager.clearMappings();
            break;
        default:
            break;
    }
}

void MidiLearnMenu::midiLearnStateChanged()
{
    auto& manager = processor.midiLearn;
    // A finished or abandoned learn clears the record; listening keeps it, since the capture still
    // needs it.
    switch (manager.getLearnState())
    {
        case MidiLearnManager::LearnState::idle:
        case MidiLearnManager::LearnState::assigned:
            learningParameterId.clear();
            break;
        case MidiLearnManager::LearnState::listening:
            break;
        case MidiLearnManager::LearnState::captured:
            if (learningParameterId.isNotEmpty())
            {
                // A copy: the assignment calls back here, and that nested call clears the editor's record.
                const auto parameterId = learningParameterId;
                manager.assignLearnedController(parameterId);
            }
            else
            {
                // With no recorded parameter there is nothing to assign the captured controller
                // to, so the learn ends here.
                manager.cancelLearning();
            }
            break;
    }
}
} // namespace zephel
