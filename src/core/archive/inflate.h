// Raw Deflate decoding and CRC-32 for the unpacker. The build picks the library behind them:
// the fastest one at hand for each system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zumbra {

struct InflateState;
struct InflateStateDelete {
    void operator()(InflateState* state) const;
};
using Inflater = std::unique_ptr<InflateState, InflateStateDelete>;

// A decoder for one raw Deflate stream (no zlib or gzip wrapper); nothing when out of memory.
Inflater new_inflater();

enum class InflateStep {
    More,     // give more input or more room
    End,      // the stream ended; input after it is left in `in`
    Damaged,  // the data is no valid Deflate stream
};

// Decodes from `in` into `out`: what was read is dropped from the front of `in`, and `produced`
// tells how much of `out` now holds output.
InflateStep inflate_some(InflateState& state, std::span<const std::uint8_t>& in,
                         std::span<std::uint8_t> out, std::size_t& produced);

// The ZIP (and gzip) CRC-32 of `bytes`, carried on from `crc`, which is 0 for the first piece.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace zumbra
