// The plan of an install from pieces: which pieces the staging folder already holds where the
// new build wants them, which can be copied from files on this machine (the installed build, an
// earlier attempt), and which must be fetched, merged into as few range requests as is cheap.
// Pure: it reads nothing, so every decision can be tested alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/chunks/build_index.h"

namespace zumbra {

// Where a piece goes: an entry of the index and the offset in its file.
struct PieceSpot {
    std::uint32_t entry = 0;
    std::uint64_t offset = 0;
    bool operator==(const PieceSpot&) const = default;
};

// Where a piece's bytes were seen on this machine; they are checked again when read.
struct LocalPiece {
    std::filesystem::path file;
    std::uint64_t offset = 0;
    bool operator==(const LocalPiece&) const = default;
};

// Local pieces by digest (digest_key).
using LocalPieces = std::unordered_map<std::string, LocalPiece>;

// One request: bytes [first, first + length) of a pack, holding the listed pieces and whatever
// lies in the gaps between them.
struct PackRange {
    std::uint32_t pack = 0;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    std::vector<std::uint32_t> chunks;
    bool operator==(const PackRange&) const = default;
};

// Pieces of one pack no further apart than this share a request: a few bytes more beat a round
// trip.
inline constexpr std::uint64_t kMergeGap = 64 * 1024;
// And a request brings at most this much (a larger piece goes alone).
inline constexpr std::uint64_t kLargestRange = 8u << 20;

struct PiecesPlan {
    // For each piece of the index, the spots still to be written (none when all are in place).
    std::vector<std::vector<PieceSpot>> spots;
    std::vector<std::pair<std::uint32_t, LocalPiece>> copy;  // pieces taken from this machine
    std::vector<PackRange> fetch;                            // requests for the rest
    std::uint64_t fetch_bytes = 0;  // what the requests bring, gaps included
    std::uint64_t write_bytes = 0;  // what goes into the staging folder
};

// in_place[e][k] tells that the k-th piece of entry e is already in the staging folder; a
// missing row counts as none in place.
PiecesPlan plan_pieces(const BuildIndex& index, const std::vector<std::vector<bool>>& in_place,
                       const LocalPieces& local, std::uint64_t merge_gap = kMergeGap,
                       std::uint64_t largest = kLargestRange);
// The requests that bring these pieces: by pack, in pack order, neighbours merged.
std::vector<PackRange> pack_ranges(const BuildIndex& index, std::vector<std::uint32_t> chunks,
                                   std::uint64_t merge_gap = kMergeGap,
                                   std::uint64_t largest = kLargestRange);

}  // namespace zumbra
