/*
 * Tests the values the update code is configured with, checking them against the rule that the
 * fetching code applies to addresses, and the parsing of a hex public key into bytes. Nothing is
 * fetched.
 */
#include "update/HttpsFetcher.h"
#include "update/UpdateSettings.h"

#include <gtest/gtest.h>

using namespace quillfern::update;

namespace
{
TEST(UpdateSettings, TheUpdateListAddressPassesTheCheckJobsOwnRule)
{
    // The check job allows only the address's own host, in lower case.
    const auto address = updateListUrl();
    const juce::StringArray ownHost { juce::URL(address).getDomain().toLowerCase() };

    EXPECT_TRUE(isAllowedUrl(address, ownHost)) << address;
    EXPECT_TRUE(makerWebsiteUrl().startsWith("https://")) << makerWebsiteUrl();
    EXPECT_TRUE(productEditionSuffix().containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-"));
}

TEST(UpdateSettings, ReadsAPublicKeyOnlyFromSixtyFourHexDigits)
{
    const juce::String hex { "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a" };

    const auto key = publicKeyFromHex(hex);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ((*key)[0], 0xd7);
    EXPECT_EQ((*key)[1], 0x5a);
    EXPECT_EQ((*key)[31], 0x1a);
    EXPECT_EQ(publicKeyFromHex(hex.toUpperCase()), key);

    // The last three bad inputs keep the full length of 64 characters, so a length check alone
    // would let them through; each digit must be checked too.
    for (const auto& bad : { juce::String(), hex.dropLastCharacters(1), hex + "0", hex.replaceCharacter('a', 'g'),
                             " " + hex.substring(1), "0x" + hex.substring(2) })
        EXPECT_FALSE(publicKeyFromHex(bad).has_value()) << bad;
}
} // namespace
