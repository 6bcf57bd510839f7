#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The editor's one piece of configuration, the window scale, kept in a small properties file of the framework's
// XML form: "Kelpmoor.settings" in the folder "Quillfern" of the user's application data folder (on Linux the XDG
// configuration folder: $XDG_CONFIG_HOME when it is set to an absolute path, else ~/.config).
//
// Message thread only. Reading never writes; writing fails silently (a read-only folder keeps the old value).

// The code name of the plug-in: the settings file's base name.
inline constexpr const char* settingsApplicationName = "Kelpmoor";
// The settings key of the window width divided by 960.
inline constexpr const char* windowScaleKey = "windowScale";

inline constexpr float minWindowScale = 0.75f;
inline constexpr float maxWindowScale = 2.0f;

// The options of the settings file for a code name: folder "Quillfern", suffix ".settings", XML, every change
// written at once.
juce::PropertiesFile::Options makeSettingsFileOptions(const juce::String& applicationName);

// Where the settings file of a code name lives on this platform.
juce::File settingsFileFor(const juce::String& applicationName);

// Opens (reading, never creating) the settings file of a code name.
std::unique_ptr<juce::PropertiesFile> openSettingsFile(const juce::String& applicationName);

// A scale limited to the window's range; a value that is not finite becomes 1.
float sanitiseWindowScale(double scale);

// The stored text of a scale: clamped to the window's range, with exactly four decimals ("1.2500").
juce::String formatWindowScale(float scale);

// The stored window scale as the editor uses it: 1 when the file or the key is missing, sanitised otherwise.
float readWindowScale(const juce::String& applicationName = settingsApplicationName);

// Stores the scale (clamped, four decimals) and writes the file at once. Fails silently.
void writeWindowScale(float scale, const juce::String& applicationName = settingsApplicationName);
