/*
 * Turns actions on the editor's frame into calls on the processor, and builds and answers the
 * settings menu. Parameters are changed inside a change gesture, and the key handlers finish with
 * refreshControlStates so that the controls follow the processor's new state. The settings menu
 * hands back an id: 1 and 2 are fixed commands, and ids above 100 carry a window size in percent.
 * The size itself is never stored as a separate value here; the scale is worked out from the
 * current width whenever it is needed.
 */
#include "editor/ZephelEditor.h"

#include "editor/WindowSettings.h"
#include "engine/Parameters.h"
#include "update/InstallerDownload.h"
#include "update/UpdateSettings.h"

#include <cmath>

#ifndef TILVANE_MANUAL_URL
 #error "TILVANE_MANUAL_URL must be defined by the build"
#endif

// What the editor does when the user acts on its frame: the top-bar keys, ENGAGE, DUCK and SPACE, the keyboard
// shortcuts, the settings menu and the saving of the window scale.

namespace
{
// A parameter's flip inside one change gesture: on when it is below the middle, off otherwise.
void flipWithGesture(juce::AudioProcessorParameter& parameter)
{
    // The begin and end calls let the host record the flip as one edit, so they must stay paired
    // around the write. A value of exactly 0.5 counts as on and goes to 0.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(parameter.getValue() < 0.5f ? 1.0f : 0.0f);
    parameter.endChangeGesture();
}

// An address that can be handed to the desktop's opener as it is: https, and nothing a command line could read
// as more than one word or as an expansion.
bool isPlainHttpsAddress(const juce::String& address)
{
    return address.startsWith("https://") && address.length() > 8
           && address.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!&()*+,;=%");
}

// Returns false without opening anything when the address is refused, otherwise what the
// platform's opener returns.
bool openInBrowser(const juce::String& address)
{
    if (!isPlainHttpsAddress(address))
        return false;
   #if JUCE_LINUX || JUCE_BSD
    // The framework's opener goes through a shell here; this one hands the address over as one argument.
    return quillfern::update::openWithDesktop(address);
   #else
    return juce::URL(address).launchInDefaultBrowser();
   #endif
}
} // namespace

// Dispatches on the button's name, so these strings must match the names the buttons were created
// with. An unknown name only refreshes the controls.
void ZephelEditor::handleTopBarButton(const juce::String& name)
{
    if (name == "Menu")
        showPresetsMenu(true, menuKey);
    else if (name == "Save")
        showSavePresetDialog();
    else if (name == "Previous preset")
        stepPreset(-1);
    else if (name == "Next preset")
        stepPreset(+1);
    else if (name == "A")
        processor.switchCompareSlot(0);
    else if (name == "B")
        processor.switchCompareSlot(1);
    else if (name == "A>B")
        processor.copyAToB();
    else if (name == "Undo")
        processor.undoHistory.undo();
    else if (name == "Redo")
        processor.undoHistory.redo();
    else if (name == "Settings")
        showSettingsMenu();
    else if (name == "Help")
    {
        // The openWebPage hook, when set, takes the place of the real browser.
        const juce::String manual(TILVANE_MANUAL_URL);
        if (openWebPage)
            openWebPage(manual);
        else
            openInBrowser(manual);
    }

    // Menus and dialogs opened above are asynchronous, so this does not wait for the user's choice
    // in them.
    refreshControlStates();
}

void ZephelEditor::toggleBypass()
{
    if (bypassParameter == nullptr)
        return;
    flipWithGesture(*bypassParameter);
    refreshControlStates();
}

void ZephelEditor::toggleDuck()
{
    if (auto* duck = processor.parameters.getParameter(ParameterIds::duck))
        flipWithGesture(*duck);
    refreshControlStates();
}

void ZephelEditor::selectSpace(int index)
{
    if (auto* space = processor.parameters.getParameter(ParameterIds::space))
    {
        space->beginChangeGesture();
        // The host works with values from 0 to 1, so the index goes through the parameter's own
        // range: in a linear range of 0 to 2, index 1 becomes 0.5.
        space->setValueNotifyingHost(space->convertTo0to1(static_cast<float>(index)));
        space->endChangeGesture();
    }
    refreshControlStates();
}

// Returns true only for keys that were used; any other key is passed on, so the host can still
// receive it.
bool ZephelEditor::keyPressed(const juce::KeyPress& key)
{
    if (key.isKeyCode(juce::KeyPress::escapeKey))
    {
        // Escape is taken only while a control is waiting to be learned.
        if (learningParameterId.isEmpty())
            return false;
        learningParameterId.clear();
        // The processor's learn state is separate from the editor's id and may already be idle, in
        // which case there is nothing to cancel.
        if (processor.midiLearn.getLearnState() != MidiLearnManager::LearnState::idle)
            processor.midiLearn.cancelLearning();
        return true;
    }

    const auto mods = key.getModifiers();
    if (!mods.isCtrlDown())
        return false;

    const int code = key.getKeyCode();
    // Both letter cases are accepted because the key code may arrive as either.
    const bool isZ = code == 'Z' || code == 'z';
    const bool isY = code == 'Y' || code == 'y';
    // Shift has to be tested first, or the plain Z branch would take Ctrl+Shift+Z as an undo.
    if (isZ && mods.isShiftDown())
        processor.undoHistory.redo();
    else if (isZ)
        processor.undoHistory.undo();
    else if (isY)
        processor.undoHistory.redo();
    else
        return false;

    refreshControlStates();
    return true;
}

//==================================================================================================================
bool ZephelEditor::windowSizeFits(float factor, bool ticked, std::optional<juce::Rectangle<int>> userArea)
{
    // The size in use stays enabled even on a display too small for it, and so do all sizes when
    // no display is known.
    if (ticked || !userArea.has_value())
        return true;
    // A factor of 1.5 needs a user area of at least 1440 x 932: the scaled 960 x 600 canvas plus
    // 32 more in height, which do not scale.
    return static_cast<float>(userArea->getWidth()) >= 960.0f * factor
           && static_cast<float>(userArea->getHeight()) >= 600.0f * factor + 32.0f;
}

std::optional<juce::Rectangle<int>> ZephelEditor::displayUserArea() const
{
    // The display the window is on (or the one at the origin while it is not showing), in logical coordinates.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto area = isShowing() ? getScreenBounds() : juce::Rectangle<int>(0, 0, 1, 1);
    const auto* display = displays.getDisplayForRect(area, false);
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return std::nullopt;
    return display->userArea;
}

juce::PopupMenu ZephelEditor::buildSettingsMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(lookAndFeel.get());

    const float scale = static_cast<float>(getWidth()) / static_cast<float>(logicalWidth);

    const auto userArea = displayUserArea();

    juce::PopupMenu sizes;
    sizes.setLookAndFeel(lookAndFeel.get());
    for (const float k : windowSizeFactors)
    {
        // The window has whole-pixel sizes, so the ratio can miss the factor slightly; the
        // tolerance still finds the matching entry.
        const bool ticked = std::abs(scale - k) < 0.01f;
        const int percent = static_cast<int>(std::lround(100.0f * k));
        // The offset keeps the sizes clear of ids 1 and 2: 125 % is item 225, and
        // handleSettingsMenuResult subtracts the 100 again.
        sizes.addItem(100 + percent, juce::String(percent) + " %", windowSizeFits(k, ticked, userArea), ticked);
    }
    menu.addSubMenu("Window size", sizes, true);
    menu.addSeparator();

    menu.addSectionHeader("MIDI");
    menu.addItem(-1, "Right-click a control to learn it", false, false);
    // One mapping is enough to enable the clear item, so the search stops at the first hit.
    // Parameters without an id are passed over, since mappings are looked up by id.
    bool anyMapped = false;
    for (auto* parameter : processor.getParameters())
    {
        if (anyMapped)
            break;
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter))
        {
            int controller = -1, channel = -1;
            anyMapped = processor.midiLearn.findMapping(withId->paramID, controller, channel);
        }
    }
    menu.addItem(2, "Clear all MIDI mappings", anyMapped, false);
    menu.addSeparator();

    // This item runs its own action instead of going through handleSettingsMenuResult, so it needs
    // its own guard against the overlay being gone.
    juce::Component::SafePointer<qflnotices::Overlay> overlay(&noticesOverlay);
    menu.addItem(juce::String::fromUTF8("Third-party notices\xe2\x80\xa6"), [overlay] {
        if (overlay != nullptr)
            overlay->show();
    });
    menu.addSeparator();

    menu.addItem(1, "About " + juce::String(JucePlugin_Name) + juce::String::fromUTF8("\xe2\x80\xa6"), true, false);
    menu.addItem(-1, "Version " + juce::String(JucePlugin_VersionString), false, false);
    return menu;
}

void ZephelEditor::showSettingsMenu()
{
    juce::Component::SafePointer<ZephelEditor> safeThis(this);
    buildSettingsMenu().showMenuAsync(menuOptionsFor(settingsKey), [safeThis](int id) {
        if (safeThis != nullptr)
            safeThis->handleSettingsMenuResult(id);
    });
}

void ZephelEditor::handleSettingsMenuResult(int id)
{
    // 0 is a dismissed menu; the information rows use -1.
    if (id <= 0)
        return;

    if (id == 1)
    {
        presetFileDialogs.showAlert(JucePlugin_Name, "Version " + juce::String(JucePlugin_VersionString) + "\n"
                                                         + "Quillfern\n" + quillfern::update::makerWebsiteUrl());
    }
    else if (id == 2)
    {
        processor.midiLearn.clearMappings();
    }
    else if (id > 100)
    {
        // Item 225 gives 1.25, which makes a 960 x 600 canvas 1200 x 750. The clamp keeps any id
        // within the window's allowed scales.
        const float scale = juce::jlimit(minWindowScale, maxWindowScale, static_cast<float>(id - 100) / 100.0f);
        setSize(static_cast<int>(std::nearbyint(logicalWidth * static_cast<double>(scale))),
                static_cast<int>(std::nearbyint(logicalHeight * static_cast<double>(scale))));
    }
}

void ZephelEditor::saveWindowScale()
{
    // Only the width is read, the same ratio that buildSettingsMenu compares with the size
    // factors.
    writeWindowScale(static_cast<float>(getWidth()) / static_cast<float>(logicalWidth), settingsApplicationName);
}
