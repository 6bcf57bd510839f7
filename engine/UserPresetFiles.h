#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class KLPMProcessor;

// The outcome of loading or saving a user preset file: a success flag, a message for the user (empty on success)
// and the file concerned (the file that was read, or the target of a save).
struct PresetFileResult
{
    bool success = false;
    juce::String message;
    juce::File file;

    ~PresetFileResult();
};

// User preset files live in Documents/Quillfern/Tilvane/Presets. ".tilvanepreset" is written and read;
// ".tilvpreset" is read too. A file must hold 1 to maxPresetFileBytes bytes to be read.
inline constexpr const char* presetFileExtension = ".tilvanepreset";
inline constexpr const char* legacyPresetFileExtension = ".tilvpreset";
inline constexpr juce::int64 maxPresetFileBytes = 1048576;

// The presets folder, without touching the disk.
juce::File getPresetsFolder();
// The presets folder, created with any missing parents when it does not exist (a failure is left to the save).
juce::File ensurePresetsFolder();

// Checks a preset file and, when every check passes, hands over its parsed XML; changes nothing else.
PresetFileResult readPresetFile(const juce::File& file, std::unique_ptr<juce::XmlElement>& xml);

// Reads a preset file and applies it to the processor, named after the file (one undo step).
PresetFileResult loadPresetFile(KLPMProcessor& processor, const juce::File& file);

// Writes the processor's current settings to the file that presetFileFor makes of the chosen one. The text goes
// to a temporary file beside the target first and replaces it only once every byte is on the disk, so a failed
// save (a full disk among them) leaves an earlier file as it was. A replaced file keeps its permissions; a
// preset that is a symbolic link stays one, and the file it leads to gets the settings.
PresetFileResult savePresetFile(KLPMProcessor& processor, const juce::File& chosenFile);

// The file that a save really writes for a chosen file: its stem with ".tilvanepreset", in the same folder.
juce::File presetFileFor(const juce::File& chosenFile);

// The name that the save dialog proposes for a preset's display name ("Room / Powder Room" gives "Powder Room").
juce::String defaultPresetFileName(const juce::String& presetDisplayName);
