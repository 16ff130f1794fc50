// Deflate through zlib, for systems without a faster decoder packaged.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "core/archive/inflate.h"

namespace zumbra {

struct InflateState {
    z_stream zlib{};
    bool ready = false;
};

void InflateStateDelete::operator()(InflateState* state) const {
    if (state && state->ready) inflateEnd(&state->zlib);
    delete state;
}

Inflater new_inflater() {
    Inflater state(new (std::nothrow) InflateState);
    if (!state) return state;
    // Negative window bits: raw Deflate, as ZIP entries hold it.
    if (inflateInit2(&state->zlib, -MAX_WBITS) != Z_OK) return nullptr;
    state->ready = true;
    return state;
}

InflateStep inflate_some(InflateState& state, std::span<const std::uint8_t>& in,
                         std::span<std::uint8_t> out, std::size_t& produced) {
    z_stream& z = state.zlib;
    // zlib takes lengths of type uInt; the rest of a larger piece waits for the next call.
    constexpr std::size_t most = UINT_MAX;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(std::min(in.size(), most));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(std::min(out.size(), most));
    const uInt offered = z.avail_in;
    const int result = inflate(&z, Z_NO_FLUSH);
    in = in.subspan(offered - z.avail_in);
    produced = static_cast<std::size_t>(z.next_out - out.data());
    if (result == Z_STREAM_END) return InflateStep::End;
    if (result == Z_OK || result == Z_BUF_ERROR) return InflateStep::More;
    return InflateStep::Damaged;
}

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t most = UINT_MAX;
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), most);
        crc = static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(take)));
        bytes = bytes.subspan(take);
    }
    return crc;
}

}  // namespace zumbra
