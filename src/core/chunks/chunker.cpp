#include "core/chunks/chunker.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace zumbra {
namespace {

constexpr std::array<std::uint64_t, 256> make_gear() {
    std::array<std::uint64_t, 256> gear{};
    std::uint64_t state = 0;
    for (std::uint64_t& value : gear) {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        value = z ^ (z >> 31);
    }
    return gear;
}

constexpr std::array<std::uint64_t, 256> kGear = make_gear();

// The hash shifts left once a byte, so its top bits remember the last 64 bytes and its low bits
// only the last few: the masks take the top bits. Before the average size a cut needs two more
// zero bits than the average asks for, after it two fewer, which keeps the sizes near the
// average (normalised chunking, level 2).
constexpr std::uint64_t top_bits(unsigned count) {
    return count == 0 ? 0 : ~0ull << (64 - count);
}

}  // namespace

bool valid_chunk_params(const ChunkParams& params) {
    return params.min_size >= 64 && params.min_size <= params.avg_size &&
           params.avg_size <= params.max_size && params.max_size <= kLargestChunk &&
           params.avg_size >= 256 && std::has_single_bit(params.avg_size);
}

const std::array<std::uint64_t, 256>& chunk_gear() {
    return kGear;
}

std::size_t chunk_length(std::span<const std::uint8_t> data, const ChunkParams& params) {
    std::size_t size = data.size();
    if (size <= params.min_size) return size;
    size = std::min<std::size_t>(size, params.max_size);
    const std::size_t normal = std::min<std::size_t>(size, params.avg_size);
    const unsigned bits = static_cast<unsigned>(std::countr_zero(params.avg_size));
    const std::uint64_t small_mask = top_bits(bits + 2);
    const std::uint64_t large_mask = top_bits(bits - 2);
    std::uint64_t hash = 0;
    std::size_t i = params.min_size;
    for (; i < normal; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & small_mask) == 0) return i + 1;
    }
    for (; i < size; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & large_mask) == 0) return i + 1;
    }
    return size;
}

bool cut_stream(std::istream& in, const ChunkParams& params,
                const std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>& on_chunk) {
    // Room for several pieces, so most refills move little.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(params.max_size * 4ull, 1u << 20));
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint64_t offset = 0;
    bool at_end = false;
    for (;;) {
        if (!at_end && end - begin < params.max_size) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            while (!at_end && end < buffer.size()) {
                in.read(reinterpret_cast<char*>(buffer.data() + end),
                        static_cast<std::streamsize>(buffer.size() - end));
                if (in.bad()) return false;
                end += static_cast<std::size_t>(in.gcount());
                if (!in) at_end = true;
            }
        }
        if (begin == end) return true;
        std::span<const std::uint8_t> rest(buffer.data() + begin, end - begin);
        const std::size_t length = chunk_length(rest, params);
        if (!on_chunk(offset, rest.first(length))) return false;
        begin += length;
        offset += length;
    }
}

}  // namespace zumbra
