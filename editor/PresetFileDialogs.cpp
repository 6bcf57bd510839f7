/*
 * Runs the save and load dialogs for user presets and reports failures in alerts. Both dialogs go
 * through launchFileChooser, which wraps the action in a guard and hands it to the launcher, if
 * one is set, or to JUCE's own chooser. The chosen file comes back later, so the guard drops an
 * answer whose editor, owner or dialog is no longer current. The alerts left open are tracked so
 * that the destructor can close them.
 */
#include "editor/PresetFileDialogs.h"

#include "engine/KLPMProcessor.h"
#include "engine/UserPresetFiles.h"

namespace zephel
{
juce::String getPresetDisplayName(KLPMProcessor& processor)
{
    // A user preset's name hides the name of the current program until it is empty again.
    if (processor.userPresetName.isNotEmpty())
        return processor.userPresetName;
    return processor.getProgramName(processor.getCurrentProgram());
}

juce::String proposedPresetFileName(const juce::String& presetDisplayName)
{
    // An empty name would also take the fallback below, since containsOnly is true for an empty
    // string.
    const auto name = defaultPresetFileName(presetDisplayName);
    // "." or ".." followed by the extension names a hidden file whose stem is no name at all.
    if (name.containsOnly("."))
        return "My preset";
    return name;
}

PresetFileDialogs::PresetFileDialogs(KLPMProcessor& p, juce::Component& e) : processor(p), editor(e)
{
}

PresetFileDialogs::~PresetFileDialogs()
{
    // Windows already dismissed have left null pointers here; those still open are deleted now.
    for (auto& alert : openAlerts)
        if (auto* window = alert.getComponent())
            delete window;

    // Destroying the dialog closes it; its callback is never called afterwards.
    fileChooser.reset();
}

void PresetFileDialogs::showSavePresetDialog()
{
    const auto proposal = ensurePresetsFolder().getChildFile(proposedPresetFileName(getPresetDisplayName(processor))
                                                             + presetFileExtension);

    // Capturing this is sound because launchFileChooser calls the function only after checking
    // that the object still exists.
    launchFileChooser("Save preset", saveDialogFlags, presetFilePatterns, proposal, [this](const juce::File& file) {
        const auto result = savePresetFile(processor, file);
        if (!result.success)
            showAlert("The preset was not saved", result.message);
        // The controls are refreshed after a failure too.
        if (refreshControlStates)
            refreshControlStates();
    });
}

void PresetFileDialogs::showLoadPresetDialog()
{
    launchFileChooser("Load preset", loadDialogFlags, presetFilePatterns, ensurePresetsFolder(),
                      [this](const juce::File& file) { loadUserPreset(file); });
}

bool PresetFileDialogs::loadUserPreset(const juce::File& file)
{
    // The dialog's callback ends here, but a file can also be passed directly; the result tells
    // such a caller whether it loaded.
    const auto result = loadPresetFile(processor, file);
    if (!result.success)
        showAlert("The preset was not loaded", result.message);
    if (refreshControlStates)
        refreshControlStates();
    return result.success;
}

void PresetFileDialogs::launchFileChooser(const juce::String& title, int flags, const juce::String& filePatterns,
                                          const juce::File& startFileOrFolder, ChosenFileCallback callback)
{
    // Each dialog takes the next number and its answer counts only while that number is the
    // latest. If dialog 1 is still pending when dialog 2 opens, the counter reads 2 and the answer
    // from 1 is ignored.
    const auto generation = ++dialogGeneration;
    juce::Component::SafePointer<juce::Component> safeEditor(&editor);
    juce::WeakReference<PresetFileDialogs> self(this);

    ChosenFileCallback onChosen = [safeEditor, self, generation, callback](const juce::File& chosen) {
        if (safeEditor == nullptr || self == nullptr || self->dialogGeneration != generation)
            return;
        if (chosen.getFullPathName().isEmpty())
            return; // cancelled
        if (callback)
            callback(chosen);
    };

    const FileDialogRequest request { title, flags, filePatterns, startFileOrFolder };
    // A launcher set by the owner replaces the framework's dialog, so one still held from an
    // earlier call is closed first.
    if (launcher)
    {
        fileChooser.reset();
        launcher(request, std::move(onChosen));
    }
    else
    {
        launchWithFramework(request, std::move(onChosen));
    }
}

void PresetFileDialogs::launchWithFramework(const FileDialogRequest& request, ChosenFileCallback onChosen)
{
    // The new dialog replaces the old one, which closes it and drops its callback.
    fileChooser = std::make_unique<juce::FileChooser>(request.title, request.startFile, request.filePatterns, true);
    fileChooser->launchAsync(request.flags, [onChosen](const juce::FileChooser& chooser) {
        // Take the result first: the callback may replace the dialog that is calling it.
        const auto chosen = chooser.getResult();
        onChosen(chosen);
    });
}

void PresetFileDialogs::showAlert(const juce::String& title, const juce::String& message)
{
    if (alertPresenter)
        alertPresenter(title, message);
    else
        showAlertWindow(title, message);
}

void PresetFileDialogs::showAlertWindow(const juce::String& title, const juce::String& message)
{
    // Dismissed alerts delete themselves and leave null entries, which would otherwise pile up
    // with each new alert.
    openAlerts.erase(std::remove_if(openAlerts.begin(), openAlerts.end(),
                                    [](const auto& alert) { return alert == nullptr; }),
                     openAlerts.end());

    auto* alert = new juce::AlertWindow(title, message, juce::MessageBoxIconType::NoIcon, &editor);
    if (lookAndFeel != nullptr)
        alert->setLookAndFeel(lookAndFeel);
    // Return and Escape both press the only button.
    alert->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey), juce::KeyPress(juce::KeyPress::escapeKey));
    openAlerts.emplace_back(alert);
    // The last argument makes the window delete itself when dismissed, so openAlerts only watches
    // it and must not own it.
    alert->enterModalState(true, nullptr, true);
}
} // namespace zephel
