// Arbitrary bytes as a build index, in its binary form and as a fetched file. Nothing may crash
// or run away with memory; whatever is taken must keep every promise the index makes to the
// installer (plain names, pieces inside their packs, files made of their pieces) and read back
// to the very same bytes, so no two forms of one index exist.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/chunks/build_index.h"

using namespace zumbra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    read_index_file(bytes);
    std::optional<BuildIndex> index = decode_index(bytes);
    if (!index) return 0;
    if (encode_index(*index) != std::vector<std::uint8_t>(bytes.begin(), bytes.end())) std::abort();
    for (const IndexEntry& entry : index->entries) {
        if (!is_plain_entry_name(entry.name)) std::abort();
        std::uint64_t sum = 0;
        for (std::uint32_t chunk : entry.chunks) {
            if (chunk >= index->chunks.size()) std::abort();
            sum += index->chunks[chunk].raw_size;
        }
        if (sum != entry.size) std::abort();
    }
    for (const IndexChunk& chunk : index->chunks) {
        if (chunk.pack >= index->packs.size()) std::abort();
        const IndexPack& pack = index->packs[chunk.pack];
        if (chunk.offset + chunk.stored_size > pack.size) std::abort();
    }
    return 0;
}
