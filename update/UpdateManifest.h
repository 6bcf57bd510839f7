#pragma once

#include "update/Ed25519.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace quillfern::update
{
// The tag that begins every update list and, followed by a line feed, the message that its signature covers.
inline constexpr const char* manifestFormatTag = "qfl-update-manifest/1";

// The largest update list the checker reads.
inline constexpr size_t maxManifestBytes = 1048576;

// One release's installer for one platform.
struct PlatformInstaller
{
    juce::String url;
    juce::int64 size = 0;
    juce::String sha256; // 64 lower-case hexadecimal digits
    juce::String minOs;  // the "min_os" text as written; empty when there is no minimum
};

// The newest release of one product, with its installers keyed by platform id.
struct ProductRelease
{
    juce::String id;
    juce::String name;
    juce::String notes;
    juce::String page; // empty, or an https address
    std::vector<int> version;
    std::map<juce::String, PlatformInstaller> platforms;
};

struct UpdateManifest
{
    juce::String issued;
    juce::StringArray allowedHosts; // the kept entries, in list order
    std::map<juce::String, ProductRelease> products;
};

// error 0: the list passed and manifest holds it. Otherwise manifest is empty and message says why:
// 1 not an update list or the payload is not base64; 2 not signed; 3 the signature is malformed or does not
// verify; 4 the signed content is not acceptable.
struct ManifestResult
{
    enum Error
    {
        ok = 0,
        notAManifest = 1,
        notSigned = 2,
        badSignature = 3,
        badContent = 4
    };

    int error = ok;
    juce::String message;
    UpdateManifest manifest;
};

// Checks the fetched update list (the reply read as UTF-8 text) against the list's public key and reads it into
// its records. Stops at the first failing check; nothing read before it is returned.
ManifestResult parseManifest(const juce::String& text, const Ed25519PublicKey& publicKey);
} // namespace quillfern::update
