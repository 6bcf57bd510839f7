/*
 * Turns version texts into lists of numbers and compares them part by part. The system's version
 * takes the same path: getOsVersion() passes the name to versionFromOsName(), which picks a word
 * for parseVersion().
 */
#include "update/VersionNumber.h"

namespace quillfern::update
{
namespace
{
constexpr int maxParts = 4;
// Keeps a part at 999999 or below, so the sum in parseVersion() cannot overflow an int.
constexpr int maxDigitsPerPart = 6;
} // namespace

OptionalVersion parseVersion(const juce::String& text)
{
    auto rest = text.trim();

    if (rest.startsWithChar('v') || rest.startsWithChar('V'))
        rest = rest.substring(1);

    // After this only digits and single inner dots remain, which the digit arithmetic below relies
    // on.
    if (rest.isEmpty() || ! rest.containsOnly("0123456789.") || rest.startsWithChar('.') || rest.endsWithChar('.')
        || rest.contains(".."))
        return std::nullopt;

    const auto pieces = juce::StringArray::fromTokens(rest, ".", "");

    if (pieces.size() < 1 || pieces.size() > maxParts)
        return std::nullopt;

    Version version;
    version.reserve(static_cast<size_t>(pieces.size()));

    for (const auto& piece : pieces)
    {
        if (piece.isEmpty() || piece.length() > maxDigitsPerPart)
            return std::nullopt;

        int value = 0;
        for (auto p = piece.getCharPointer(); ! p.isEmpty(); ++p)
            value = value * 10 + static_cast<int>(*p - '0');

        version.push_back(value);
    }

    return version;
}

// Compares numbers, not text: 1.9 is older than 1.10, and 1.2 equals 1.2.0.
int compareVersions(const Version& a, const Version& b)
{
    const auto length = std::max(a.size(), b.size());

    for (size_t i = 0; i < length; ++i)
    {
        const auto partA = i < a.size() ? a[i] : 0;
        const auto partB = i < b.size() ? b[i] : 0;

        if (partA != partB)
            return partA < partB ? -1 : 1;
    }

    return 0;
}

// Leading zeros are not restored: "1.07" comes back as "1.7".
juce::String versionToString(const Version& version)
{
    juce::StringArray parts;
    for (const auto part : version)
        parts.add(juce::String(part));

    return parts.joinIntoString(".");
}

OptionalVersion versionFromOsName(const juce::String& osName)
{
    const auto words = juce::StringArray::fromTokens(osName, " ", "");

    for (int i = words.size(); --i >= 0;)
    {
        const auto& word = words[i];

        // The first match from the end decides: if it does not parse, as with "10x", earlier words
        // are not tried.
        if (word.isNotEmpty() && word[0] >= '0' && word[0] <= '9')
            return parseVersion(word.upToFirstOccurrenceOf(" ", false, false));
    }

    return std::nullopt;
}

OptionalVersion getOsVersion()
{
    return versionFromOsName(juce::SystemStats::getOperatingSystemName());
}
} // namespace quillfern::update
