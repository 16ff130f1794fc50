/*
 * Turns the index and the lists of pieces already at hand into the work left to do. Each piece
 * with at least one unwritten spot is either copied from a local file or fetched, and the fetched
 * ones are sorted by their place in the packs and merged into ranges. Spots and ranges refer to
 * entries and pieces by their numbers in the index, so a plan is only good for that index.
 */
#include "core/install/pieces_plan.h"

#include <algorithm>

namespace zumbra {

PiecesPlan plan_pieces(const BuildIndex& index, const std::vector<std::vector<bool>>& in_place,
                       const LocalPieces& local, std::uint64_t merge_gap, std::uint64_t largest) {
    PiecesPlan plan;
    plan.spots.resize(index.chunks.size());
    for (std::uint32_t e = 0; e < index.entries.size(); ++e) {
        const IndexEntry& entry = index.entries[e];
        const std::vector<bool>* done = e < in_place.size() ? &in_place[e] : nullptr;
        std::uint64_t offset = 0;
        for (std::size_t k = 0; k < entry.chunks.size(); ++k) {
            const IndexChunk& chunk = index.chunks[entry.chunks[k]];
            if (!done || k >= done->size() || !(*done)[k]) {
                // A piece used in several places gets a spot for each but is copied or fetched
                // once, while write_bytes counts every spot.
                plan.spots[entry.chunks[k]].push_back({e, offset});
                plan.write_bytes += chunk.raw_size;
            }
            offset += chunk.raw_size;
        }
    }
    std::vector<std::uint32_t> missing;
    for (std::uint32_t c = 0; c < plan.spots.size(); ++c) {
        if (plan.spots[c].empty()) continue;
        if (auto it = local.find(digest_key(index.chunks[c].digest)); it != local.end())
            plan.copy.emplace_back(c, it->second);
        else
            missing.push_back(c);
    }
    plan.fetch = pack_ranges(index, std::move(missing), merge_gap, largest);
    for (const PackRange& range : plan.fetch) plan.fetch_bytes += range.length;
    return plan;
}

std::vector<PackRange> pack_ranges(const BuildIndex& index, std::vector<std::uint32_t> chunks,
                                   std::uint64_t merge_gap, std::uint64_t largest) {
    std::sort(chunks.begin(), chunks.end(), [&](std::uint32_t a, std::uint32_t b) {
        const IndexChunk& x = index.chunks[a];
        const IndexChunk& y = index.chunks[b];
        return x.pack != y.pack       ? x.pack < y.pack
               : x.offset != y.offset ? x.offset < y.offset
                                      : a < b;
    });
    // Equal numbers are neighbours after the sort, so unique drops every repeat.
    chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
    std::vector<PackRange> ranges;
    for (std::uint32_t c : chunks) {
        const IndexChunk& chunk = index.chunks[c];
        const std::uint64_t end = chunk.offset + chunk.stored_size;
        if (!ranges.empty()) {
            PackRange& last = ranges.back();
            const std::uint64_t last_end = last.first + last.length;
            // With a gap of 65536, a piece at 0 of 100000 bytes and one at 150000 share a request,
            // as 150000 is below 165536. The larger end is taken because pieces may overlap.
            if (last.pack == chunk.pack && chunk.offset <= last_end + merge_gap &&
                std::max(end, last_end) - last.first <= largest) {
                last.length = std::max(end, last_end) - last.first;
                last.chunks.push_back(c);
                continue;
            }
        }
        ranges.push_back({chunk.pack, chunk.offset, chunk.stored_size, {c}});
    }
    return ranges;
}

}  // namespace zumbra
