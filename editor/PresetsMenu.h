#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class KLPMProcessor;

namespace zephel
{
class PresetFileDialogs;

// Item ids of the presets menu. Factory row i is item i + 1; user preset file i is item firstUserPresetId + i.
struct PresetsMenuIds
{
    static constexpr int noSavedPresets = -1;
    static constexpr int firstUserPreset = 10000;
    static constexpr int lastUserPreset = 20000;
    static constexpr int resetToDefault = 20001;
    static constexpr int savePreset = 20002;
    static constexpr int loadPreset = 20003;
    static constexpr int openPresetsFolder = 20004;
    static constexpr int checkForUpdates = 20005;
};

// The user preset files directly in a folder (not recursive; a missing folder gives none and is not created),
// sorted by file name in natural order without regard to case, so "Take 2" comes before "Take 10".
juce::Array<juce::File> findUserPresetFiles(const juce::File& folder);

// The standard item height of the editor's menus: 28 times the look and feel's menu scale, rounded half to even.
int standardMenuItemHeight(float menuScale);

// The options of the presets and settings menus: the editor as parent, the standard item height, and the target's
// screen bounds as the area the menu opens at.
juce::PopupMenu::Options menuOptionsFor(juce::Component& editor, juce::Component& target, float menuScale);

// The presets menu of the editor: factory presets in category submenus, the user's preset files and, from the
// "Menu" key, the actions; and the previous and next preset keys. Message thread only. The editor owns one
// instance, beside its PresetFileDialogs.
class PresetsMenu
{
public:
    // editor: the component whose lifetime the menu's callback follows and the menus' parent.
    PresetsMenu(KLPMProcessor& processor, juce::Component& editor, PresetFileDialogs& dialogs);
    ~PresetsMenu();

    // Called after every preset action, so that the preset field, the undo keys and the controls show it.
    std::function<void()> refreshControlStates;
    // "Check for updates…": starts the editor's update checker.
    std::function<void()> checkForUpdates;
    // The look and feel's menu scale (1 when not set).
    std::function<float()> menuScale;
    // Shows a folder in the file manager; empty: the operating system's own opener.
    std::function<void(const juce::File&)> openFolder;
    // The menus are drawn with the editor's look and feel (not owned; must outlive this object).
    juce::LookAndFeel* lookAndFeel = nullptr;

    // Builds the menu and replaces userPresetFiles with the files it lists.
    juce::PopupMenu buildPresetsMenu(bool withActions);
    // Builds the menu and shows it asynchronously at the target.
    void showPresetsMenu(bool withActions, juce::Component& target);
    // The callback that showPresetsMenu gives the menu: does nothing once the editor or this object is gone.
    std::function<void(int)> makeMenuResultCallback();
    void handlePresetsMenuResult(int id);

    // Previous (-1) or next (+1) factory preset in menu order, wrapping around; from a user preset, previous
    // selects the last one and next the first.
    void stepPreset(int direction);

    // The user preset files of the most recently built menu; entry i is item firstUserPreset + i.
    juce::Array<juce::File> userPresetFiles;

private:
    void openFolderWithSystem(const juce::File& folder);

    KLPMProcessor& processor;
    juce::Component& editor;
    PresetFileDialogs& dialogs;

    JUCE_DECLARE_WEAK_REFERENCEABLE(PresetsMenu)
    JUCE_DECLARE_NON_COPYABLE(PresetsMenu)
};
} // namespace zephel
