#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace quillfern::update
{
// A version is 1 to 4 whole-number parts of at most six digits each, kept as written: 1.0 and 1.0.0 are different
// lists that compare equal. Where a text may fail to parse, nothing stands for "not a version"; each caller says
// what that means.
using Version = std::vector<int>;
using OptionalVersion = std::optional<Version>;

// Trims the text, drops one leading "v" or "V", then reads dot-separated runs of digits. Gives nothing for an empty
// text, any other character, a leading, trailing or doubled ".", a part longer than six digits, or more than four
// parts. Leading zeros are allowed ("007" is 7).
OptionalVersion parseVersion(const juce::String& text);

// -1 when a is older than b, 0 when they are equal, 1 when a is newer; a missing part counts as 0.
int compareVersions(const Version& a, const Version& b);

// Each part in plain decimal, joined with ".".
juce::String versionToString(const Version& version);

// The version in an operating-system name such as "Windows 8.1": the last word that begins with a digit, parsed as
// a version. Nothing when no word begins with a digit or that word is not a version.
OptionalVersion versionFromOsName(const juce::String& osName);

// The running operating system's version, read from the framework's name for it; nothing when it is not known.
OptionalVersion getOsVersion();
} // namespace quillfern::update
