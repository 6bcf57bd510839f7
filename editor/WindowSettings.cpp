/*
 * Stores the window scale in a per-user settings file and reads it back. Reading and writing both
 * open the file anew through openSettingsFile, so no state is shared between calls. Both
 * directions pass through sanitiseWindowScale, so neither a hand-edited file nor an odd window
 * size brings a scale outside the limits into use.
 */
#include "editor/WindowSettings.h"

#include <cmath>
#include <cstdlib>

juce::PropertiesFile::Options makeSettingsFileOptions(const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.folderName = "Quillfern";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 0;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    return options;
}

juce::File settingsFileFor(const juce::String& applicationName)
{
    const auto options = makeSettingsFileOptions(applicationName);
   #if JUCE_LINUX || JUCE_BSD
    // The framework puts a Linux settings folder straight into the home folder; the XDG base directory rules put
    // configuration under $XDG_CONFIG_HOME, or ~/.config when that is unset, empty or not an absolute path.
    juce::File base;
    if (const char* configHome = std::getenv("XDG_CONFIG_HOME"))
    {
        const juce::String path = juce::String::fromUTF8(configHome);
        if (juce::File::isAbsolutePath(path))
            base = juce::File(path);
    }
    if (base == juce::File())
        base = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config");

    // Built from the same options as on the other platforms, so folder and file name cannot drift
    // apart.
    return base.getChildFile(options.folderName)
        .getChildFile(options.applicationName + options.filenameSuffix);
   #else
    return options.getDefaultFile();
   #endif
}

std::unique_ptr<juce::PropertiesFile> openSettingsFile(const juce::String& applicationName)
{
    return std::make_unique<juce::PropertiesFile>(settingsFileFor(applicationName),
                                                  makeSettingsFileOptions(applicationName));
}

float sanitiseWindowScale(double scale)
{
    const auto narrowed = static_cast<float>(scale);
    // Must come before the clamp, because NaN fails both comparisons of jlimit and would come out
    // unchanged. A finite 3.0 becomes 2.0.
    if (!std::isfinite(narrowed))
        return 1.0f;
    return juce::jlimit(minWindowScale, maxWindowScale, narrowed);
}

juce::String formatWindowScale(float scale)
{
    return juce::String(static_cast<double>(sanitiseWindowScale(scale)), 4);
}

float readWindowScale(const juce::String& applicationName)
{
    const auto settings = openSettingsFile(applicationName);
    // The default of 1.0 covers a missing file as well as a missing key.
    return sanitiseWindowScale(settings->getDoubleValue(windowScaleKey, 1.0));
}

void writeWindowScale(float scale, const juce::String& applicationName)
{
    auto settings = openSettingsFile(applicationName);
    settings->setValue(windowScaleKey, formatWindowScale(scale));
    // The success flag is dropped, which is why a failed write goes unnoticed.
    settings->saveIfNeeded();
}
