// The index of a build published in pieces: every file and folder of the build with its mode,
// size and digest, the pieces each file is made of, and where each piece lies in the packs.
// Pieces are named by the SHA-256 of their bytes, so one piece serves every file and every
// build that holds those bytes. The file on the server is one Zstandard frame around the
// binary form below (the README gives its layout); it is named by its own digest and never
// changes.
//
// Reading checks everything a hostile index could use: sizes and counts within the limits
// below, names that the unpacker would write as they are (no "..", no drive, no device name, no
// two names one file on Windows, no file where another entry needs a folder), pieces that lie
// inside their packs, and files whose pieces add up to their size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/entry_names.h"
#include "core/chunks/chunk_codec.h"
#include "core/chunks/chunker.h"
#include "core/platform/platform.h"

namespace zumbra {

// The index file as fetched, and its binary form unpacked.
inline constexpr std::uint64_t kLargestIndexFile = 64ull << 20;
inline constexpr std::uint64_t kLargestIndex = 256ull << 20;
inline constexpr std::uint32_t kMostIndexEntries = 1u << 20;
inline constexpr std::uint32_t kMostIndexChunks = 1u << 22;
inline constexpr std::uint32_t kMostIndexPacks = 1u << 20;
// Pieces named by all files together (a piece repeated within a build counts each time).
inline constexpr std::uint32_t kMostIndexReferences = 1u << 23;
// What the files of one build may add up to.
inline constexpr std::uint64_t kLargestIndexedBuild = 256ull << 30;

struct IndexPack {
    platform::Sha256Digest digest{};  // of the pack's bytes; its name on the server
    std::uint64_t size = 0;
    bool operator==(const IndexPack&) const = default;
};

struct IndexChunk {
    platform::Sha256Digest digest{};  // of the piece's own bytes (not as stored)
    std::uint32_t pack = 0;           // a position in BuildIndex::packs
    std::uint64_t offset = 0;         // where its stored bytes start in the pack
    std::uint32_t stored_size = 0;
    std::uint32_t raw_size = 0;
    ChunkEncoding encoding = ChunkEncoding::Stored;
    bool operator==(const IndexChunk&) const = default;
};

struct IndexEntry {
    std::string name;  // relative, "/" between parts
    bool folder = false;
    std::uint32_t mode = 0644;  // permission bits (0777 at most)
    std::uint64_t size = 0;
    platform::Sha256Digest digest{};    // of the whole file; zero for a folder
    std::vector<std::uint32_t> chunks;  // positions in BuildIndex::chunks, in file order
    bool operator==(const IndexEntry&) const = default;
};

struct BuildIndex {
    ChunkParams params = kDefaultChunkParams;  // how the files were cut
    std::vector<IndexPack> packs;
    std::vector<IndexChunk> chunks;
    std::vector<IndexEntry> entries;
    bool operator==(const BuildIndex&) const = default;
};

// The SHA-256 of the bytes, which names a piece, a pack and an index; nothing when the system's
// digest failed.
std::optional<platform::Sha256Digest> sha256_of(std::span<const std::uint8_t> bytes);
// A digest's 32 bytes as a key for maps of pieces.
std::string digest_key(const platform::Sha256Digest& digest);

// The binary form ("ZMBINDEX", format 1), and the file that holds it.
std::vector<std::uint8_t> encode_index(const BuildIndex& index);
std::vector<std::uint8_t> index_file_bytes(const BuildIndex& index, int level = 19);
// The index in the binary form, or nothing when it breaks any rule above.
std::optional<BuildIndex> decode_index(std::span<const std::uint8_t> bytes);
// The index in a fetched file: the frame unpacked (at most kLargestIndex) and decoded.
std::optional<BuildIndex> read_index_file(std::span<const std::uint8_t> bytes);

}  // namespace zumbra
