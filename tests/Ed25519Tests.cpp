/*
 * Checks verifyEd25519 in two directions: known-answer vectors must verify, and altered inputs
 * must be refused. Hex strings from the vector table become byte arrays, libsodium rebuilds the
 * key and signature from the seed to confirm the table itself, and then verifyEd25519 sees the
 * exact triple followed by copies with one change each. Two separate tests cover a signature whose
 * scalar is out of range and a key that does not belong to the signature.
 */
#include "update/Ed25519.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

using namespace quillfern::update;

namespace
{
// Reads two digits per byte, so "af82" gives 0xaf, 0x82. An empty string gives an empty vector,
// and an odd last digit is dropped without an error.
std::vector<std::uint8_t> fromHex(const char* hex)
{
    const juce::String text(hex);
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i + 1 < text.length(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(text.substring(i, i + 2).getHexValue32()));
    return bytes;
}

// A wrong length is recorded as a test failure but does not stop the test. The copy is bounded by
// the shorter size, so short input leaves trailing zeros and long input is cut at N.
template <size_t N>
std::array<std::uint8_t, N> arrayFromHex(const char* hex)
{
    const auto bytes = fromHex(hex);
    std::array<std::uint8_t, N> a {};
    EXPECT_EQ(bytes.size(), N);
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), a.begin());
    return a;
}

// RFC 8032, section 7.1, tests 1 to 3.
struct Rfc8032Vector
{
    const char* name;
    // This is the 32-byte seed, not the 64-byte secret key that libsodium signs with; the test
    // expands one into the other.
    const char* secretKey;
    const char* publicKey;
    const char* message;
    const char* signature;
};

// GoogleTest finds this overload by argument lookup and prints the vector's name for the
// parameter.
void PrintTo(const Rfc8032Vector& c, std::ostream* os)
{
    *os << c.name;
}

const Rfc8032Vector rfcVectors[] = {
    { "TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
      "24655141438e7a100b" },
    { "TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
      "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
      "eeb00d291612bb0c00" },
    { "TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
      "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
      "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
      "8dc027beceea1ec40a" },
};

class Rfc8032Test : public ::testing::TestWithParam<Rfc8032Vector>
{
};

TEST_P(Rfc8032Test, TheVectorVerifiesAndEveryChangeFails)
{
    const auto& v = GetParam();
    const auto key = arrayFromHex<32>(v.publicKey);
    const auto signature = arrayFromHex<64>(v.signature);
    auto message = fromHex(v.message);
    message.reserve(message.size() + 1); // keeps data() valid for the empty message

    // The vector's own secret key gives its public key and, Ed25519 being deterministic, its signature.
    const auto seed = arrayFromHex<32>(v.secretKey);
    std::array<std::uint8_t, 32> derivedKey {};
    std::array<std::uint8_t, 64> secret {};
    ASSERT_EQ(crypto_sign_seed_keypair(derivedKey.data(), secret.data(), seed.data()), 0);
    EXPECT_EQ(derivedKey, key);

    Ed25519Signature made {};
    crypto_sign_detached(made.data(), nullptr, message.data(), message.size(), secret.data());
    EXPECT_EQ(made, signature);

    EXPECT_TRUE(verifyEd25519(message.data(), message.size(), signature, key));

    // A message one byte longer, a flipped message bit, a flipped signature bit in R and in S, a flipped key bit.
    auto longer = message;
    longer.push_back(0);
    EXPECT_FALSE(verifyEd25519(longer.data(), longer.size(), signature, key));

    if (! message.empty())
    {
        auto changed = message;
        changed[0] ^= 0x01;
        EXPECT_FALSE(verifyEd25519(changed.data(), changed.size(), signature, key));
    }

    // Bytes 0 to 31 are R and 32 to 63 are S, so index 0 changes R and index 40 changes byte 8 of
    // S.
    for (const size_t byte : { size_t { 0 }, size_t { 40 } })
    {
        auto badSignature = signature;
        badSignature[byte] ^= 0x01;
        EXPECT_FALSE(verifyEd25519(message.data(), message.size(), badSignature, key)) << "signature byte " << byte;
    }

    auto otherKey = key;
    otherKey[5] ^= 0x80;
    EXPECT_FALSE(verifyEd25519(message.data(), message.size(), signature, otherKey));
}

// GoogleTest allows no spaces in parameter names, so "TEST 1" becomes "TEST1". The names must also
// stay unique.
INSTANTIATE_TEST_SUITE_P(Vectors, Rfc8032Test, ::testing::ValuesIn(rfcVectors),
                         [](const auto& testInfo) { return juce::String(testInfo.param.name).removeCharacters(" ").toStdString(); });

TEST(Ed25519, RefusesANonCanonicalSignature)
{
    // S + L (the group order) verifies the same equation but is not the canonical encoding RFC 8032 requires.
    const auto& v = rfcVectors[0];
    const auto key = arrayFromHex<32>(v.publicKey);
    auto signature = arrayFromHex<64>(v.signature);

    // Least significant byte first, the same order in which S is stored in the signature.
    static const std::uint8_t order[32] = { 0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10 };
    // Adds byte by byte with carry. The first S byte is 0x5f, and 0x5f + 0xed = 0x14c stores 0x4c
    // and carries 1 into the next byte.
    unsigned carry = 0;
    for (size_t i = 0; i < 32; ++i)
    {
        const unsigned sum = signature[32 + i] + order[i] + carry;
        signature[32 + i] = static_cast<std::uint8_t>(sum & 0xff);
        carry = sum >> 8;
    }
    // A carry left over here would mean the sum did not fit in 32 bytes, and the stored value
    // would no longer be S + L.
    ASSERT_EQ(carry, 0u);

    // Gives the empty message a non-null pointer; the byte is not part of the message, as the
    // length is 0.
    const std::uint8_t empty = 0;
    EXPECT_FALSE(verifyEd25519(&empty, 0, signature, key));
}

TEST(Ed25519, AnAllZeroKeyVerifiesNothing)
{
    // sodium_init returns 1 when the library was already initialised, so both 0 and 1 are
    // accepted.
    ASSERT_GE(sodium_init(), 0);
    std::array<std::uint8_t, 32> pk {};
    std::array<std::uint8_t, 64> sk {};
    crypto_sign_keypair(pk.data(), sk.data());
    const std::uint8_t message[] = { 1, 2, 3 };
    Ed25519Signature signature {};
    crypto_sign_detached(signature.data(), nullptr, message, sizeof(message), sk.data());

    // Shows that the signature is valid under its own key, so the refusal on the next line is due
    // to the key alone.
    EXPECT_TRUE(verifyEd25519(message, sizeof(message), signature, pk));
    EXPECT_FALSE(verifyEd25519(message, sizeof(message), signature, Ed25519PublicKey {}));
    EXPECT_FALSE(verifyEd25519(message, sizeof(message), Ed25519Signature {}, Ed25519PublicKey {}));
}
} // namespace
