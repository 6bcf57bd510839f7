#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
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
        : oldHome(get("HOME")), oldConfigHome(get("XDG_CONFIG_HOME"))
    {
        root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("tilvane-config-" + juce::Uuid().toString());
        home = root.getChildFile("home");
        home.createDirectory();
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);

        if (configHome.has_value())
        {
            const juce::String value = juce::File::isAbsolutePath(*configHome) || configHome->isEmpty()
                                           ? *configHome
                                           : root.getChildFile(*configHome).getFullPathName();
            ::setenv("XDG_CONFIG_HOME", value.toRawUTF8(), 1);
        }
        else
        {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

    ~ScopedConfigHome()
    {
        restore("HOME", oldHome);
        restore("XDG_CONFIG_HOME", oldConfigHome);
        root.deleteRecursively();
    }

    juce::File root, home;

private:
    static std::optional<std::string> get(const char* name)
    {
        if (const char* value = std::getenv(name))
            return std::string(value);
        return std::nullopt;
    }

    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value.has_value())
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::optional<std::string> oldHome, oldConfigHome;

    JUCE_DECLARE_NON_COPYABLE(ScopedConfigHome)
};
} // namespace tilvane::test
