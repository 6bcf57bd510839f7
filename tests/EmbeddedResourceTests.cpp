/*
 * Compares the main table's embedded files, byte for byte, with those in the resource folder and
 * checks that lookups match names exactly. Data is reached by file name or by an identifier
 * derived from it, and the notices table has its own pair of lookups. The identifier rule is
 * restated here and pinned with literal examples.
 */
#include "resources/EmbeddedResources.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// A resource added to the main table needs a line here to be compared. The notices file is left
// out because it is looked up through its own table.
const char* const mainTable[] = {
    "cafe-restroom-fog@1x.png",  "cafe-restroom-fog@2x.png",  "cafe-restroom-glow@1x.png",
    "cafe-restroom-glow@2x.png", "cafe-restroom@1x.jpg",      "cafe-restroom@2x.jpg",
    "guest-bathtub-fog@1x.png",  "guest-bathtub-fog@2x.png",  "guest-bathtub-glow@1x.png",
    "guest-bathtub-glow@2x.png", "guest-bathtub@1x.jpg",      "guest-bathtub@2x.jpg",
    "hotel-bathroom-fog@1x.png", "hotel-bathroom-fog@2x.png", "hotel-bathroom-glow@1x.png",
    "hotel-bathroom-glow@2x.png", "hotel-bathroom@1x.jpg",    "hotel-bathroom@2x.jpg",
    "hotel-bathroom.wav",        "cafe-restroom.wav",         "guest-bathtub.wav",
    "DMSans-Regular.ttf",        "DMSans-Bold.ttf",           "quillfern-wordmark-white.png",
};

// The identifier rule: letters and digits only, the dot before the extension becomes "_".
std::string identifierFor(const std::string& fileName)
{
    std::string id;
    // The last dot becomes the underscore and earlier ones are dropped like other punctuation.
    // Names that differ only in punctuation therefore collide: "a-b.png" and "ab.png" both give
    // "ab_png".
    const auto dot = fileName.rfind('.');
    for (size_t i = 0; i < fileName.size(); ++i)
    {
        const char c = fileName[i];
        if (i == dot)
            id += '_';
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            id += c;
    }
    return id;
}

// Reads a file into a string used as a byte container; passing the length keeps zero bytes. A file
// that cannot be read gives an empty string, which the callers notice when they compare sizes.
std::string sourceFile(const char* name)
{
    juce::File file(juce::String(TILVANE_RESOURCE_DIR) + "/" + name);
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
}
} // namespace

TEST(EmbeddedResources, EveryFileIsEmbeddedExactlyAsItLiesInTheFolder)
{
    for (const char* name : mainTable)
    {
        SCOPED_TRACE(name);
        // An impossible size, so the lookup has to set it.
        int size = -1;
        const char* data = findEmbeddedFile(name, size);
        ASSERT_NE(data, nullptr);
        const auto expected = sourceFile(name);
        // Must be fatal and come before memcmp(), which would read past the embedded data if the
        // source file were longer.
        ASSERT_EQ(static_cast<size_t>(size), expected.size());
        EXPECT_EQ(std::memcmp(data, expected.data(), expected.size()), 0);

        int byIdSize = -1;
        // Comparing pointers, not contents, shows that both lookups lead to the same copy.
        EXPECT_EQ(findEmbeddedResource(identifierFor(name).c_str(), byIdSize), data);
        EXPECT_EQ(byIdSize, size);
    }
}

TEST(EmbeddedResources, KnownIdentifiersAndContents)
{
    int size = 0;
    const char* wav = findEmbeddedFile("hotel-bathroom.wav", size);
    ASSERT_NE(wav, nullptr);
    // A WAV file begins with these four bytes.
    EXPECT_EQ(std::string(wav, 4), "RIFF");
    // Literal results keep the rule honest, as the test above trusts identifierFor() for its
    // expected names.
    EXPECT_EQ(identifierFor("cafe-restroom-fog@1x.png"), "caferestroomfog1x_png");
    EXPECT_EQ(identifierFor("DMSans-Regular.ttf"), "DMSansRegular_ttf");
    EXPECT_NE(findEmbeddedResource("caferestroomfog1x_png", size), nullptr);
    EXPECT_NE(findEmbeddedResource("DMSansBold_ttf", size), nullptr);
    EXPECT_NE(findNoticesResource("THIRDPARTYNOTICES_txt", size), nullptr);
}

TEST(EmbeddedResources, LookupsFindExactNamesOnly)
{
    struct Case
    {
        // The four lookups share this signature, so one loop can run them all.
        const char* (*lookup)(const char*, int&);
        const char* name;
        const char* what;
    };
    const Case misses[] = {
        { findEmbeddedFile, "Hotel-Bathroom.wav", "letter case differs" },
        { findEmbeddedFile, "HOTEL-BATHROOM.WAV", "letter case differs" },
        { findEmbeddedFile, "hotel-bathroom", "no extension" },
        { findEmbeddedFile, "", "empty name" },
        { findEmbeddedFile, nullptr, "null name" },
        { findEmbeddedFile, "hotelbathroom_wav", "identifier given as file name" },
        { findEmbeddedFile, "THIRD-PARTY-NOTICES.txt", "notices are a table of their own" },
        { findEmbeddedFile, "hotel-bathroom.wav ", "trailing space" },
        { findEmbeddedResource, "hotel-bathroom.wav", "file name given as identifier" },
        { findEmbeddedResource, "", "empty identifier" },
        { findEmbeddedResource, nullptr, "null identifier" },
        { findEmbeddedResource, "THIRDPARTYNOTICES_txt", "notices identifier in the main table" },
        { findNoticesFile, "hotel-bathroom.wav", "main-table file in the notices table" },
        { findNoticesFile, "third-party-notices.txt", "letter case differs" },
        { findNoticesFile, "THIRDPARTYNOTICES_txt", "identifier given as file name" },
        { findNoticesResource, "hotelbathroom_wav", "main-table identifier in the notices table" },
        { findNoticesResource, "THIRD-PARTY-NOTICES.txt", "file name given as identifier" },
    };
    for (const auto& c : misses)
    {
        // Starts non-zero, so that 0 afterwards shows that a failed lookup clears the size.
        int size = 123;
        EXPECT_EQ(c.lookup(c.name, size), nullptr) << c.what;
        EXPECT_EQ(size, 0) << c.what;
    }

    int size = 0;
    const char* notices = findNoticesFile("THIRD-PARTY-NOTICES.txt", size);
    ASSERT_NE(notices, nullptr);
    EXPECT_EQ(static_cast<size_t>(size), sourceFile("THIRD-PARTY-NOTICES.txt").size());
}
