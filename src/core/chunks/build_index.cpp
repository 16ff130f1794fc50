/*
 * Turns a BuildIndex into one flat run of bytes and back. encode_index writes a fixed header, then
 * the packs, chunks and entries as fixed-size records, then the chunk numbers and the names of all
 * entries; index_file_bytes compresses the result. read_index_file goes the other way and hands
 * the unpacked bytes to decode_index, which settles the exact length from the header before it
 * reads a table and gives nothing at the first broken rule. The writing side checks no limits; the
 * reading side does. Both sides must keep the same field order and record sizes.
 */
#include "core/chunks/build_index.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/archive/entry_names.h"
#include "core/text/ascii.h"

namespace zumbra {
namespace {

constexpr char kMagic[8] = {'Z', 'M', 'B', 'I', 'N', 'D', 'E', 'X'};
constexpr std::uint32_t kFormat = 1;
// The sizes are the sums of the fields encode_index writes, and decode_index computes table
// positions from them. The header is 8 (magic) + 9 * 4 + 4 (reserved) + 8 + 8 = 64 bytes; a chunk
// is 32 + 8 + 3 * 4 + 1 + 3 (padding) = 56. A changed field needs its size changed too, and a new
// kFormat.
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kPackSize = 40;
constexpr std::size_t kChunkSize = 56;
constexpr std::size_t kEntrySize = 64;
constexpr std::uint32_t kFolderKind = 1;

// ---- Little-endian fields ---------------------------------------------------------------------

struct Writer {
    // A reference, so everything is appended to the caller's vector, which must outlive the
    // Writer.
    std::vector<std::uint8_t>& out;
    void u8(std::uint8_t v) { out.push_back(v); }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void bytes(std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
};

// Reads at a moving position without any bounds check, so the caller must have proved that the
// bytes are there; decode_index does so by its length checks.
struct Reader {
    std::span<const std::uint8_t> in;
    std::size_t at = 0;
    std::uint8_t u8() { return in[at++]; }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        // The byte is widened before the shift: the bytes 01 02 00 00 give 1 + (2 << 8) = 513. In
        // u64 the shifts go up to 56, too far for an int.
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{in[at++]} << (8 * i);
        return v;
    }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{in[at++]} << (8 * i);
        return v;
    }
    platform::Sha256Digest digest() {
        platform::Sha256Digest d{};
        std::memcpy(d.data(), in.data() + at, d.size());
        at += d.size();
        return d;
    }
};

// Keeps the low 32 bits, so counts come out right only for an index within the limits of the
// header file.
std::uint32_t count_of(std::size_t n) {
    return static_cast<std::uint32_t>(n);
}

// ---- Checks of a decoded index ------------------------------------------------------------------

bool chunk_fits(const IndexChunk& chunk, const std::vector<IndexPack>& packs,
                const ChunkParams& params) {
    if (chunk.pack >= packs.size() || chunk.raw_size == 0 || chunk.raw_size > params.max_size ||
        chunk.stored_size == 0)
        return false;
    // Safe to index only after the range check on chunk.pack above.
    const std::uint64_t pack_size = packs[chunk.pack].size;
    // Compared by subtraction because offset + stored_size could wrap around for a huge offset. In
    // a pack of 100 bytes, offset 90 with 10 stored bytes fits, with 11 it doesn't.
    if (chunk.offset > pack_size || chunk.stored_size > pack_size - chunk.offset) return false;
    switch (chunk.encoding) {
        case ChunkEncoding::Stored:
            return chunk.stored_size == chunk.raw_size;
        // For a raw size of 65536 the bound is 65536 + 512 + 1024 = 67072 bytes.
        case ChunkEncoding::Zstd:
            // A frame never needs much more room than its contents.
            return chunk.stored_size <= chunk.raw_size + chunk.raw_size / 128 + 1024;
    }
    return false;
}

// No two names that one file system takes as one file, and no file where another entry needs a
// folder.
bool names_fit_together(const std::vector<IndexEntry>& entries) {
    std::unordered_set<std::string> all;
    std::unordered_set<std::string> files;
    all.reserve(entries.size());
    for (const IndexEntry& entry : entries) {
        std::string lower = ascii_lower(entry.name);
        // Must copy the name before the next line moves it away.
        if (!entry.folder) files.insert(lower);
        if (!all.insert(std::move(lower)).second) return false;
    }
    // A second pass, since a file may be listed after the entries that need its name as a folder.
    // With a file "Data" and an entry "data/maps/a.bin", the prefixes "data" and "data/maps" are
    // looked up and the first one clashes.
    for (const IndexEntry& entry : entries) {
        const std::string lower = ascii_lower(entry.name);
        for (std::size_t slash = lower.find('/'); slash != std::string::npos;
             slash = lower.find('/', slash + 1))
            if (files.contains(lower.substr(0, slash))) return false;
    }
    return true;
}

}  // namespace

std::optional<platform::Sha256Digest> sha256_of(std::span<const std::uint8_t> bytes) {
    platform::Sha256 sha;
    sha.update(bytes);
    return sha.finish();
}

std::string digest_key(const platform::Sha256Digest& digest) {
    // The raw bytes, not hex; the explicit length keeps zero bytes inside the digest from ending
    // the key.
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::vector<std::uint8_t> encode_index(const BuildIndex& index) {
    std::vector<std::uint8_t> out;
    Writer w{out};
    // The header comes first but holds sums over all entries, so these are gathered before
    // anything is written.
    std::uint64_t total = 0;
    std::size_t references = 0;
    std::size_t name_bytes = 0;
    for (const IndexEntry& entry : index.entries) {
        total += entry.size;
        references += entry.chunks.size();
        name_bytes += entry.name.size();
    }
    w.bytes({reinterpret_cast<const std::uint8_t*>(kMagic), sizeof kMagic});
    w.u32(kFormat);
    w.u32(index.params.min_size);
    w.u32(index.params.avg_size);
    w.u32(index.params.max_size);
    w.u32(count_of(index.packs.size()));
    w.u32(count_of(index.chunks.size()));
    w.u32(count_of(index.entries.size()));
    w.u32(count_of(references));
    w.u32(count_of(name_bytes));
    w.u32(0);
    w.u64(total);
    w.u64(0);
    for (const IndexPack& pack : index.packs) {
        w.bytes(pack.digest);
        w.u64(pack.size);
    }
    for (const IndexChunk& chunk : index.chunks) {
        w.bytes(chunk.digest);
        w.u64(chunk.offset);
        w.u32(chunk.pack);
        w.u32(chunk.stored_size);
        w.u32(chunk.raw_size);
        w.u8(static_cast<std::uint8_t>(chunk.encoding));
        w.u8(0);
        w.u8(0);
        w.u8(0);
    }
    // Running positions into the two shared lists at the end. Names of 5 and 3 bytes get offsets 0
    // and 5, and name_bytes is 8. The last two loops must visit the entries in this same order.
    std::uint32_t first_reference = 0;
    std::uint32_t name_offset = 0;
    for (const IndexEntry& entry : index.entries) {
        w.bytes(entry.digest);
        w.u64(entry.size);
        w.u32(first_reference);
        w.u32(count_of(entry.chunks.size()));
        w.u32(name_offset);
        w.u32(count_of(entry.name.size()));
        w.u32(entry.mode);
        w.u32(entry.folder ? kFolderKind : 0);
        first_reference += count_of(entry.chunks.size());
        name_offset += count_of(entry.name.size());
    }
    for (const IndexEntry& entry : index.entries)
        for (std::uint32_t chunk : entry.chunks) w.u32(chunk);
    for (const IndexEntry& entry : index.entries)
        w.bytes({reinterpret_cast<const std::uint8_t*>(entry.name.data()), entry.name.size()});
    return out;
}

std::vector<std::uint8_t> index_file_bytes(const BuildIndex& index, int level) {
    return zstd_compress(encode_index(index), level);
}

std::optional<BuildIndex> decode_index(std::span<const std::uint8_t> bytes) {
    // The length is tested first, so the comparison and all header reads below stay inside the
    // bytes.
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    Reader r{bytes, sizeof kMagic};
    if (r.u32() != kFormat) return std::nullopt;
    BuildIndex index;
    index.params.min_size = r.u32();
    index.params.avg_size = r.u32();
    index.params.max_size = r.u32();
    const std::uint32_t packs = r.u32();
    const std::uint32_t chunks = r.u32();
    const std::uint32_t entries = r.u32();
    const std::uint32_t references = r.u32();
    const std::uint32_t name_bytes = r.u32();
    const std::uint32_t reserved = r.u32();
    const std::uint64_t total = r.u64();
    const std::uint64_t reserved_wide = r.u64();
    if (!valid_chunk_params(index.params) || reserved != 0 || reserved_wide != 0 ||
        packs > kMostIndexPacks || chunks > kMostIndexChunks || entries > kMostIndexEntries ||
        references > kMostIndexReferences || total > kLargestIndexedBuild)
        return std::nullopt;
    // Every count is bounded above, so this can't overflow.
    const std::uint64_t expected =
        kHeaderSize + std::uint64_t{packs} * kPackSize + std::uint64_t{chunks} * kChunkSize +
        std::uint64_t{entries} * kEntrySize + std::uint64_t{references} * 4 + name_bytes;
    // An exact match, so the tables can't run past the end and no bytes trail them. One pack, two
    // chunks, one entry, three references and 5 name bytes need 64 + 40 + 112 + 64 + 12 + 5 = 297.
    // The resizes below come after it, so a small input can't claim large tables.
    if (bytes.size() != expected) return std::nullopt;

    index.packs.resize(packs);
    for (IndexPack& pack : index.packs) {
        pack.digest = r.digest();
        pack.size = r.u64();
    }
    index.chunks.resize(chunks);
    for (IndexChunk& chunk : index.chunks) {
        chunk.digest = r.digest();
        chunk.offset = r.u64();
        chunk.pack = r.u32();
        chunk.stored_size = r.u32();
        chunk.raw_size = r.u32();
        const std::uint8_t encoding = r.u8();
        // Stops reading at the first non-zero byte, which leaves the position short; that does no
        // harm because the index is then refused at once.
        const bool padded = r.u8() == 0 && r.u8() == 0 && r.u8() == 0;
        if (encoding > static_cast<std::uint8_t>(ChunkEncoding::Zstd) || !padded)
            return std::nullopt;
        chunk.encoding = static_cast<ChunkEncoding>(encoding);
        // Needs the packs already read, as the chunk is measured against its pack's size.
        if (!chunk_fits(chunk, index.packs, index.params)) return std::nullopt;
    }

    const std::size_t references_at = kHeaderSize + std::size_t{packs} * kPackSize +
                                      std::size_t{chunks} * kChunkSize +
                                      std::size_t{entries} * kEntrySize;
    const std::size_t names_at = references_at + std::size_t{references} * 4;
    std::uint64_t next_reference = 0;
    std::uint64_t next_name = 0;
    std::uint64_t sum = 0;
    index.entries.resize(entries);
    for (IndexEntry& entry : index.entries) {
        entry.digest = r.digest();
        entry.size = r.u64();
        const std::uint32_t first_reference = r.u32();
        const std::uint32_t reference_count = r.u32();
        const std::uint32_t name_offset = r.u32();
        const std::uint32_t name_length = r.u32();
        entry.mode = r.u32();
        const std::uint32_t kind = r.u32();
        // References and names follow one another in entry order, so no entry can make another
        // entry's data count twice.
        if (first_reference != next_reference || name_offset != next_name ||
            reference_count > references - first_reference ||
            name_length > name_bytes - name_offset || kind > kFolderKind ||
            (entry.mode & ~0777u) != 0)
            return std::nullopt;
        // The checks above keep both sums within references and name_bytes, so the subtractions
        // for the next entry can't wrap.
        next_reference += reference_count;
        next_name += name_length;
        entry.folder = kind == kFolderKind;
        entry.name.assign(reinterpret_cast<const char*>(bytes.data()) + names_at + name_offset,
                          name_length);
        if (!is_plain_entry_name(entry.name)) return std::nullopt;
        if (entry.folder &&
            (entry.size != 0 || reference_count != 0 || entry.digest != platform::Sha256Digest{}))
            return std::nullopt;
        // A second reader, because r must stay in the entry table while this entry's chunk numbers
        // are fetched from further on.
        Reader refs{bytes, references_at + std::size_t{first_reference} * 4};
        entry.chunks.resize(reference_count);
        std::uint64_t file_size = 0;
        for (std::uint32_t& chunk : entry.chunks) {
            chunk = refs.u32();
            if (chunk >= chunks) return std::nullopt;
            file_size += index.chunks[chunk].raw_size;
        }
        if (file_size != entry.size) return std::nullopt;
        sum += entry.size;
    }
    // The sums must come out exactly, so no reference or name byte is left without an owner.
    if (next_reference != references || next_name != name_bytes || sum != total ||
        !names_fit_together(index.entries))
        return std::nullopt;
    return index;
}

std::optional<BuildIndex> read_index_file(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kLargestIndexFile) return std::nullopt;
    // The size limit bounds the memory a small but highly compressed file can take.
    std::optional<std::vector<std::uint8_t>> raw = zstd_decompress(bytes, kLargestIndex);
    if (!raw) return std::nullopt;
    return decode_index(*raw);
}

}  // namespace zumbra
