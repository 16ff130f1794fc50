/*
 * Checks an Ed25519 signature through OpenSSL's EVP interface: the raw public key becomes a key
 * object, which a one-shot verification then uses.
 */
#include <openssl/evp.h>

#include <memory>

#include "core/platform/platform.h"

namespace zumbra::platform {

// False covers a failed set-up as well as a signature that doesn't match.
bool verify_ed25519(std::span<const std::uint8_t, 32> public_key, std::string_view message,
                    std::span<const std::uint8_t, 64> signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                    public_key.size()),
        &EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // Ed25519 hashes internally: no digest of its own, and the message goes in whole.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Compared with 1 because errors may come back negative, which would convert to true as a
    // plain bool.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace zumbra::platform
