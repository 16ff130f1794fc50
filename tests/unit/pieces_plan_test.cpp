// Planning an install from pieces: what is in place is left alone, what this machine holds is
// copied, and the rest is fetched once, in as few requests as the gaps allow.
#include <gtest/gtest.h>

#include "core/install/pieces_plan.h"

namespace zumbra {
namespace {

platform::Sha256Digest digest_with(std::uint8_t first) {
    platform::Sha256Digest d{};
    d[0] = first;
    return d;
}

// Pieces 0-3 lie one after another in pack 0 (1000 bytes stored each), piece 4 far behind them
// and piece 5 in pack 1. "a" is pieces 0, 1, 2; "b" is pieces 3, 0, 4; "c" is 5.
BuildIndex sample_index() {
    BuildIndex index;
    index.packs = {{digest_with(100), 10'000'000}, {digest_with(101), 5000}};
    for (std::uint8_t i = 0; i < 4; ++i)
        index.chunks.push_back({digest_with(i), 0, i * 1000u, 1000, 4000, ChunkEncoding::Zstd});
    index.chunks.push_back({digest_with(4), 0, 9'000'000, 1000, 4000, ChunkEncoding::Zstd});
    index.chunks.push_back({digest_with(5), 1, 0, 5000, 5000, ChunkEncoding::Stored});
    index.entries = {{"a", false, 0644, 12000, {}, {0, 1, 2}},
                     {"b", false, 0644, 12000, {}, {3, 0, 4}},
                     {"c", false, 0644, 5000, {}, {5}},
                     {"d", true, 0755, 0, {}, {}}};
    return index;
}

TEST(PiecesPlan, NothingHeldMeansEveryPieceFetchedOnceAndWrittenEverywhere) {
    const BuildIndex index = sample_index();
    const PiecesPlan plan = plan_pieces(index, {}, {});
    EXPECT_EQ(plan.write_bytes, 29000u);
    EXPECT_TRUE(plan.copy.empty());
    // Piece 0 is needed twice and fetched once.
    EXPECT_EQ(plan.spots[0], (std::vector<PieceSpot>{{0, 0}, {1, 4000}}));
    EXPECT_EQ(plan.spots[4], (std::vector<PieceSpot>{{1, 8000}}));
    ASSERT_EQ(plan.fetch.size(), 3u);
    EXPECT_EQ(plan.fetch[0], (PackRange{0, 0, 4000, {0, 1, 2, 3}}));
    EXPECT_EQ(plan.fetch[1], (PackRange{0, 9'000'000, 1000, {4}}));
    EXPECT_EQ(plan.fetch[2], (PackRange{1, 0, 5000, {5}}));
    EXPECT_EQ(plan.fetch_bytes, 10000u);
}

TEST(PiecesPlan, PiecesInPlaceStayAndLocalOnesAreCopied) {
    const BuildIndex index = sample_index();
    // "a" is whole in the staging folder, "b" has its last piece; piece 5 is on this machine.
    const std::vector<std::vector<bool>> in_place = {{true, true, true}, {false, false, true}};
    LocalPieces local;
    local.emplace(digest_key(digest_with(5)), LocalPiece{"old/c", 0});
    local.emplace(digest_key(digest_with(9)), LocalPiece{"old/unrelated", 0});
    const PiecesPlan plan = plan_pieces(index, in_place, local);
    EXPECT_TRUE(plan.spots[1].empty());
    EXPECT_EQ(plan.spots[0], (std::vector<PieceSpot>{{1, 4000}}));
    EXPECT_EQ(plan.write_bytes, 4000u + 4000u + 5000u);
    ASSERT_EQ(plan.copy.size(), 1u);
    EXPECT_EQ(plan.copy[0].first, 5u);
    EXPECT_EQ(plan.copy[0].second.file, "old/c");
    // Pieces 3 and 0: neighbours in the pack, one request.
    ASSERT_EQ(plan.fetch.size(), 1u);
    EXPECT_EQ(plan.fetch[0], (PackRange{0, 0, 4000, {0, 3}}));
    EXPECT_EQ(plan.fetch_bytes, 4000u);
}

TEST(PiecesPlan, RequestsMergeAcrossSmallGapsAndStayWithinTheirSize) {
    const BuildIndex index = sample_index();
    struct Case {
        const char* what;
        std::vector<std::uint32_t> chunks;
        std::uint64_t gap;
        std::uint64_t largest;
        std::vector<PackRange> expected;
    };
    const Case cases[] = {
        {"a gap within the limit is fetched along", {0, 2}, 1000, 1 << 20, {{0, 0, 3000, {0, 2}}}},
        {"a wider gap splits", {0, 2}, 999, 1 << 20, {{0, 0, 1000, {0}}, {0, 2000, 1000, {2}}}},
        {"the size limit splits neighbours",
         {0, 1, 2, 3},
         0,
         2000,
         {{0, 0, 2000, {0, 1}}, {0, 2000, 2000, {2, 3}}}},
        {"a piece larger than the limit goes alone", {5}, 0, 100, {{1, 0, 5000, {5}}}},
        {"order and repeats don't matter", {3, 1, 3, 1}, 1000, 1 << 20, {{0, 1000, 3000, {1, 3}}}},
        {"packs never share a request",
         {3, 5},
         1 << 30,
         1ull << 40,
         {{0, 3000, 1000, {3}}, {1, 0, 5000, {5}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pack_ranges(index, c.chunks, c.gap, c.largest), c.expected) << c.what;
}

}  // namespace
}  // namespace zumbra
