#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class KLPMProcessor;

namespace zephel
{
// Item ids of the MIDI-learn menu.
struct MidiLearnMenuIds
{
    static constexpr int learn = 1;
    static constexpr int forget = 2;
    static constexpr int clearAll = 3;
    static constexpr int cancelLearn = 4;
};

// The right-click menu of the controls that MIDI learn serves (the knobs, ENGAGE, DUCK and SPACE), its handling,
// and the editor's answer to the MIDI-learn manager's state changes. Message thread only.
//
// The editor owns one instance. The parameter being learned lives in the editor (it draws the knob highlight and
// cancels on Escape); this object reads and writes it through the reference it is given.
class MidiLearnMenu
{
public:
    // editor: the menu's parent and the component whose lifetime the menu's callback follows.
    // learningParameterId: the editor's record of the parameter chosen for MIDI learn (empty when none).
    MidiLearnMenu(KLPMProcessor& processor, juce::Component& editor, juce::String& learningParameterId);
    // Detaches from the manager when still attached.
    ~MidiLearnMenu();

    // The look and feel's menu scale (1 when not set).
    std::function<float()> menuScale;
    // The menu is drawn with the editor's look and feel (not owned; must outlive this object).
    juce::LookAndFeel* lookAndFeel = nullptr;

    // Installs midiLearnStateChanged as the manager's state-change callback (the editor's constructor).
    void attach();
    // Removes the callback and cancels a learn that is still pending (the editor's destructor).
    void detach();

    // The menu for a parameter ID; empty when the processor has no parameter with that ID.
    juce::PopupMenu buildMidiLearnMenu(const juce::String& parameterId) const;
    // Shows the menu asynchronously at the mouse position.
    void showMidiLearnMenu(const juce::String& parameterId);
    // The same at a given screen position.
    void showMidiLearnMenuAt(const juce::String& parameterId, juce::Point<int> screenPosition);
    // The options showMidiLearnMenuAt uses: the editor as parent, the standard item height, and the 1 x 1 area at
    // the position.
    juce::PopupMenu::Options menuOptionsAt(juce::Point<int> screenPosition) const;
    // The callback that the shown menu gets: does nothing once the editor or this object is gone.
    std::function<void(int)> makeMenuResultCallback(const juce::String& parameterId);
    void handleMidiLearnMenuResult(const juce::String& parameterId, int id);

    // The manager's state-change callback.
    void midiLearnStateChanged();

private:
    KLPMProcessor& processor;
    juce::Component& editor;
    juce::String& learningParameterId;
    bool attached = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE(MidiLearnMenu)
    JUCE_DECLARE_NON_COPYABLE(MidiLearnMenu)
};
} // namespace zephel
