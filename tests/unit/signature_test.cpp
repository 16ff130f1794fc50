// Ed25519 checks through the edition's cryptography (libcrypto on Linux, libsodium on Windows),
// against the published test vectors of the algorithm's definition: only the key's signature
// over the exact bytes passes, and nothing altered in the key, the message or the signature does.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/platform.h"

namespace zumbra {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

struct Vector {
    std::vector<std::uint8_t> public_key;
    std::string message;
    std::vector<std::uint8_t> signature;
};

// RFC 8032, section 7.1, TEST 1 to 3: the empty message, one byte, two bytes.
std::array<Vector, 3> vectors() {
    auto text = [](std::string_view hex) {
        std::vector<std::uint8_t> b = bytes_of(hex);
        return std::string(b.begin(), b.end());
    };
    return {{
        {bytes_of("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), "",
         bytes_of("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33b"
                  "acc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")},
        {bytes_of("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"), text("72"),
         bytes_of("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e1599"
                  "6e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00")},
        {bytes_of("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"), text("af82"),
         bytes_of("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f2"
                  "90ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a")},
    }};
}

bool verifies(const std::vector<std::uint8_t>& key, std::string_view message,
              const std::vector<std::uint8_t>& signature) {
    return platform::verify_ed25519(std::span<const std::uint8_t, 32>(key.data(), 32), message,
                                    std::span<const std::uint8_t, 64>(signature.data(), 64));
}

TEST(Signatures, OnlyTheKeysSignatureOverTheExactBytesPasses) {
    const std::array<Vector, 3> all = vectors();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Vector& v = all[i];
        SCOPED_TRACE("vector " + std::to_string(i + 1));
        EXPECT_TRUE(verifies(v.public_key, v.message, v.signature));
        // The same signature, checked again: nothing is consumed or remembered between calls.
        EXPECT_TRUE(verifies(v.public_key, v.message, v.signature));

        EXPECT_FALSE(verifies(v.public_key, v.message + " ", v.signature)) << "one more byte";
        if (!v.message.empty()) {
            std::string changed = v.message;
            changed[0] ^= 0x01;
            EXPECT_FALSE(verifies(v.public_key, changed, v.signature)) << "a message byte flipped";
            EXPECT_FALSE(verifies(v.public_key, v.message.substr(1), v.signature))
                << "a byte fewer";
        }
        // Bytes of both halves (the point R, the scalar S), the top one included.
        for (std::size_t at : {0u, 31u, 32u, 40u, 63u}) {
            std::vector<std::uint8_t> changed = v.signature;
            changed[at] ^= 0x01;
            EXPECT_FALSE(verifies(v.public_key, v.message, changed))
                << "signature byte " << at << " flipped";
        }
        std::vector<std::uint8_t> changed_key = v.public_key;
        changed_key[5] ^= 0x01;
        EXPECT_FALSE(verifies(changed_key, v.message, v.signature)) << "a key byte flipped";
        EXPECT_FALSE(verifies(all[(i + 1) % all.size()].public_key, v.message, v.signature))
            << "another vector's key";
    }
}

TEST(Signatures, AScalarOutOfRangeIsRefused) {
    // TEST 1's signature with the group order added to S: the same equation holds, but a
    // checker that took it would accept a second signature for every signed manifest.
    const Vector v = vectors()[0];
    EXPECT_FALSE(verifies(v.public_key, v.message,
                          bytes_of("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901"
                                   "554c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe24655141438e7a"
                                   "101b")));
    // A key that isn't a point of the curve, with a signature that is all zeros.
    EXPECT_FALSE(
        verifies(std::vector<std::uint8_t>(32, 0xff), v.message, std::vector<std::uint8_t>(64, 0)));
}

}  // namespace
}  // namespace zumbra
