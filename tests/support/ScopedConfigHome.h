#pragma once

#include "ScopedEnvironment.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace tilvane::test
{
// Points HOME and XDG_CONFIG_HOME into a fresh temporary folder for the life of the object, so that code which
// reads or writes the user's configuration never touches the real one; the old values come back afterwards.
class ScopedConfigHome
{
public:
    // configHome: the XDG_CONFIG_HOME to set, relative to the temporary folder; an empty optional unsets it.
    explicit ScopedConfigHome(std::optional<juce::String> configHome = juce::String("config"))
        : root(juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("tilvane-config-" + juce::Uuid().toString())),
          home(root.getChildFile("home")),
          homeVariable("HOME", home.getFullPathName().toStdString()),
          configHomeVariable("XDG_CONFIG_HOME", configHomeValue(root, configHome))
    {
        home.createDirectory();
    }

    ~ScopedConfigHome() { root.deleteRecursively(); }

    juce::File root, home;

private:
    static std::optional<std::string> configHomeValue(const juce::File& root, const std::optional<juce::String>& value)
    {
        if (!value.has_value())
            return std::nullopt;
        if (juce::File::isAbsolutePath(*value) || value->isEmpty())
            return value->toStdString();
        return root.getChildFile(*value).getFullPathName().toStdString();
    }

    ScopedEnvironment homeVariable, configHomeVariable;

    JUCE_DECLARE_NON_COPYABLE(ScopedConfigHome)
};
} // namespace tilvane::test
