// Deflate through ISA-L's igzip: several times zlib's speed on x86-64, streaming, so entries of
// any size go the same way.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "core/archive/inflate.h"

namespace zumbra {

struct InflateState {
    inflate_state isal;
};

void InflateStateDelete::operator()(InflateState* state) const {
    delete state;
}

Inflater new_inflater() {
    Inflater state(new (std::nothrow) InflateState);
    if (!state) return state;
    isal_inflate_init(&state->isal);
    state->isal.crc_flag = ISAL_DEFLATE;
    return state;
}

InflateStep inflate_some(InflateState& state, std::span<const std::uint8_t>& in,
                         std::span<std::uint8_t> out, std::size_t& produced) {
    inflate_state& s = state.isal;
    // The library takes 32-bit lengths; the rest of a larger piece waits for the next call.
    constexpr std::size_t most = UINT32_MAX;
    s.next_in = const_cast<std::uint8_t*>(in.data());
    s.avail_in = static_cast<std::uint32_t>(std::min(in.size(), most));
    s.next_out = out.data();
    s.avail_out = static_cast<std::uint32_t>(std::min(out.size(), most));
    const std::uint32_t offered = s.avail_in;
    const int result = isal_inflate(&s);
    in = in.subspan(offered - s.avail_in);
    produced = static_cast<std::size_t>(s.next_out - out.data());
    if (result < 0) return InflateStep::Damaged;
    return s.block_state == ISAL_BLOCK_FINISH ? InflateStep::End : InflateStep::More;
}

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t most = UINT32_MAX;
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), most);
        crc = crc32_gzip_refl(crc, bytes.data(), take);
        bytes = bytes.subspan(take);
    }
    return crc;
}

}  // namespace zumbra
