#include <sodium.h>

#include "core/platform/platform.h"

namespace zumbra::platform {

// The system's cryptography has no Ed25519: libsodium checks the signatures (linked statically).
bool verify_ed25519(std::span<const std::uint8_t, 32> public_key, std::string_view message,
                    std::span<const std::uint8_t, 64> signature) {
    // Once for the process, whichever thread asks first; a library that couldn't start verifies
    // nothing.
    static const bool ready = sodium_init() >= 0;
    if (!ready) return false;
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), public_key.data()) == 0;
}

}  // namespace zumbra::platform
