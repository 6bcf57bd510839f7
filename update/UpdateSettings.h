#pragma once

#include "update/Ed25519.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace quillfern::update
{
// The update checker's build settings (see the TILVANE_UPDATE_* and TILVANE_WEBSITE_URL cache variables).

// The https address of the signed update list.
juce::String updateListUrl();

// The maker's web site: the download page when a release names none of its own.
juce::String makerWebsiteUrl();

// The edition suffix that follows the code name in this build's product id; empty for the plain edition.
juce::String productEditionSuffix();

// The update list's Ed25519 public key; nothing when the build was given none (no list can then be trusted).
std::optional<Ed25519PublicKey> updatePublicKey();

// Reads 64 hexadecimal digits (either case) into a key; nothing for any other text.
std::optional<Ed25519PublicKey> publicKeyFromHex(const juce::String& hex);
} // namespace quillfern::update
