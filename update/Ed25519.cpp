#include "update/Ed25519.h"

#include <sodium.h>

namespace quillfern::update
{
bool verifyEd25519(const void* message, size_t messageSize, const Ed25519Signature& signature,
                   const Ed25519PublicKey& publicKey)
{
    // sodium_init is safe to call from any thread and any number of times; it fails only when the library cannot
    // start at all, and then nothing verifies.
    static const bool ready = sodium_init() >= 0;

    if (! ready)
        return false;

    return crypto_sign_verify_detached(signature.data(), static_cast<const unsigned char*>(message),
                                       static_cast<unsigned long long>(messageSize), publicKey.data())
           == 0;
}
} // namespace quillfern::update
