#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class KLPMProcessor;

namespace zephel
{
// The file patterns of both preset dialogs.
inline constexpr const char* presetFilePatterns = "*.tilvanepreset;*.tilvpreset";

// What the editor asks a file dialog to show.
struct FileDialogRequest
{
    juce::String title;
    int flags = 0; // juce::FileBrowserComponent flags
    juce::String filePatterns;
    juce::File startFile; // a file to propose, or a folder to start in
};

// The name of the preset in use: the user preset's name when one is loaded or saved, else the current factory
// program's name.
juce::String getPresetDisplayName(KLPMProcessor& processor);

// The file name (without extension) that the save dialog proposes for a preset's display name. A name that would
// make a file of dots only ("." or "..", and so a hidden file with no name of its own) becomes "My preset".
juce::String proposedPresetFileName(const juce::String& presetDisplayName);

// The editor's "Save preset" and "Load preset" dialogs and the alerts that report a failed save or load.
//
// The editor owns one instance. Everything runs on the message thread; dialogs and alerts are asynchronous and
// their callbacks do nothing once the editor (or this object) is gone. There is one file dialog at a time:
// launching a dialog replaces, and so closes, the previous one, and a replaced dialog never calls back.
class PresetFileDialogs
{
public:
    using ChosenFileCallback = std::function<void(const juce::File&)>;
    // Shows a dialog and calls onChosen with the chosen file, or with an empty file when it was cancelled.
    using Launcher = std::function<void(const FileDialogRequest& request, ChosenFileCallback onChosen)>;
    using AlertPresenter = std::function<void(const juce::String& title, const juce::String& message)>;

    // editor: the component whose lifetime the callbacks follow, and the alerts' associated component.
    PresetFileDialogs(KLPMProcessor& processor, juce::Component& editor);
    ~PresetFileDialogs();

    // Called after every preset action, so that the preset field and the keys show the new state.
    std::function<void()> refreshControlStates;
    // Menus and alerts are drawn with the editor's look and feel (not owned; must outlive this object).
    juce::LookAndFeel* lookAndFeel = nullptr;

    // The save dialog, proposing the display name's file in the presets folder; saves the chosen file and
    // reports a failure in an alert.
    void showSavePresetDialog();
    // The load dialog, starting in the presets folder; loads the chosen file through loadUserPreset.
    void showLoadPresetDialog();
    // Loads a user preset file, reports a failure in an alert and returns the success flag.
    bool loadUserPreset(const juce::File& file);

    // Replaces the editor's file dialog with a new one and launches it. The callback runs only when a file was
    // chosen, the editor and this object still exist and no later dialog has replaced this one.
    void launchFileChooser(const juce::String& title, int flags, const juce::String& filePatterns,
                           const juce::File& startFileOrFolder, ChosenFileCallback callback);

    // An alert with one "OK" button, modal, associated with the editor, deleted when dismissed. An alert still
    // open when this object goes is closed with it, since it draws with the editor's look and feel.
    void showAlert(const juce::String& title, const juce::String& message);

    // The dialog of the most recent launch (null before the first one, or when a launcher is set).
    juce::FileChooser* getFileChooser() const noexcept { return fileChooser.get(); }

    // Replace the framework's dialog and alert window (the unit tests, which have no display). Empty: the
    // framework's native file dialog and an AlertWindow.
    Launcher launcher;
    AlertPresenter alertPresenter;

    static constexpr int saveDialogFlags = juce::FileBrowserComponent::saveMode
                                           | juce::FileBrowserComponent::canSelectFiles
                                           | juce::FileBrowserComponent::warnAboutOverwriting;
    static constexpr int loadDialogFlags = juce::FileBrowserComponent::openMode
                                           | juce::FileBrowserComponent::canSelectFiles;

private:
    void launchWithFramework(const FileDialogRequest& request, ChosenFileCallback onChosen);
    void showAlertWindow(const juce::String& title, const juce::String& message);

    KLPMProcessor& processor;
    juce::Component& editor;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::uint32 dialogGeneration = 0;
    std::vector<juce::Component::SafePointer<juce::AlertWindow>> openAlerts;

    JUCE_DECLARE_WEAK_REFERENCEABLE(PresetFileDialogs)
    JUCE_DECLARE_NON_COPYABLE(PresetFileDialogs)
};
} // namespace zephel
