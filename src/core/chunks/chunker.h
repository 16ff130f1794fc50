// Content-defined chunking: where a file is cut into the pieces an update is made of. The cuts
// depend on the bytes around them only (FastCDC with normalised chunking, a 64-bit gear hash),
// so an insertion or a deletion moves the cuts near it and no later one, and a file cut here
// and cut again by the publisher falls into the same pieces wherever their bytes agree.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <span>

namespace zumbra {

struct ChunkParams {
    std::uint32_t min_size = 0;  // no cut before this many bytes (a shorter file is one piece)
    std::uint32_t avg_size = 0;  // a power of two: the size the cuts aim at
    std::uint32_t max_size = 0;  // a piece is cut here at the latest
    bool operator==(const ChunkParams&) const = default;
};

// What the publishing tool uses: pieces of 16 to 256 KiB, about 64 KiB on average.
inline constexpr ChunkParams kDefaultChunkParams{16 * 1024, 64 * 1024, 256 * 1024};
// The largest piece any index may ask for.
inline constexpr std::uint32_t kLargestChunk = 4u << 20;

// True when the sizes can drive the cutter: 64 <= min <= avg <= max <= kLargestChunk, with avg
// a power of two from 256 up.
bool valid_chunk_params(const ChunkParams& params);

// The 256 gear values: splitmix64's outputs from seed 0, in order (documented in the README,
// so other tools can cut the same way).
const std::array<std::uint64_t, 256>& chunk_gear();

// The length of the first piece of `data`, where `data` is the rest of a file from a cut on
// (or all of it when fewer than max_size bytes are left). Never 0 for non-empty data.
std::size_t chunk_length(std::span<const std::uint8_t> data, const ChunkParams& params);

// Cuts a stream into pieces and hands each to `on_chunk` with its offset in the stream, in order;
// false from on_chunk stops. False when reading failed or on_chunk stopped, true at the end.
bool cut_stream(
    std::istream& in, const ChunkParams& params,
    const std::function<bool(std::uint64_t offset, std::span<const std::uint8_t> bytes)>& on_chunk);

}  // namespace zumbra
