/*
 * Turns a build's files into packs of compressed pieces and one index. write_chunked_form runs
 * write_form and removes the files it added if it throws. write_form gathers the pieces earlier
 * indexes place in packs still on disk, then cuts the entries and gives each distinct piece one
 * number in a shared BuildIndex. A repeat reuses its number, an earlier piece brings its old
 * location along, and a new piece is batched, encoded side by side and appended to a pack by
 * Packer. The index is serialized last, because pack numbers are settled only when packs close.
 */
#include "common/chunked_form.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "core/chunks/build_index.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"
#include "core/text/path_text.h"

namespace zumbra::tools {
namespace {

namespace fs = std::filesystem;
using platform::Sha256Digest;

Sha256Digest digest_of(std::span<const std::uint8_t> bytes) {
    std::optional<Sha256Digest> digest = sha256_of(bytes);
    if (!digest) throw std::runtime_error("the system's SHA-256 failed");
    return *digest;
}

// A piece that an earlier index places in a pack that is still there.
struct Located {
    IndexChunk chunk;  // its pack field is unused here
    IndexPack pack;
};

// Maps a piece's digest to its place in an earlier pack. A folder that can't be listed ends the
// scan without an error: the cost is packing some pieces again, not a failed run.
std::unordered_map<std::string, Located> pieces_already_packed(const fs::path& builds) {
    std::unordered_map<std::string, Located> known;
    std::unordered_map<std::string, bool> pack_there;
    std::error_code ec;
    for (fs::directory_iterator it(indexes_folder(builds), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().extension() != ".index") continue;
        std::optional<std::string> bytes = platform::read_small_file(it->path(), kLargestIndexFile);
        if (!bytes) continue;
        std::optional<BuildIndex> index =
            read_index_file({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
        // Another tool's index cut another way would never match; one that doesn't read is
        // simply not reused.
        if (!index) continue;
        for (const IndexChunk& chunk : index->chunks) {
            const IndexPack& pack = index->packs[chunk.pack];
            auto [there, fresh] = pack_there.try_emplace(digest_key(pack.digest), false);
            // Many indexes may name the same pack, so its file is looked at once and the answer
            // kept. A pack whose size differs from the indexed one counts as absent.
            if (fresh) {
                const fs::path file = packs_folder(builds) / (hex_lower(pack.digest) + ".pack");
                std::error_code size_ec;
                there->second = fs::is_regular_file(file, size_ec) &&
                                fs::file_size(file, size_ec) == pack.size && !size_ec;
            }
            // The first index read that places a piece wins. Directory order is unspecified, so
            // which pack that is may vary.
            if (there->second) known.try_emplace(digest_key(chunk.digest), Located{chunk, pack});
        }
    }
    return known;
}

struct NewPiece {
    std::uint32_t position = 0;  // in BuildIndex::chunks
    std::vector<std::uint8_t> raw;
    EncodedChunk encoded;
};

// Threads claim pieces through the shared counter, so no two write the same element. With 64
// pieces and 8 hardware threads, 7 helpers run beside the caller. An unknown thread count (0) or
// an empty list leaves the caller alone, and the jthreads join before the function returns.
void encode_side_by_side(std::vector<NewPiece>& pieces, int level) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < pieces.size(); i = next++)
            pieces[i].encoded = encode_chunk(pieces[i].raw, level);
    };
    const unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(),
                                                             static_cast<unsigned>(pieces.size())));
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
}

// Writes a file named by its content unless it is there already, and notes it as created.
void write_once(const fs::path& file, std::span<const std::uint8_t> bytes, ChunkedForm& form) {
    std::error_code ec;
    if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) == bytes.size() && !ec) return;
    std::optional<platform::StagedFile> staged = platform::stage_file(file, bytes, 0644);
    if (!staged || !platform::put_in_place(*staged))
        throw std::runtime_error("cannot write \"" + path_text(file) + "\"");
    // Noted only after this run put the file in place, so a rollback never deletes a pack that an
    // earlier run left.
    form.created.push_back(file);
}

// Collects encoded pieces in memory and writes them out as packs. The destructor writes nothing,
// so the owner must call close() after the last add() or the final pieces are lost.
class Packer {
  public:
    Packer(const fs::path& builds, BuildIndex& index, const ChunkedOptions& options,
           ChunkedForm& form)
        : folder_(packs_folder(builds)), index_(index), options_(options), form_(form) {}

    void add(NewPiece& piece) {
        IndexChunk& chunk = index_.chunks[piece.position];
        chunk.offset = bytes_.size();
        chunk.stored_size = static_cast<std::uint32_t>(piece.encoded.bytes.size());
        chunk.encoding = piece.encoded.encoding;
        bytes_.insert(bytes_.end(), piece.encoded.bytes.begin(), piece.encoded.bytes.end());
        waiting_.push_back(piece.position);
        // The limit is tested after appending, so pieces are never split and a pack may run over.
        // With a limit of 4194304, a 10000-byte piece added at offset 4190000 closes the pack at
        // 4200000 bytes.
        if (bytes_.size() >= options_.pack_size) close();
    }

    void close() {
        if (bytes_.empty()) return;
        const Sha256Digest digest = digest_of(bytes_);
        const fs::path file = folder_ / (hex_lower(digest) + ".pack");
        write_once(file, bytes_, form_);
        const auto position = static_cast<std::uint32_t>(index_.packs.size());
        index_.packs.push_back({digest, bytes_.size()});
        // The pack's number is known only now: reused packs may have joined index_.packs while
        // this one was filling.
        for (std::uint32_t chunk : waiting_) index_.chunks[chunk].pack = position;
        ++form_.new_packs;
        form_.new_pack_bytes += bytes_.size();
        bytes_.clear();
        waiting_.clear();
    }

  private:
    fs::path folder_;
    BuildIndex& index_;
    const ChunkedOptions& options_;
    ChunkedForm& form_;
    // The pack being filled, and below it the numbers of the pieces inside. Both are cleared
    // together, so offsets start again at 0.
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint32_t> waiting_;
};

std::unique_ptr<std::istream> open_content(const ZipEntry& entry) {
    if (entry.file.empty()) return std::make_unique<std::istringstream>(entry.bytes);
    // Binary mode matters on Windows, where text mode would translate line ends and change sizes
    // and digests.
    auto in = std::make_unique<std::ifstream>(entry.file, std::ios::binary);
    if (!*in) throw std::runtime_error("cannot read \"" + path_text(entry.file) + "\"");
    return in;
}

}  // namespace

fs::path packs_folder(const fs::path& builds) {
    return builds / "packs";
}

fs::path indexes_folder(const fs::path& builds) {
    return builds / "indexes";
}

namespace {

void write_form(const fs::path& builds, const std::vector<ZipEntry>& entries,
                const ChunkedOptions& options, ChunkedForm& form);

}  // namespace

ChunkedForm write_chunked_form(const fs::path& builds, const std::vector<ZipEntry>& entries,
                               const ChunkedOptions& options) {
    ChunkedForm form;
    try {
        write_form(builds, entries, options, form);
    } catch (...) {
        // A removal that fails is ignored, so the caller still gets the original exception with
        // its type, NotIndexable included.
        for (const fs::path& file : form.created) {
            std::error_code ec;
            fs::remove(file, ec);
        }
        throw;
    }
    return form;
}

namespace {

void write_form(const fs::path& builds, const std::vector<ZipEntry>& entries,
                const ChunkedOptions& options, ChunkedForm& form) {
    if (!valid_chunk_params(options.params)) throw std::runtime_error("unusable piece sizes");
    for (const fs::path& folder : {packs_folder(builds), indexes_folder(builds)}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            throw std::runtime_error("cannot make \"" + path_text(folder) + "\": " + ec.message());
    }
    const std::unordered_map<std::string, Located> known = pieces_already_packed(builds);
    BuildIndex index;
    index.params = options.params;
    std::unordered_map<std::string, std::uint32_t> chunk_at;
    // Holds reused packs only. Pieces packed in this run are found through chunk_at and need no
    // lookup by pack.
    std::unordered_map<std::string, std::uint32_t> pack_at;
    Packer packer(builds, index, options, form);
    std::vector<NewPiece> batch;
    auto flush = [&] {
        encode_side_by_side(batch, options.level);
        // Added one by one in batch order, so the layout of a pack doesn't depend on which thread
        // finished first.
        for (NewPiece& piece : batch) packer.add(piece);
        batch.clear();
    };

    for (const ZipEntry& entry : entries) {
        IndexEntry file;
        file.name = entry.name;
        // Keeps the permission bits only: 0100755 becomes 0755.
        file.mode = entry.mode & 0777u;
        platform::Sha256 whole;
        std::unique_ptr<std::istream> in = open_content(entry);
        const bool read = cut_stream(
            *in, options.params, [&](std::uint64_t, std::span<const std::uint8_t> bytes) {
                // Must come before the lookups, which return early; otherwise repeated and reused
                // pieces would be missing from the file's size and digest.
                whole.update(bytes);
                file.size += bytes.size();
                const Sha256Digest digest = digest_of(bytes);
                const std::string key = digest_key(digest);
                // A file cut into pieces A, B, A as the first entry lists 0, 1, 0, while
                // index.chunks holds two. This also finds a piece still waiting in the batch.
                if (auto it = chunk_at.find(key); it != chunk_at.end()) {
                    file.chunks.push_back(it->second);
                    return true;
                }
                // Both branches below must push exactly one chunk, or this number would point at
                // the wrong piece.
                const auto position = static_cast<std::uint32_t>(index.chunks.size());
                chunk_at.emplace(key, position);
                file.chunks.push_back(position);
                if (auto it = known.find(key); it != known.end()) {
                    // Pack numbers belong to one index, so the old one is replaced: pack 3 there
                    // becomes pack 1 here if one pack is listed so far.
                    auto [pack, added] =
                        pack_at.try_emplace(digest_key(it->second.pack.digest),
                                            static_cast<std::uint32_t>(index.packs.size()));
                    if (added) index.packs.push_back(it->second.pack);
                    IndexChunk chunk = it->second.chunk;
                    chunk.pack = pack->second;
                    index.chunks.push_back(chunk);
                    ++form.reused_chunks;
                    return true;
                }
                IndexChunk chunk;
                chunk.digest = digest;
                chunk.raw_size = static_cast<std::uint32_t>(bytes.size());
                index.chunks.push_back(chunk);
                // The bytes are copied because encoding happens after this callback returns.
                // Flushing at 64 bounds the raw pieces held in memory. Offset, stored size,
                // encoding and pack are filled in later by Packer.
                batch.push_back({position, {bytes.begin(), bytes.end()}, {}});
                if (batch.size() >= 64) flush();
                return true;
            });
        if (!read) throw std::runtime_error("cannot read \"" + path_text(entry.file) + "\"");
        std::optional<Sha256Digest> digest = whole.finish();
        if (!digest) throw std::runtime_error("the system's SHA-256 failed");
        file.digest = *digest;
        index.entries.push_back(std::move(file));
    }
    // The order matters: flush hands the last partial batch to the packer, then close writes the
    // last partial pack and sets its pieces' pack number.
    flush();
    packer.close();
    // Synced before the index is written, so an index can't outlast a crash that loses the new
    // packs it names.
    if (form.new_packs > 0 && !platform::sync_folder(packs_folder(builds)))
        throw std::runtime_error("cannot sync \"" + path_text(packs_folder(builds)) + "\"");

    // What the launcher would refuse is never published.
    const std::vector<std::uint8_t> bytes = index_file_bytes(index);
    // The new packs are already on disk here; throwing lets write_chunked_form remove them.
    if (!read_index_file(bytes))
        throw NotIndexable(
            "the build can't be indexed: names that differ only in letter case, a file where "
            "another needs a folder, or more than an index holds");
    const Sha256Digest digest = digest_of(bytes);
    form.index_sha256 = hex_lower(digest);
    form.index_size = bytes.size();
    form.index_file = indexes_folder(builds) / (form.index_sha256 + ".index");
    form.chunks = index.chunks.size();
    const std::size_t before = form.created.size();
    write_once(form.index_file, bytes, form);
    if (form.created.size() != before && !platform::sync_folder(indexes_folder(builds)))
        throw std::runtime_error("cannot sync \"" + path_text(indexes_folder(builds)) + "\"");
}

}  // namespace

}  // namespace zumbra::tools
