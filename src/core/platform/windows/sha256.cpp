// SHA-256 on Windows, from the system's cryptography (BCrypt).
// Implemented: Sha256: one BCrypt hash object per digest, over a provider opened once.
// Limits: a failure is only seen at finish().
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "core/platform/platform.h"

namespace zumbra::platform {
namespace {

// The algorithm provider, opened on first use and kept for the process: opening one is slow,
// and a provider may be shared between threads.
BCRYPT_ALG_HANDLE sha256_provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (!BCRYPT_SUCCESS(
                ::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            return BCRYPT_ALG_HANDLE{nullptr};
        return opened;
    }();
    return provider;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool failed = false;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (hash) ::BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    BCRYPT_ALG_HANDLE provider = sha256_provider();
    // The system keeps the hash object's memory itself when given none.
    state_->failed = !provider || !BCRYPT_SUCCESS(::BCryptCreateHash(provider, &state_->hash,
                                                                     nullptr, 0, nullptr, 0, 0));
}

Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (!state_ || state_->failed) return;
    // BCryptHashData takes a ULONG length, so large spans go in pieces.
    while (!bytes.empty()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size(), ULONG_MAX);
        if (!BCRYPT_SUCCESS(::BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()),
                                             static_cast<ULONG>(piece), 0))) {
            state_->failed = true;
            return;
        }
        bytes = bytes.subspan(piece);
    }
}

std::optional<Sha256Digest> Sha256::finish() {
    std::unique_ptr<State> state = std::move(state_);
    if (!state || state->failed) return std::nullopt;
    Sha256Digest digest{};
    if (!BCRYPT_SUCCESS(
            ::BCryptFinishHash(state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        return std::nullopt;
    return digest;
}

}  // namespace zumbra::platform
