/*
 * Feeds parseManifest with signed update lists and checks the error code and message, or the
 * records it returns. The outer JSON document carries a format name, a base64 payload and a base64
 * signature; the signature covers the format name, a line feed and the decoded payload. The
 * fixture makes a new key pair for each test, and most cases start from one valid payload and
 * change a single piece. Changes to the outer document keep or replace the signature by hand,
 * while changes to the content are signed again, so that they get past the signature and fail or
 * pass on the content alone.
 */
#include "update/UpdateManifest.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

using namespace quillfern::update;

namespace
{
// Used twice: as the value of the outer "format" member and as the first bytes of the signed
// message.
const juce::String tag { "qfl-update-manifest/1" };
// The same digits as in validPayload, which is a raw string and cannot refer to this constant.
// Both must change together.
const juce::String sha { "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef" };

// A list that passes every check: one product with one installer.
const juce::String validPayload = R"({
  "schema": 1,
  "issued": "2024-05-01T10:00:00Z",
  "allowed_hosts": ["downloads.quillfern.com", "mirror.quillfern.com"],
  "products": {
    "Kelpmoor": {
      "name": "Tilvane",
      "notes": "Smoother ROOM changes.",
      "page": "https://quillfern.com/tilvane",
      "version": "1.1",
      "platforms": {
        "win-x64": {
          "url": "https://downloads.quillfern.com/tilvane/Tilvane-1.1-win-x64.exe",
          "size": 1000,
          "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
          "min_os": "10"
        }
      }
    }
  }
})";

juce::String base64(const void* data, size_t size)
{
    return juce::Base64::toBase64(data, size);
}

// Encodes the UTF-8 bytes without the terminating zero. These must be the same bytes that
// signedMessage appends, or the signature would not fit the payload.
juce::String base64(const juce::String& text)
{
    return base64(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// A signing key made for this test run only; the build's real key is a build setting.
struct KeyPair
{
    Ed25519PublicKey publicKey {};
    // libsodium's Ed25519 secret key takes 64 bytes, as it includes the 32 bytes of the public
    // key.
    std::array<std::uint8_t, 64> secretKey {};

    // Makes a new random pair each time, so two KeyPair objects do not match. libsodium must be
    // initialised first; the fixture's SetUpTestSuite does that before GoogleTest constructs a
    // fixture and its keys.
    KeyPair() { crypto_sign_keypair(publicKey.data(), secretKey.data()); }

    Ed25519Signature sign(const juce::MemoryBlock& message) const
    {
        Ed25519Signature signature {};
        // A detached signature is the signature alone, without the message. Its length is not
        // asked for because it is always 64 bytes.
        crypto_sign_detached(signature.data(), nullptr, static_cast<const unsigned char*>(message.getData()),
                             message.getSize(), secretKey.data());
        return signature;
    }
};

// Builds the bytes that get signed: the tag, one line feed, then the payload as plain text and not
// as base64. The tag is 21 bytes long, so the payload starts at offset 22.
juce::MemoryBlock signedMessage(const juce::String& payload)
{
    juce::MemoryBlock message;
    message.append(tag.toRawUTF8(), tag.getNumBytesAsUTF8());
    // The length of 1 leaves the literal's terminating zero out of the message.
    message.append("\n", 1);
    message.append(payload.toRawUTF8(), payload.getNumBytesAsUTF8());
    return message;
}

// Joins the parts without escaping. Base64 has no quotes or backslashes, so the result is valid
// JSON, and a case may pass in an escape on purpose. Other cases search for the opening brace
// followed by "format", so that spelling has to stay.
juce::String outerDocument(const juce::String& payloadBase64, const juce::String& signatureBase64)
{
    return "{\"format\": \"" + tag + "\", \"payload\": \"" + payloadBase64 + "\", \"signature\": \"" + signatureBase64
           + "\"}";
}

class ManifestTest : public ::testing::Test
{
protected:
    // sodium_init returns 0 the first time, 1 when it has already run and -1 on failure. It runs
    // again for each suite derived from this fixture, so 1 has to be accepted too.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

    // The payload signed as the maker signs it, wrapped in the outer document.
    juce::String document(const juce::String& payload) const
    {
        const auto signature = keys.sign(signedMessage(payload));
        return outerDocument(base64(payload), base64(signature.data(), signature.size()));
    }

    // Parses against the fixture's own public key, so a document from document() passes the
    // signature and one signed by another KeyPair does not.
    ManifestResult parse(const juce::String& text) const { return parseManifest(text, keys.publicKey); }

    // GoogleTest constructs a fixture for each test, so a signature made in one test is of no use
    // in another.
    KeyPair keys;
};

// A failure must also leave the manifest empty. In the SecondProductBad case the product "Aaa" is
// fine and comes before the faulty "Zed", and still no product may be left in the result.
void expectFailure(const ManifestResult& result, int error, const juce::String& message)
{
    EXPECT_EQ(result.error, error);
    EXPECT_EQ(result.message, message);
    EXPECT_TRUE(result.manifest.products.empty());
    EXPECT_TRUE(result.manifest.allowedHosts.isEmpty());
    EXPECT_TRUE(result.manifest.issued.isEmpty());
}

TEST_F(ManifestTest, ReadsAListThatPassesIntoItsRecords)
{
    const auto result = parse(document(validPayload));

    ASSERT_EQ(result.error, 0) << result.message;
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_EQ(result.manifest.issued, "2024-05-01T10:00:00Z");
    // Compares the order too: the hosts are kept in the order in which the list names them.
    EXPECT_EQ(result.manifest.allowedHosts, juce::StringArray({ "downloads.quillfern.com", "mirror.quillfern.com" }));

    ASSERT_EQ(result.manifest.products.size(), 1u);
    const auto& release = result.manifest.products.at("Kelpmoor");
    EXPECT_EQ(release.id, "Kelpmoor");
    EXPECT_EQ(release.name, "Tilvane");
    EXPECT_EQ(release.notes, "Smoother ROOM changes.");
    EXPECT_EQ(release.page, "https://quillfern.com/tilvane");
    // The version is split into numbers, "1.1" becoming 1 and 1, while min_os further down stays
    // the text that was written.
    EXPECT_EQ(release.version, (std::vector<int> { 1, 1 }));

    ASSERT_EQ(release.platforms.size(), 1u);
    const auto& installer = release.platforms.at("win-x64");
    EXPECT_EQ(installer.url, "https://downloads.quillfern.com/tilvane/Tilvane-1.1-win-x64.exe");
    EXPECT_EQ(installer.size, 1000);
    EXPECT_EQ(installer.sha256, sha);
    EXPECT_EQ(installer.minOs, "10");
}

// Errors of the outer document and of the signature: each case builds the whole text.
struct OuterCase
{
    const char* name;
    // A function, because the table is made before any fixture has keys. The test calls it with
    // the fixture's pair.
    std::function<juce::String(const KeyPair&)> build;
    // In these rows 1 stands for a document or payload that cannot be read, 2 for a missing
    // signature, and 3 for a signature that is malformed or does not verify. Errors in the signed
    // content have code 4 and their own table.
    int error;
    const char* message;
};

void PrintTo(const OuterCase& c, std::ostream* os)
{
    *os << c.name;
}

// Signs as ManifestTest::document does, but returns only the signature, so that a row can pair it
// with a payload that was changed or damaged.
juce::String signedWith(const KeyPair& keys, const juce::String& payload)
{
    const auto signature = keys.sign(signedMessage(payload));
    return base64(signature.data(), signature.size());
}

const char* const notAManifest = "not a Quillfern update manifest";
const char* const notSigned = "the update list is not signed";
const char* const notBase64 = "the update list's payload is not base64";
const char* const malformed = "the update list's signature is malformed";
const char* const doesNotVerify = "the update list's signature does not verify";

// Some rows break two things to fix the order of the checks. NoSignatureAndABrokenPayload expects
// code 2, so a missing signature is reported before the payload is decoded. The rows with a
// damaged payload keep a signature that fits the intact one, so a decoder that quietly repaired
// the payload would let them pass.
const OuterCase outerCases[] = {
    { "NotJson", [](const KeyPair&) { return juce::String("this is not JSON"); }, 1, notAManifest },
    { "EmptyText", [](const KeyPair&) { return juce::String(); }, 1, notAManifest },
    { "JsonArray", [](const KeyPair&) { return juce::String("[\"qfl-update-manifest/1\"]"); }, 1, notAManifest },
    { "WrongFormat",
      [](const KeyPair& k) {
          // The replacement hits only the format member: the tag contains hyphens, which base64
          // does not use. The signature still fits the payload, so the format name is the only
          // thing wrong.
          return outerDocument(base64(validPayload), signedWith(k, validPayload))
              .replace("qfl-update-manifest/1", "qfl-update-manifest/2");
      },
      1, notAManifest },
    { "FormatInOtherCase",
      [](const KeyPair& k) {
          // The format name is compared with regard to case.
          return outerDocument(base64(validPayload), signedWith(k, validPayload))
              .replace("qfl-update-manifest/1", "QFL-update-manifest/1");
      },
      1, notAManifest },
    { "NoFormat",
      [](const KeyPair& k) {
          return "{\"payload\": \"" + base64(validPayload) + "\", \"signature\": \"" + signedWith(k, validPayload) + "\"}";
      },
      1, notAManifest },
    { "PayloadIsANumber",
      [](const KeyPair& k) {
          // Valid JSON with a number where a text belongs. It must be refused as it stands, not
          // turned into the text "12" and decoded.
          return "{\"format\": \"qfl-update-manifest/1\", \"payload\": 12, \"signature\": \"" + signedWith(k, validPayload)
                 + "\"}";
      },
      1, notAManifest },
    { "NoPayload",
      [](const KeyPair& k) {
          return "{\"format\": \"qfl-update-manifest/1\", \"signature\": \"" + signedWith(k, validPayload) + "\"}";
      },
      1, notAManifest },
    // A reply of nothing but brackets must be refused, not descended into until the stack runs out.
    { "BracketsOnly", [](const KeyPair&) { return juce::String::repeatedString("[", 1048576); }, 1, notAManifest },
    { "DeepInsideAMember",
      [](const KeyPair& k) {
          // The 100000 objects are all closed again and sit in a member that is otherwise ignored,
          // so the text is well-formed JSON around a valid list. Depth alone has to be the reason
          // for the refusal.
          return outerDocument(base64(validPayload), signedWith(k, validPayload))
              .replace("{\"format\"", "{\"x\": " + juce::String::repeatedString("{\"a\":", 100000) + "1"
                                          + juce::String::repeatedString("}", 100000) + ", \"format\"");
      },
      1, notAManifest },
    { "NoSignature",
      [](const KeyPair&) {
          return "{\"format\": \"qfl-update-manifest/1\", \"payload\": \"" + base64(validPayload) + "\"}";
      },
      2, notSigned },
    { "EmptySignature", [](const KeyPair&) { return outerDocument(base64(validPayload), ""); }, 2, notSigned },
    { "NoSignatureAndABrokenPayload", [](const KeyPair&) { return outerDocument("!!not base64!!", ""); }, 2,
      notSigned },
    { "EmptyPayload", [](const KeyPair& k) { return outerDocument("", signedWith(k, "")); }, 1, notBase64 },
    { "LineBreakInPayload",
      [](const KeyPair& k) {
          const auto b64 = base64(validPayload);
          // The doubled backslash puts an escape into the JSON, which the reader turns into a real
          // line feed after the 40th character. A lenient decoder would skip it and get the signed
          // payload back, so this row demands strict base64.
          return outerDocument(b64.substring(0, 40) + "\\n" + b64.substring(40), signedWith(k, validPayload));
      },
      1, notBase64 },
    { "PayloadLacksItsLastCharacter",
      [](const KeyPair& k) { return outerDocument(base64(validPayload).dropLastCharacters(1), signedWith(k, validPayload)); },
      1, notBase64 },
    { "PayloadOutsideTheAlphabet",
      [](const KeyPair& k) { return outerDocument("ab-_" + base64(validPayload), signedWith(k, validPayload)); }, 1,
      notBase64 },
    { "SignatureOf63Bytes",
      [](const KeyPair& k) {
          const auto s = k.sign(signedMessage(validPayload));
          // Valid base64 of the wrong length. It is expected to be called malformed, which sets it
          // apart from a signature of 64 bytes that fails to verify.
          return outerDocument(base64(validPayload), base64(s.data(), 63));
      },
      3, malformed },
    { "SignatureOf65Bytes",
      [](const KeyPair& k) {
          const auto s = k.sign(signedMessage(validPayload));
          // The first 64 bytes are a correct signature and the 65th stays 0. A parser that looked
          // only at the first 64 would accept it.
          std::array<std::uint8_t, 65> longer {};
          std::copy(s.begin(), s.end(), longer.begin());
          return outerDocument(base64(validPayload), base64(longer.data(), longer.size()));
      },
      3, malformed },
    { "SignatureNotBase64", [](const KeyPair&) { return outerDocument(base64(validPayload), "not*base64"); }, 3,
      malformed },
    { "SignedWithoutTheTag",
      [](const KeyPair& k) {
          // Signs the payload alone, so a signature made over the same text for another purpose,
          // without the tag, does not count as one for an update list.
          juce::MemoryBlock bare(validPayload.toRawUTF8(), validPayload.getNumBytesAsUTF8());
          const auto s = k.sign(bare);
          return outerDocument(base64(validPayload), base64(s.data(), s.size()));
      },
      3, doesNotVerify },
    { "SignedWithoutTheLineFeed",
      [](const KeyPair& k) {
          // The tag runs straight into the payload here; the line feed between them is part of
          // what is signed.
          juce::MemoryBlock message(tag.toRawUTF8(), tag.getNumBytesAsUTF8());
          message.append(validPayload.toRawUTF8(), validPayload.getNumBytesAsUTF8());
          const auto s = k.sign(message);
          return outerDocument(base64(validPayload), base64(s.data(), s.size()));
      },
      3, doesNotVerify },
    { "OnePayloadByteChanged",
      [](const KeyPair& k) {
          // The size goes from 1000 to 1001, a single digit, while the signature is the one for
          // the original payload. The changed list would pass every content check, so only the
          // signature can stop it.
          return outerDocument(base64(validPayload.replace("\"size\": 1000", "\"size\": 1001")),
                               signedWith(k, validPayload));
      },
      3, doesNotVerify },
    { "SignedByAnotherKey",
      [](const KeyPair&) {
          const KeyPair other;
          return outerDocument(base64(validPayload), signedWith(other, validPayload));
      },
      3, doesNotVerify },
    { "ZeroSignature",
      [](const KeyPair&) {
          const Ed25519Signature zero {};
          return outerDocument(base64(validPayload), base64(zero.data(), zero.size()));
      },
      3, doesNotVerify },
};

class OuterDocumentTest : public ManifestTest, public ::testing::WithParamInterface<OuterCase>
{
};

TEST_P(OuterDocumentTest, FailsWithItsCodeAndMessage)
{
    const auto& c = GetParam();
    // Signs with the same pair whose public key parse uses. A row that is meant to fail on the key
    // therefore has to bring its own pair.
    expectFailure(parse(c.build(keys)), c.error, c.message);
}

INSTANTIATE_TEST_SUITE_P(Documents, OuterDocumentTest, ::testing::ValuesIn(outerCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Errors of the signed content: each case changes one piece of the valid payload, which is then signed.
struct ContentCase
{
    const char* name;
    // Searched for in validPayload as plain text, including its spaces and line breaks, so
    // reformatting that payload means adapting these rows.
    const char* from;
    const char* to;
    // The prefix tells how far the parser got: none for the list itself, "Kelpmoor:" for a product
    // and "Kelpmoor win-x64:" for an installer. AddressBeforeSize breaks both the address and the
    // size and expects the message about the address, which is therefore checked first.
    const char* message;
};

void PrintTo(const ContentCase& c, std::ostream* os)
{
    *os << c.name;
}

// Many rows have to keep the JSON well-formed. Replacing the opening of "products" with an empty
// array followed by a member "x" leaves the original object hanging under "x", where it is
// ignored, so its closing braces still match. A syntax error would end in the schema message and
// hide the check the row is for.
const ContentCase contentCases[] = {
    { "SchemaTwo", "\"schema\": 1", "\"schema\": 2", "unknown update list schema" },
    { "NoSchema", "\"schema\": 1,", "", "unknown update list schema" },
    { "OnlyUpperCaseHost", R"(["downloads.quillfern.com", "mirror.quillfern.com"])", R"(["Downloads.quillfern.com"])",
      "the update list names no download hosts" },
    { "OnlyANumberHost", R"(["downloads.quillfern.com", "mirror.quillfern.com"])", "[5]",
      "the update list names no download hosts" },
    { "OnlyAnEmptyHost", R"(["downloads.quillfern.com", "mirror.quillfern.com"])", R"([""])",
      "the update list names no download hosts" },
    { "HostsNotAnArray", R"(["downloads.quillfern.com", "mirror.quillfern.com"])", R"("downloads.quillfern.com")",
      "the update list names no download hosts" },
    { "NoHosts", R"("allowed_hosts": ["downloads.quillfern.com", "mirror.quillfern.com"],)", "",
      "the update list names no download hosts" },
    { "ProductsAnArray", R"("products": {)", R"("products": [], "x": {)", "the update list has no products" },
    { "ProductsAText", R"("products": {)", R"("products": "Kelpmoor", "x": {)", "the update list has no products" },
    { "EmptyName", R"("name": "Tilvane")", R"("name": "")", "Kelpmoor: no name or version" },
    { "NoName", R"("name": "Tilvane",)", "", "Kelpmoor: no name or version" },
    { "FivePartVersion", R"("version": "1.1")", R"("version": "1.2.3.4.5")", "Kelpmoor: no name or version" },
    { "NoVersion", R"("version": "1.1",)", "", "Kelpmoor: no name or version" },
    { "PageIsHttp", "\"https://quillfern.com/tilvane\"", "\"http://quillfern.com/tilvane\"",
      "Kelpmoor: the page is not https" },
    { "PageIsUpperCaseHttps", "\"https://quillfern.com/tilvane\"", "\"HTTPS://quillfern.com/tilvane\"",
      "Kelpmoor: the page is not https" },
    { "NoPlatforms", R"("platforms": {)", R"("x": {)", "Kelpmoor: no platforms" },
    { "PlatformsAnArray", R"("platforms": {)", R"("platforms": [], "x": {)", "Kelpmoor: no platforms" },
    { "InstallerOnAnotherHost", "https://downloads.quillfern.com/tilvane", "https://downloads.example.com/tilvane",
      "Kelpmoor win-x64: the installer is not https on an allowed host" },
    { "InstallerOverHttp", "https://downloads.quillfern.com/tilvane", "http://downloads.quillfern.com/tilvane",
      "Kelpmoor win-x64: the installer is not https on an allowed host" },
    { "InstallerOnAnotherPort", "https://downloads.quillfern.com/tilvane", "https://downloads.quillfern.com:8443/tilvane",
      "Kelpmoor win-x64: the installer is not https on an allowed host" },
    { "AddressBeforeSize", "\"url\": \"https://downloads.quillfern.com/tilvane/Tilvane-1.1-win-x64.exe\",\n          \"size\": 1000",
      "\"url\": \"https://evil.example/x.exe\", \"size\": 0",
      "Kelpmoor win-x64: the installer is not https on an allowed host" },
    { "SizeZero", "\"size\": 1000", "\"size\": 0", "Kelpmoor win-x64: no size" },
    { "SizeNegative", "\"size\": 1000", "\"size\": -1000", "Kelpmoor win-x64: no size" },
    { "SizeOverFourGiB", "\"size\": 1000", "\"size\": 4294967297", "Kelpmoor win-x64: no size" },
    { "SizeWithFraction", "\"size\": 1000", "\"size\": 1000.0", "Kelpmoor win-x64: no size" },
    { "SizeWithExponent", "\"size\": 1000", "\"size\": 1e3", "Kelpmoor win-x64: no size" },
    { "SizeAsText", "\"size\": 1000", "\"size\": \"1000\"", "Kelpmoor win-x64: no size" },
    { "NoSize", "\"size\": 1000,", "", "Kelpmoor win-x64: no size" },
    { "UpperCaseSha", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
      "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", "Kelpmoor win-x64: no sha256" },
    { "ShaOf63", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde", "Kelpmoor win-x64: no sha256" },
    { "ShaNotHex", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg", "Kelpmoor win-x64: no sha256" },
    { "MinOsNotAVersion", R"("min_os": "10")", R"("min_os": "10 or later")", "Kelpmoor win-x64: min_os is not a version" },
    { "MinOsFiveParts", R"("min_os": "10")", R"("min_os": "10.0.0.0.1")", "Kelpmoor win-x64: min_os is not a version" },
    // The first failing product ends the whole parse, with its own message.
    { "SecondProductBad", R"("products": {)",
      R"("products": {"Aaa": {"name": "A", "version": "2", "platforms": {}}, "Zed": {"name": "", "version": "1", "platforms": {}},)",
      "Zed: no name or version" },
    { "ProductNotAnObject", R"("products": {)", R"("products": {"Odd": 5,)", "Odd: no name or version" },
};

class ContentTest : public ManifestTest, public ::testing::WithParamInterface<ContentCase>
{
};

TEST_P(ContentTest, FailsWithCodeFourAndItsMessage)
{
    const auto& c = GetParam();
    const auto payload = validPayload.replace(c.from, c.to);
    // replace returns the text unchanged when it finds nothing. Without this check, a row that no
    // longer matches would be reported as a wrongly accepted list instead of a faulty row.
    ASSERT_NE(payload, validPayload) << "the case changes nothing";

    // The changed payload is signed afresh, so the signature holds and code 4 can only come from
    // the content.
    expectFailure(parse(document(payload)), 4, c.message);
}

INSTANTIATE_TEST_SUITE_P(Contents, ContentTest, ::testing::ValuesIn(contentCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ManifestTest, SignedContentThatIsNotAnObjectHasAnUnknownSchema)
{
    // An array, a text that is no JSON, a bare number and 200000 open brackets. All four are
    // correctly signed, and a good signature does not exempt the content from the limit on
    // nesting.
    for (const auto& payload : { juce::String("[1, 2, 3]"), juce::String("schema: 1"), juce::String("1"),
                                 juce::String::repeatedString("[", 200000) })
        expectFailure(parse(document(payload)), 4, "unknown update list schema");
}

// Text that the framework's JSON reader cannot take safely is no list, in the unsigned outer document as in the
// signed content: nesting beyond the limit behind a single-quoted string, numbers that overflow the reader, and a
// schema number that has no integer value.
TEST_F(ManifestTest, UnsafeTextIsRefusedBeforeItIsRead)
{
    const auto deep = juce::String::repeatedString("[", 250000);
    const auto outer = document(validPayload);
    // The starting document passes, so each failure below is caused by the inserted member.
    ASSERT_EQ(parse(outer).error, 0);
    // In the first text, a scan that knows only double quotes would take the quote inside the
    // single-quoted string for the start of a string and overlook the 250000 brackets after it.
    // The third number is 2 to the power of 63, one more than a signed 64-bit integer can hold.
    for (const auto& extra : { juce::String("['\"', ") + deep + "]", juce::String("[-\"1, ") + deep + "]",
                               juce::String("[9223372036854775808]"), juce::String("[1e4294967297]") })
        expectFailure(parse(outer.replace("{\"format\"", "{\"x\": " + extra + ", \"format\"")), 1,
                      "not a Quillfern update manifest");

    using Change = std::pair<juce::String, juce::String>;
    // The same kinds of text inside the signed payload give code 4 instead of 1. The schema
    // 4294967297 is 2 to the power of 32 plus 1: cut down to 32 bits it would become 1 and pass
    // for the known schema.
    for (const auto& change : { Change { "\"size\": 1000", "\"size\": 1000, \"x\": 1e12345678901" },
                                Change { "\"size\": 1000", "\"size\": 99999999999999999999" },
                                Change { "\"schema\": 1", "\"schema\": 1e300" },
                                Change { "\"schema\": 1", "\"schema\": 4294967297" },
                                Change { "\"schema\": 1", "\"schema\": [" + deep + "]" } })
        expectFailure(parse(document(validPayload.replace(change.first, change.second))), 4,
                      "unknown update list schema");

    // The schema goes by its integer value: 1.5 counts as 1 and the list passes, whereas 1e300
    // above has no such value.
    EXPECT_EQ(parse(document(validPayload.replace("\"schema\": 1", "\"schema\": 1.5"))).error, 0);
}

// Signed content that ends in the first byte of a four-byte sequence: the framework's strings would walk past it.
TEST_F(ManifestTest, SignedContentThatIsNotUtf8HasAnUnknownSchema)
{
    // Assembled as bytes and not as a juce::String, because the broken ending is not valid text.
    // For the same reason signedMessage cannot be used, and the tag and line feed are appended by
    // hand below.
    juce::MemoryBlock payload(validPayload.toRawUTF8(), validPayload.getNumBytesAsUTF8());
    // F0 announces three more bytes, and none follow.
    payload.append("\xf0", 1);
    juce::MemoryBlock message(tag.toRawUTF8(), tag.getNumBytesAsUTF8());
    message.append("\n", 1);
    message.append(payload.getData(), payload.getSize());
    const auto signature = keys.sign(message);
    // Uses the overload for raw bytes, so the stray byte reaches the decoded payload unchanged and
    // the signature over it verifies. The refusal then has to come from the content.
    expectFailure(parse(outerDocument(base64(payload.getData(), payload.getSize()),
                                      base64(signature.data(), signature.size()))),
                  4, "unknown update list schema");
}

// Lists that pass although they look odd; each case checks what it kept.
struct AcceptedCase
{
    const char* name;
    const char* from;
    const char* to;
    // Called only once the parse has succeeded, so it may look up the product and its platform
    // without testing for them, unless the row itself removes them.
    std::function<void(const UpdateManifest&)> check;
};

void PrintTo(const AcceptedCase& c, std::ostream* os)
{
    *os << c.name;
}

// These rows mark the accepted side of limits whose other side is in contentCases. Sizes of 1 and
// 4294967296 pass here, while 0 and 4294967297 fail there. Text that is replaced with a member "x"
// again hides the original object under a name the parser ignores.
const AcceptedCase acceptedCases[] = {
    { "NoProducts", R"("products": {)", R"("products": {}, "x": {)",
      [](const UpdateManifest& m) { EXPECT_TRUE(m.products.empty()); } },
    { "NoInstallers", R"("platforms": {)", R"("platforms": {}, "x": {)",
      [](const UpdateManifest& m) {
          // Asserted first because at() throws for a missing key. A failed ASSERT leaves only this
          // lambda, which is enough here.
          ASSERT_EQ(m.products.count("Kelpmoor"), 1u);
          EXPECT_TRUE(m.products.at("Kelpmoor").platforms.empty());
      } },
    { "SizeOfExactlyFourGiB", "\"size\": 1000", "\"size\": 4294967296",
      [](const UpdateManifest& m) { EXPECT_EQ(m.products.at("Kelpmoor").platforms.at("win-x64").size, 4294967296LL); } },
    { "SizeOfOneByte", "\"size\": 1000", "\"size\": 1",
      [](const UpdateManifest& m) { EXPECT_EQ(m.products.at("Kelpmoor").platforms.at("win-x64").size, 1); } },
    { "VersionAsANumber", R"("version": "1.1")", R"("version": 1.25)",
      [](const UpdateManifest& m) { EXPECT_EQ(m.products.at("Kelpmoor").version, (std::vector<int> { 1, 25 })); } },
    { "VersionAsAWholeNumber", R"("version": "1.1")", R"("version": 2)",
      [](const UpdateManifest& m) { EXPECT_EQ(m.products.at("Kelpmoor").version, (std::vector<int> { 2 })); } },
    { "MinOsKeptAsWritten", R"("min_os": "10")", R"("min_os": " v10.0.19045 ")",
      [](const UpdateManifest& m) { EXPECT_EQ(m.products.at("Kelpmoor").platforms.at("win-x64").minOs, " v10.0.19045 "); } },
    { "NoMinOs", R"(,
          "min_os": "10")", "",
      [](const UpdateManifest& m) { EXPECT_TRUE(m.products.at("Kelpmoor").platforms.at("win-x64").minOs.isEmpty()); } },
    { "NoNotesAndNoPage", R"("notes": "Smoother ROOM changes.",
      "page": "https://quillfern.com/tilvane",)", "",
      [](const UpdateManifest& m) {
          // Notes and page may be missing altogether, but a page that is present has to be https,
          // as the PageIsHttp row shows.
          EXPECT_TRUE(m.products.at("Kelpmoor").notes.isEmpty());
          EXPECT_TRUE(m.products.at("Kelpmoor").page.isEmpty());
      } },
    { "HostsSkippedAndDuplicated", R"(["downloads.quillfern.com", "mirror.quillfern.com"])",
      R"(["Upper.quillfern.com", 5, "", null, "downloads.quillfern.com", "downloads.quillfern.com", "mirror.quillfern.com"])",
      [](const UpdateManifest& m) {
          // The host with a capital letter, the number, the empty text and the null are dropped
          // without failing the list, and the duplicate is kept. Only a list left with no host at
          // all is refused.
          EXPECT_EQ(m.allowedHosts, juce::StringArray({ "downloads.quillfern.com", "downloads.quillfern.com",
                                                        "mirror.quillfern.com" }));
      } },
    { "InstallerOnTheSecondHostWithPort443", "https://downloads.quillfern.com/tilvane",
      "https://MIRROR.quillfern.com:443/tilvane",
      [](const UpdateManifest& m) {
          // The host matches mirror.quillfern.com regardless of case, and port 443 is the https
          // default, so it counts as the listed host. The address is kept as written and not
          // normalised.
          EXPECT_EQ(m.products.at("Kelpmoor").platforms.at("win-x64").url,
                    "https://MIRROR.quillfern.com:443/tilvane/Tilvane-1.1-win-x64.exe");
      } },
    { "ProductIdsKeepTheirCase", R"("products": {)", R"("products": {"kelpmoor": {"name": "Other", "version": "9", "platforms": {}},)",
      [](const UpdateManifest& m) {
          // The added product differs from the original only in the case of its first letter. A
          // lookup that ignored case would merge the two and lose one name.
          ASSERT_EQ(m.products.size(), 2u);
          EXPECT_EQ(m.products.at("kelpmoor").name, "Other");
          EXPECT_EQ(m.products.at("Kelpmoor").name, "Tilvane");
      } },
    { "NoIssued", R"("issued": "2024-05-01T10:00:00Z",)", "",
      [](const UpdateManifest& m) { EXPECT_TRUE(m.issued.isEmpty()); } },
};

class AcceptedTest : public ManifestTest, public ::testing::WithParamInterface<AcceptedCase>
{
};

TEST_P(AcceptedTest, PassesAndKeepsWhatItSays)
{
    const auto& c = GetParam();
    const auto payload = validPayload.replace(c.from, c.to);
    ASSERT_NE(payload, validPayload) << "the case changes nothing";

    const auto result = parse(document(payload));
    // Ends the test on a failed parse, whose manifest is empty; the row's check would otherwise
    // throw from at() and hide the parser's message.
    ASSERT_EQ(result.error, 0) << result.message;
    EXPECT_TRUE(result.message.isEmpty());
    c.check(result.manifest);
}

INSTANTIATE_TEST_SUITE_P(Lists, AcceptedTest, ::testing::ValuesIn(acceptedCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ManifestTest, IgnoresOtherOuterMembers)
{
    // The signature covers only the tag and the payload, so the outer members around them can be
    // extended without making a list invalid. The nested value shows that an unknown member need
    // not be a plain text.
    const auto text = document(validPayload).replace("{\"format\"", "{\"comment\": [1, {\"x\": 2}], \"format\"");
    EXPECT_EQ(parse(text).error, 0);
}

TEST_F(ManifestTest, AListForOneKeyFailsAgainstAnother)
{
    const auto text = document(validPayload);
    // Shows that the text is good for its own key, so the failures below are due to the key they
    // are checked against.
    ASSERT_EQ(parse(text).error, 0);

    const KeyPair other;
    expectFailure(parseManifest(text, other.publicKey), 3, doesNotVerify);
    expectFailure(parseManifest(text, Ed25519PublicKey {}), 3, doesNotVerify);
}
} // namespace
