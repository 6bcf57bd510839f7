/*
 * Hands the build's four macros to the update checker; leaving one undefined stops the build. The
 * key is decoded on each call to updatePublicKey(), so a malformed one shows up at run time as an
 * empty optional.
 */
#include "update/UpdateSettings.h"

#ifndef TILVANE_UPDATE_URL
 #error "TILVANE_UPDATE_URL must be defined by the build"
#endif
#ifndef TILVANE_WEBSITE_URL
 #error "TILVANE_WEBSITE_URL must be defined by the build"
#endif
#ifndef TILVANE_UPDATE_PUBLIC_KEY
 #error "TILVANE_UPDATE_PUBLIC_KEY must be defined by the build"
#endif
#ifndef TILVANE_EDITION_SUFFIX
 #error "TILVANE_EDITION_SUFFIX must be defined by the build"
#endif

namespace quillfern::update
{
juce::String updateListUrl()
{
    return TILVANE_UPDATE_URL;
}

juce::String makerWebsiteUrl()
{
    return TILVANE_WEBSITE_URL;
}

juce::String productEditionSuffix()
{
    return TILVANE_EDITION_SUFFIX;
}

std::optional<Ed25519PublicKey> updatePublicKey()
{
    return publicKeyFromHex(TILVANE_UPDATE_PUBLIC_KEY);
}

std::optional<Ed25519PublicKey> publicKeyFromHex(const juce::String& hex)
{
    Ed25519PublicKey key {};

    // Checked first because getHexValue32() reports no errors.
    if (hex.length() != static_cast<int>(key.size() * 2) || ! hex.containsOnly("0123456789abcdefABCDEF"))
        return std::nullopt;

    // Two digits make one byte, high digit first: "a0" gives 160.
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(hex.substring(static_cast<int>(i * 2), static_cast<int>(i * 2 + 2))
                                               .getHexValue32());

    return key;
}
} // namespace quillfern::update
