// SHA-256 on Linux, from OpenSSL's EVP interface (libcrypto).
// Implemented: Sha256: one EVP digest context per digest.
// Limits: a failure of the context is only seen at finish().
#include <openssl/evp.h>

#include "core/platform/platform.h"

namespace zumbra::platform {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    bool failed = false;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    state_->failed =
        !state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1;
}

Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (!state_ || state_->failed || bytes.empty()) return;
    if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) state_->failed = true;
}

std::optional<Sha256Digest> Sha256::finish() {
    std::unique_ptr<State> state = std::move(state_);
    if (!state || state->failed) return std::nullopt;
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state->context, digest.data(), &length) != 1 || length != digest.size())
        return std::nullopt;
    return digest;
}

}  // namespace zumbra::platform
