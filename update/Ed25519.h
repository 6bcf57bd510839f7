#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillfern::update
{
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// Ed25519 as in RFC 8032 (with SHA-512): true only when the signature over the message verifies against the key.
bool verifyEd25519(const void* message, size_t messageSize, const Ed25519Signature& signature,
                   const Ed25519PublicKey& publicKey);
} // namespace quillfern::update
