// Writes the pieces form of a build beside its archive: the files cut into content-defined
// pieces, each compressed and stored once in immutable packs (builds/packs/HEX.pack, named by
// the SHA-256 of their bytes), and one index per build (builds/indexes/HEX.index, named by its
// own digest). Pieces that an index already in the folder places in a pack still there are
// reused, so a new build adds only the pieces no earlier build had.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/zip_builder.h"
#include "core/chunks/chunk_codec.h"
#include "core/chunks/chunker.h"

namespace zumbra::tools {

struct ChunkedOptions {
    ChunkParams params = kDefaultChunkParams;
    int level = kDefaultChunkLevel;
    std::uint64_t pack_size = 4u << 20;  // a pack is closed once it holds this much
};

struct ChunkedForm {
    std::filesystem::path index_file;
    std::string index_sha256;  // lower-case hex; also the index's file name
    std::uint64_t index_size = 0;
    std::size_t chunks = 0;         // pieces the build names (each once)
    std::size_t reused_chunks = 0;  // of those, already in an earlier pack
    std::size_t new_packs = 0;
    std::uint64_t new_pack_bytes = 0;
    // The packs and the index this run added (a file already there is never written again:
    // its name is its content). Removing them takes the folder back to how it was.
    std::vector<std::filesystem::path> created;
};

// The folders below `builds` that hold the packs and the indexes.
std::filesystem::path packs_folder(const std::filesystem::path& builds);
std::filesystem::path indexes_folder(const std::filesystem::path& builds);

// A build the launcher couldn't take in pieces: names that one file system takes as one file, a
// file where another entry needs a folder, or more than an index may hold.
struct NotIndexable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Cuts, packs and indexes the entries (files only; names as the archive stores them) below
// `builds`. Every new pack and the index are durable on return. Throws NotIndexable, or
// std::runtime_error when a file can't be read or written, having removed what it added.
ChunkedForm write_chunked_form(const std::filesystem::path& builds,
                               const std::vector<ZipEntry>& entries,
                               const ChunkedOptions& options = {});

}  // namespace zumbra::tools
