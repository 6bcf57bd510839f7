/*
 * Checks where the settings file lies, how a window scale becomes text, and how it is written to
 * and read from disk. The read and write functions take no path, so the tests steer them through
 * the environment: a ScopedConfigHome comes first, and only then is settingsFileFor asked for the
 * file to prepare or inspect. Each disk case gets its own sandbox, so no file carries over from
 * one to the next.
 */
#include "editor/WindowSettings.h"

#include "support/ScopedConfigHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

using tilvane::test::ScopedConfigHome;

TEST(WindowSettings, TheFileFollowsTheXdgConfigurationFolder)
{
    struct Case
    {
        const char* what;
        std::optional<juce::String> configHome; // below the sandbox; empty; or unset
        const char* rawValue;                   // when set, XDG_CONFIG_HOME is set to exactly this text instead
        const char* expectedBelowRoot;          // the expected file, relative to the sandbox
    };
    // The last three cases expect the same place: an unset, empty or relative XDG_CONFIG_HOME
    // falls back to .config in the home folder.
    const std::vector<Case> cases {
        { "set", juce::String("cfg"), nullptr, "cfg/Quillfern/Kelpmoor.settings" },
        { "unset", std::nullopt, nullptr, "home/.config/Quillfern/Kelpmoor.settings" },
        { "empty", juce::String(), nullptr, "home/.config/Quillfern/Kelpmoor.settings" },
        { "relative", std::nullopt, "relative/cfg", "home/.config/Quillfern/Kelpmoor.settings" },
    };

    for (const auto& c : cases)
    {
        ScopedConfigHome sandbox(c.configHome);
        // Must come after the sandbox, whose own setting it replaces (the last argument, 1, allows
        // overwriting), and before the path is asked for.
        if (c.rawValue != nullptr)
            ::setenv("XDG_CONFIG_HOME", c.rawValue, 1);
        const auto expected = sandbox.root.getChildFile(c.expectedBelowRoot);

        EXPECT_EQ(settingsFileFor("Kelpmoor").getFullPathName(), expected.getFullPathName()) << c.what;

        // Writing creates the folder and a file in the framework's properties XML.
        writeWindowScale(1.5f);
        const auto xml = juce::parseXML(expected);
        // parseXML gives null for a missing file as well as for malformed text, so this also
        // proves that the write created the file at the expected path.
        ASSERT_NE(xml, nullptr) << c.what;
        EXPECT_TRUE(xml->hasTagName("PROPERTIES")) << c.what;
        // A first write stores the scale and no other key. The count also guarantees that
        // getChildElement(0) below is not null.
        ASSERT_EQ(xml->getNumChildElements(), 1) << c.what;
        const auto* entry = xml->getChildElement(0);
        EXPECT_TRUE(entry->hasTagName("VALUE")) << c.what;
        EXPECT_EQ(entry->getStringAttribute("name"), "windowScale") << c.what;
        EXPECT_EQ(entry->getStringAttribute("val"), "1.5000") << c.what;
    }
}

TEST(WindowSettings, StoredScalesAreClampedToFourDecimals)
{
    struct Case
    {
        float scale;
        const char* text;
    };
    // Values are limited to 0.75 to 2 and NaN becomes 1. 1.99999 lies within the range but rounds
    // up to "2.0000", so rounding does not lead out of it.
    const std::vector<Case> cases {
        { 1.0f, "1.0000" },     { 1.25f, "1.2500" },  { 1.23456f, "1.2346" },
        { 0.5f, "0.7500" },     { 3.0f, "2.0000" },   { 0.75f, "0.7500" },
        { 2.0f, "2.0000" },     { 1.99999f, "2.0000" }, { std::numeric_limits<float>::quiet_NaN(), "1.0000" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatWindowScale(c.scale), c.text) << c.scale;
}

TEST(WindowSettings, ReadingFallsBackToOneAndClamps)
{
    struct Case
    {
        const char* what;
        const char* fileText; // nullptr: no file at all
        float expected;
    };
    // The non-finite check has to come before the clamp: "-inf" gives 1, where clamping alone
    // would give 0.75. "1e300" fits a double but not a float, so it counts as non-finite too and
    // gives 1, while the finite "3" is clamped to 2.
    const std::vector<Case> cases {
        { "no file", nullptr, 1.0f },
        { "no key", "<PROPERTIES><VALUE name=\"other\" val=\"2\"/></PROPERTIES>", 1.0f },
        { "125 %", "<PROPERTIES><VALUE name=\"windowScale\" val=\"1.2500\"/></PROPERTIES>", 1.25f },
        { "too large", "<PROPERTIES><VALUE name=\"windowScale\" val=\"3\"/></PROPERTIES>", 2.0f },
        { "too small", "<PROPERTIES><VALUE name=\"windowScale\" val=\"0.5\"/></PROPERTIES>", 0.75f },
        { "not a number reads as 0", "<PROPERTIES><VALUE name=\"windowScale\" val=\"wide\"/></PROPERTIES>", 0.75f },
        { "NaN", "<PROPERTIES><VALUE name=\"windowScale\" val=\"nan\"/></PROPERTIES>", 1.0f },
        { "infinite", "<PROPERTIES><VALUE name=\"windowScale\" val=\"-inf\"/></PROPERTIES>", 1.0f },
        { "beyond float", "<PROPERTIES><VALUE name=\"windowScale\" val=\"1e300\"/></PROPERTIES>", 1.0f },
        { "key of another case", "<PROPERTIES><VALUE name=\"WindowScale\" val=\"2\"/></PROPERTIES>", 1.0f },
        { "not XML", "windowScale=2", 1.0f },
    };

    for (const auto& c : cases)
    {
        ScopedConfigHome sandbox;
        const auto file = settingsFileFor("Kelpmoor");
        if (c.fileText != nullptr)
        {
            // The folder is made only for cases with a file; the "no file" case needs it absent to
            // show that reading does not create it.
            ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE(file.replaceWithText(c.fileText));
        }

        EXPECT_FLOAT_EQ(readWindowScale(), c.expected) << c.what;

        // Reading leaves the disk as it was: no folder or file appears, an existing file keeps its bytes.
        if (c.fileText == nullptr)
            EXPECT_FALSE(file.getParentDirectory().exists()) << c.what;
        else
            EXPECT_EQ(file.loadFileAsString(), c.fileText) << c.what;
    }
}

// Each block has its own scope, so the first sandbox is gone before the second one is set up.
TEST(WindowSettings, WritingKeepsOtherKeysAndFailsSilently)
{
    {
        ScopedConfigHome sandbox;
        const auto file = settingsFileFor("Kelpmoor");
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        // The stored scale starts at 1, which is also the fallback, so reading 1.25 afterwards can
        // only come from the write.
        ASSERT_TRUE(file.replaceWithText(
            "<PROPERTIES><VALUE name=\"other\" val=\"kept\"/><VALUE name=\"windowScale\" val=\"1\"/></PROPERTIES>"));

        writeWindowScale(1.25f);
        EXPECT_FLOAT_EQ(readWindowScale(), 1.25f);
        EXPECT_EQ(openSettingsFile("Kelpmoor")->getValue("other"), "kept");
    }
    {
        // The configuration folder cannot be made (a plain file stands where it would go), even for root.
        ScopedConfigHome sandbox;
        // A plain file is used because permission bits would not stop root from creating the
        // folder.
        const auto blocker = sandbox.root.getChildFile("config");
        ASSERT_TRUE(blocker.replaceWithText("not a folder"));

        writeWindowScale(1.5f); // must neither throw nor crash
        // Getting 1 and not 1.5 shows that the failed write left nothing behind for the next read,
        // in memory or on disk.
        EXPECT_FLOAT_EQ(readWindowScale(), 1.0f);
        // The write must not clear the obstacle away to make room for its folder.
        EXPECT_TRUE(blocker.existsAsFile());
    }
}
