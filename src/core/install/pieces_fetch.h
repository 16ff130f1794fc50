// Fetching pieces from their packs with range requests, a few connections at once. Every piece
// is decoded and checked against its digest before anyone sees it; one that fails is asked for
// again alone, and a second failure gives up on pieces for this install.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/chunks/build_index.h"
#include "core/install/download.h"
#include "core/install/pieces_plan.h"
#include "core/net/http.h"

namespace zumbra {

struct PiecesFetched {
    std::optional<DownloadFailure> failure;  // the network failed: what is kept stays useful
    // The server can't serve pieces: a pack missing, ranges ignored or answered wrongly, a
    // piece damaged twice. The whole archive is the way left.
    bool unusable = false;
    bool write_failed = false;  // the sink couldn't keep a piece
};

// Takes a piece (its position in the index and its checked bytes); false when it can't be kept.
// Called from several threads at once.
using PieceSink = std::function<bool(std::uint32_t chunk, std::span<const std::uint8_t> bytes)>;
// Called with the bytes received so far, from one thread at a time.
using FetchProgressFn = std::function<void(std::uint64_t received)>;

inline constexpr unsigned kPieceConnections = 4;

// The address of a pack: the packs' folder, "/", the pack's digest in hex, ".pack".
std::string pack_url(std::string_view packs_url, const IndexPack& pack);

// Fetches every range and hands each piece to the sink. Stops at the first failure (the others
// finish the request they are in) or when the agent's stop is requested.
PiecesFetched fetch_pieces(const BuildIndex& index, std::string_view packs_url,
                           const std::vector<PackRange>& ranges, const HttpAgent& agent,
                           const PieceSink& sink, const FetchProgressFn& progress,
                           unsigned connections = kPieceConnections);

}  // namespace zumbra
