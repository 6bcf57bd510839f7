/*
 * Turns the text of a fetched update list into typed records, but only once its signature has been
 * verified. parseManifest unwraps an outer JSON document, decodes the payload it carries, verifies
 * the signature over those bytes and only then parses them as a second JSON document. Small
 * helpers check single fields, and a refusal leaves through failure() with an error code and a
 * message. The order matters: the allowed hosts must be known before the products are read,
 * because installer addresses are tested against them.
 */
#include "update/UpdateManifest.h"

#include "update/HttpsFetcher.h"
#include "update/SafeJson.h"
#include "update/VersionNumber.h"

#include <cstring>

namespace quillfern::update
{
namespace
{
// This is 2 to the power 32, one more than an unsigned 32-bit integer can hold, so sizes have to
// stay in 64-bit variables.
constexpr juce::int64 maxInstallerSize = 4294967296LL;

// Leaves the result's manifest default-constructed, so records gathered before a failing check are
// dropped with parseManifest's locals.
ManifestResult failure(int error, const juce::String& message)
{
    ManifestResult result;
    result.error = error;
    result.message = message;
    return result;
}

// Empty text, invalid base64 and text that decodes to no bytes all count as failure. The block's
// content is meaningful only when this returns true.
bool decodeBase64(const juce::String& text, juce::MemoryBlock& bytes)
{
    if (text.isEmpty())
        return false;

    juce::MemoryOutputStream out(bytes, false);
    if (! juce::Base64::convertFromBase64(out, text))
        return false;

    // The stream may allocate more than it has written; flushing trims the block to the decoded
    // length. Without it, getSize() could report too much, and both the 64-byte signature check
    // and the signed message depend on that size.
    out.flush();
    return bytes.getSize() > 0;
}

// The schema's value converted to an integer is 1. Numbers are taken by their value: the framework's conversion
// of a double outside the int range is undefined behaviour, and of a 64-bit integer keeps only its low bits.
bool isSchemaOne(const juce::var& value)
{
    if (value.isInt64())
        return static_cast<juce::int64>(value) == 1;

    if (value.isDouble())
    {
        // The range test mirrors truncation towards zero: 1.9 counts as 1, 0.9 does not. NaN fails
        // both comparisons.
        const auto d = static_cast<double>(value);
        return d >= 1.0 && d < 2.0;
    }

    // A missing member converts to 0 and is refused here.
    return static_cast<int>(value) == 1;
}

bool isSha256Text(const juce::String& text)
{
    // The length test is needed as well, since containsOnly() is also true for empty text.
    return text.length() == 64 && text.containsOnly("0123456789abcdef");
}

// A whole JSON number from 1 to 4294967296; fractions, exponents and texts count as no size.
bool readSize(const juce::var& value, juce::int64& size)
{
    if (! value.isInt() && ! value.isInt64())
        return false;

    const auto n = static_cast<juce::int64>(value);
    if (n < 1 || n > maxInstallerSize)
        return false;

    size = n;
    return true;
}

// An unusable entry is skipped, not fatal: "Example.com" is left out rather than lower-cased,
// while "example.com" stays. Anything but an array gives an empty list, which parseManifest
// refuses.
juce::StringArray readAllowedHosts(const juce::var& list)
{
    juce::StringArray hosts;

    if (const auto* entries = list.getArray())
    {
        for (const auto& entry : *entries)
        {
            if (! entry.isString())
                continue;

            const auto host = entry.toString();
            if (host.isNotEmpty() && host == host.toLowerCase())
                hosts.add(host);
        }
    }

    return hosts;
}
} // namespace

ManifestResult parseManifest(const juce::String& text, const Ed25519PublicKey& publicKey)
{
    const juce::String tag(manifestFormatTag);

    // 1. The outer document.
    const auto outer = parseExternalJson(text);
    if (! outer.isObject() || outer["format"].toString() != tag || ! outer["payload"].isString())
        return failure(ManifestResult::notAManifest, "not a Quillfern update manifest");

    // 2. The signature member is looked at before the payload is decoded.
    const auto signatureText = outer["signature"].toString();
    // A missing member reads as empty text, so an absent signature is reported as notSigned even
    // when the payload is broken too.
    if (signatureText.isEmpty())
        return failure(ManifestResult::notSigned, "the update list is not signed");

    // 3. The payload.
    juce::MemoryBlock payload;
    if (! decodeBase64(outer["payload"].toString(), payload))
        return failure(ManifestResult::notAManifest, "the update list's payload is not base64");

    // 4. The signature's form.
    juce::MemoryBlock signatureBytes;
    // The exact length is what the memcpy below relies on.
    if (! decodeBase64(signatureText, signatureBytes) || signatureBytes.getSize() != 64)
        return failure(ManifestResult::badSignature, "the update list's signature is malformed");

    // 5. The signature covers the tag, a line feed and the payload bytes.
    juce::MemoryBlock message;
    // The byte count leaves out the terminating zero. The tag takes 21 bytes and the line feed
    // one, so a 100-byte payload gives a message of 122 bytes.
    message.append(tag.toRawUTF8(), tag.getNumBytesAsUTF8());
    message.append("\n", 1);
    message.append(payload.getData(), payload.getSize());

    Ed25519Signature signature {};
    std::memcpy(signature.data(), signatureBytes.getData(), signature.size());

    if (! verifyEd25519(message.getData(), message.getSize(), signature, publicKey))
        return failure(ManifestResult::badSignature, "the update list's signature does not verify");

    // 6. The signed document.
    // The payload is held to UTF-8 as the reply is: a malformed sequence would be walked past its end.
    const auto inner = parseExternalJson(textFromUtf8(payload.getData(), payload.getSize()));
    if (! inner.isObject() || ! isSchemaOne(inner["schema"]))
        return failure(ManifestResult::badContent, "unknown update list schema");

    UpdateManifest manifest;

    // 7.
    manifest.issued = inner["issued"].toString();

    // 8.
    manifest.allowedHosts = readAllowedHosts(inner["allowed_hosts"]);
    if (manifest.allowedHosts.isEmpty())
        return failure(ManifestResult::badContent, "the update list names no download hosts");

    // 9.
    const auto& products = inner["products"];
    if (! products.isObject() || products.getDynamicObject() == nullptr)
        return failure(ManifestResult::badContent, "the update list has no products");

    // 10. to 12. Products and their platforms in document order; the first that fails ends the parse.
    for (const auto& productEntry : products.getDynamicObject()->getProperties())
    {
        const auto& product = productEntry.value;

        ProductRelease release;
        release.id = productEntry.name.toString();
        release.name = product["name"].toString();
        release.notes = product["notes"].toString();
        release.page = product["page"].toString();
        const auto version = parseVersion(product["version"].toString());

        if (! version.has_value() || release.name.isEmpty())
            return failure(ManifestResult::badContent, release.id + ": no name or version");

        if (release.page.isNotEmpty() && ! release.page.startsWith("https://"))
            return failure(ManifestResult::badContent, release.id + ": the page is not https");

        const auto& platforms = product["platforms"];
        // An empty platforms object passes, giving a release without installers.
        if (! platforms.isObject() || platforms.getDynamicObject() == nullptr)
            return failure(ManifestResult::badContent, release.id + ": no platforms");

        release.version = *version;

        // One bad entry refuses the whole list, whichever platform the running build is for.
        for (const auto& platformEntry : platforms.getDynamicObject()->getProperties())
        {
            const auto& platform = platformEntry.value;
            const auto platformId = platformEntry.name.toString();
            const auto label = release.id + " " + platformId;

            PlatformInstaller installer;
            installer.url = platform["url"].toString();
            installer.sha256 = platform["sha256"].toString();
            installer.minOs = platform["min_os"].toString();

            if (! isAllowedUrl(installer.url, manifest.allowedHosts))
                return failure(ManifestResult::badContent, label + ": the installer is not https on an allowed host");

            if (! readSize(platform["size"], installer.size))
                return failure(ManifestResult::badContent, label + ": no size");

            if (! isSha256Text(installer.sha256))
                return failure(ManifestResult::badContent, label + ": no sha256");

            // The text is parsed only to prove that it is a version; the record keeps it as
            // written.
            if (installer.minOs.isNotEmpty() && ! parseVersion(installer.minOs).has_value())
                return failure(ManifestResult::badContent, label + ": min_os is not a version");

            release.platforms[platformId] = installer;
        }

        // Reached only when every platform of the product has passed. The map sorts by id, so
        // document order is not kept.
        manifest.products[release.id] = release;
    }

    ManifestResult result;
    result.manifest = std::move(manifest);
    return result;
}
} // namespace quillfern::update
