// SHA-256 through the platform layer: known vectors, however the bytes are split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "core/text/ascii.h"

namespace zumbra {
namespace {

// The digest of `bytes` fed in pieces of the given sizes, taken in turn and repeated.
std::string digest_in_pieces(const std::string& bytes, const std::vector<std::size_t>& pieces) {
    // The result is the digest as lowercase hex, so cases that differ only in how the bytes are
    // split can share one expected string. Empty input skips the loop, and finish() then runs
    // without a single update().
    platform::Sha256 digest;
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        // The cap trims the last piece to what is left: 56 bytes with pieces {5, 11} go in as 5,
        // 11, 5, 11, 5, 11, 5, 3. The list must not be empty, because of the modulo, and needs a
        // size above zero or `at` never advances.
        std::size_t n = std::min(pieces[i % pieces.size()], bytes.size() - at);
        digest.update(std::string_view(bytes).substr(at, n));
        at += n;
    }
    auto result = digest.finish();
    // "failed" can't equal a 64-digit digest, so a failing finish() shows up as a plain mismatch
    // in the caller.
    return result ? hex_lower(*result) : "failed";
}

std::string mebibyte() {
    std::string bytes(1 << 20, '\0');
    // The values run 3, 10, 17 and so on and repeat after 251 bytes. That is no multiple of the
    // 64-byte block, so blocks fed twice or in the wrong order would change the digest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return bytes;
}

TEST(Digest, KnownVectors) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::size_t> pieces;
        const char* hex;
    };
    const Case cases[] = {
        {"empty", "", {1}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", {3}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abc byte by byte",
         "abc",
         {1},
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Two blocks: the padding spills into a second one.
        {"448 bits",
         "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         {5, 11},
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"1 MiB whole",
         mebibyte(),
         {1 << 20},
         "1ac437f476c488acba4000af7ae89ef53f7ffbeef2e937850985f5ceb8b5ae6f"},
        {"1 MiB in odd pieces",
         mebibyte(),
         {1, 63, 65, 4097, 999983},
         "1ac437f476c488acba4000af7ae89ef53f7ffbeef2e937850985f5ceb8b5ae6f"},
    };
    for (const Case& c : cases) EXPECT_EQ(digest_in_pieces(c.bytes, c.pieces), c.hex) << c.name;
}

TEST(Digest, IsUsedUpByFinishAndByAMove) {
    platform::Sha256 digest;
    digest.update(std::string_view("abc"));
    // The state has to travel with the move: "abc" was fed before it, and only `moved` may still
    // finish.
    platform::Sha256 moved = std::move(digest);
    EXPECT_FALSE(digest.finish()) << "a moved-from digest holds nothing";
    ASSERT_TRUE(moved.finish());
    moved.update(std::string_view("more"));
    EXPECT_FALSE(moved.finish()) << "a second finish answers nothing";
}

}  // namespace
}  // namespace zumbra
