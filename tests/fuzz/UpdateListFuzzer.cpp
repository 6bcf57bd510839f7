// Feeds arbitrary bytes to the update list reader the way the checker meets them. An input that begins with "s" is
// signed content: it is signed with the fuzzer's own key and wrapped in a well-formed outer document, so that the
// signature check passes and the inner list and the release choice are read. Any other input is the server's whole
// reply. Every result must keep the reader's promises: a message exactly when it fails, nothing kept when it fails,
// and only checked hosts, addresses, sizes, checksums and versions when it passes.

#include "tests/fuzz/FuzzSupport.h"

#include "update/HttpsFetcher.h"
#include "update/ReleaseChoice.h"
#include "update/SafeJson.h"
#include "update/UpdateManifest.h"

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>

using namespace quillfern::update;

namespace
{
struct Keys
{
    Ed25519PublicKey publicKey {};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey {};

    Keys()
    {
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed {};
        for (size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<unsigned char>(i * 7 + 1);
        crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), seed.data());
    }
};

const Keys& keys()
{
    static const Keys k;
    return k;
}

juce::String signedReply(const uint8_t* payload, size_t size)
{
    const juce::String tag(manifestFormatTag);
    juce::MemoryBlock message(tag.toRawUTF8(), tag.getNumBytesAsUTF8());
    message.append("\n", 1);
    message.append(payload, size);

    std::array<unsigned char, crypto_sign_BYTES> signature {};
    crypto_sign_detached(signature.data(), nullptr, static_cast<const unsigned char*>(message.getData()),
                         message.getSize(), keys().secretKey.data());

    return "{\"format\": \"" + tag + "\", \"payload\": \"" + juce::Base64::toBase64(payload, size)
           + "\", \"signature\": \"" + juce::Base64::toBase64(signature.data(), signature.size()) + "\"}";
}

bool isVersion(const std::vector<int>& v)
{
    if (v.empty() || v.size() > 4)
        return false;
    for (const auto part : v)
        if (part < 0 || part > 999999)
            return false;
    return true;
}

void checkResult(const ManifestResult& result)
{
    FUZZ_CHECK(result.error >= 0 && result.error <= 4);
    FUZZ_CHECK((result.error == 0) == result.message.isEmpty());

    const auto& m = result.manifest;
    if (result.error != 0)
    {
        FUZZ_CHECK(m.products.empty() && m.allowedHosts.isEmpty() && m.issued.isEmpty());
        return;
    }

    FUZZ_CHECK(! m.allowedHosts.isEmpty());
    for (const auto& host : m.allowedHosts)
        FUZZ_CHECK(host.isNotEmpty() && host == host.toLowerCase());

    for (const auto& [id, release] : m.products)
    {
        FUZZ_CHECK(id == release.id);
        FUZZ_CHECK(release.name.isNotEmpty() && isVersion(release.version));
        FUZZ_CHECK(release.page.isEmpty() || release.page.startsWith("https://"));

        for (const auto& [platform, installer] : release.platforms)
        {
            FUZZ_CHECK(isAllowedUrl(installer.url, m.allowedHosts));
            FUZZ_CHECK(installer.size >= 1 && installer.size <= 4294967296LL);
            FUZZ_CHECK(installer.sha256.length() == 64 && installer.sha256.containsOnly("0123456789abcdef"));
            FUZZ_CHECK(installer.minOs.isEmpty() || parseVersion(installer.minOs).has_value());
        }
    }

    // The release choice for this build, with a known and an unknown operating-system version.
    const std::vector<int> installed { 1, 0, 1 };
    for (const auto& os : { OptionalVersion(std::vector<int> { 10 }), OptionalVersion() })
    {
        const auto decision = chooseRelease(m.products, "Kelpmoor", installed, "linux-x64", os);
        FUZZ_CHECK(decision.installedVersion == installed);

        const auto listed = m.products.find("Kelpmoor");
        if (listed == m.products.end())
        {
            FUZZ_CHECK(decision.kind == UpdateDecision::Kind::notListed);
            continue;
        }

        const bool newer = compareVersions(listed->second.version, installed) > 0;
        const bool hasInstaller = listed->second.platforms.count("linux-x64") != 0;
        FUZZ_CHECK(decision.release.version == listed->second.version);
        FUZZ_CHECK((decision.kind == UpdateDecision::Kind::upToDate) == ! newer);
        if (newer)
            FUZZ_CHECK((decision.kind == UpdateDecision::Kind::noInstaller) == ! hasInstaller);
        using Kind = UpdateDecision::Kind;
        if (decision.kind == Kind::updateAvailable || decision.kind == Kind::needsNewerOs)
            FUZZ_CHECK(decision.installer.url == listed->second.platforms.at("linux-x64").url);
        if (! os.has_value())
            FUZZ_CHECK(decision.kind != UpdateDecision::Kind::needsNewerOs);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (sodium_init() < 0)
        std::abort();
    keys();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The fetch refuses longer replies.
    if (size > maxManifestBytes)
        return 0;

    const bool isSignedContent = size > 0 && data[0] == 's';
    const auto text = isSignedContent ? signedReply(data + 1, size - 1) : textFromUtf8(data, size);

    const auto result = parseManifest(text, keys().publicKey);
    checkResult(result);

    // Signed content that reaches the inner list must at least pass the signature.
    if (isSignedContent && size > 1)
        FUZZ_CHECK(result.error == 0 || result.error == 4);

    return 0;
}
