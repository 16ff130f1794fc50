// Ed25519 signing for the tools that publish manifests: a studio's private key read from a PEM
// file, and the detached signature the launcher checks (base64 of 64 bytes, one line). The key
// never leaves this record: nothing here prints or writes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra::tools {

struct SigningKey {
    std::shared_ptr<void> pkey;  // the OpenSSL key
};

// Reads an Ed25519 private key in PEM (as `openssl genpkey -algorithm ed25519` writes it).
// Throws std::runtime_error naming the file, never its contents, when it can't be read or holds
// no Ed25519 private key.
SigningKey load_signing_key(const std::filesystem::path& pem);
// The detached signature over exactly these bytes: base64 of the 64-byte signature and "\n".
std::string signature_line(const SigningKey& key, std::string_view bytes);
// The 32 raw bytes of the key's public half.
std::vector<std::uint8_t> public_key_bytes(const SigningKey& key);

}  // namespace zumbra::tools
