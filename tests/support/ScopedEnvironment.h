#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tilvane::test
{
// Sets (or, given no value, unsets) one environment variable for the life of the object and puts the old value
// back afterwards, so a test that points HOME or an XDG folder elsewhere leaves the next test as it found it.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* variableName, const std::optional<std::string>& value) : name(variableName)
    {
        if (const char* old = std::getenv(name))
            oldValue = std::string(old);
        set(value);
    }

    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    ~ScopedEnvironment() { set(oldValue); }

    void set(const std::optional<std::string>& value) const
    {
        if (value.has_value())
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> oldValue;
};
} // namespace tilvane::test
