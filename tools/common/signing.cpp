/*
 * Loads an Ed25519 private key through OpenSSL, signs byte strings with it and extracts its raw
 * public half. load_signing_key checks the key type once, which lets the other two functions use
 * fixed sizes: 64 bytes for a signature, 32 for a public key. OpenSSL failures surface as
 * std::runtime_error.
 */
#include "common/signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

#include "core/text/base64.h"

namespace zumbra::tools {
namespace {

EVP_PKEY* pkey_of(const SigningKey& key) {
    return static_cast<EVP_PKEY*>(key.pkey.get());
}

}  // namespace

SigningKey load_signing_key(const std::filesystem::path& pem) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(pem.c_str(), "rb"),
                                                            &std::fclose);
    if (!file) throw std::runtime_error("can't read the signing key " + pem.string());
    // With no callback given, OpenSSL's default one asks for a passphrase on the terminal if the
    // PEM is encrypted.
    EVP_PKEY* raw = PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr);
    if (!raw) throw std::runtime_error(pem.string() + " holds no private key in PEM");
    // The shared_ptr takes ownership before the type check, so the throw below still frees the
    // key.
    SigningKey key{
        std::shared_ptr<void>(raw, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); })};
    if (EVP_PKEY_get_id(raw) != EVP_PKEY_ED25519)
        throw std::runtime_error(pem.string() + " is not an Ed25519 key");
    return key;
}

std::string signature_line(const SigningKey& key, std::string_view bytes) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    // Ed25519 takes no separate digest, hence the null, and signs the whole message in one call
    // with no update step. length goes in as the buffer's capacity and comes back as the size
    // written.
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey_of(key)) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
        length != signature.size())
        throw std::runtime_error("signing failed");
    return base64_encode(signature) + "\n";
}

std::vector<std::uint8_t> public_key_bytes(const SigningKey& key) {
    std::vector<std::uint8_t> bytes(32);
    std::size_t length = bytes.size();
    if (EVP_PKEY_get_raw_public_key(pkey_of(key), bytes.data(), &length) != 1 || length != 32)
        throw std::runtime_error("the key has no Ed25519 public half");
    return bytes;
}

}  // namespace zumbra::tools
