/*
 * Matches the pieces a build index lists against files on disk, by size and digest. The functions
 * work on a staging folder: one reports the pieces already at their offsets, another deletes what
 * the index doesn't name, and a third links unchanged files from an installed build and checks
 * them on up to four threads. What they find is gathered in a LocalPieces map from digest to file
 * and offset, where the first place recorded for a digest stays. Linked files should be added to
 * that map before older folders are searched, because the search looks only for digests the map
 * still lacks. A recorded place is only a hint, so the bytes are checked once more when they are
 * read for use.
 */
#include "core/install/pieces_local.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <unordered_map>

#include "core/platform/platform.h"
#include "core/text/path_text.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

// Fills the whole span, looping because one read may bring fewer bytes than asked for. A read of
// zero bytes means the file ended too soon and counts as failure; without that test the loop would
// never finish.
bool read_exactly(const platform::File& file, std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        std::optional<std::size_t> got = platform::read_some(file, bytes);
        if (!got || *got == 0) return false;
        bytes = bytes.subspan(*got);
    }
    return true;
}

// Gives the name with "/" between its parts on every platform, which is the form index names are
// compared in. The path is worked out from the text alone, so links on the way are not resolved.
std::string relative_name(const fs::path& path, const fs::path& root) {
    const std::u8string name = path.lexically_relative(root).generic_u8string();
    return std::string(name.begin(), name.end());
}

// A run of one file's pieces that one thread checks: pieces [first, end) of the entry, the
// first of them at `offset`.
struct PieceRun {
    std::uint32_t entry = 0;
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    std::uint64_t offset = 0;
};

// Runs of about this many bytes spread one large file over the threads.
constexpr std::uint64_t kRunBytes = 8u << 20;

// Cuts each entry into runs of whole pieces and notes where each run starts, so a thread can seek
// there without adding up the sizes before it. Pieces of 5, 2 and 3 MiB give two runs: [0, 2) at
// offset 0, and [2, 3) at 7 MiB, since 7 + 3 would pass the 8 MiB limit.
std::vector<PieceRun> piece_runs(const BuildIndex& index,
                                 const std::vector<std::uint32_t>& entries) {
    std::vector<PieceRun> runs;
    for (std::uint32_t e : entries) {
        const IndexEntry& entry = index.entries[e];
        PieceRun run{e, 0, 0, 0};
        std::uint64_t bytes = 0, offset = 0;
        for (std::uint32_t k = 0; k < entry.chunks.size(); ++k) {
            const std::uint64_t size = index.chunks[entry.chunks[k]].raw_size;
            // The test for bytes > 0 keeps a run from being empty: a piece larger than the limit
            // still gets a run of its own.
            if (bytes > 0 && bytes + size > kRunBytes) {
                run.end = k;
                runs.push_back(run);
                run = PieceRun{e, k, 0, offset};
                bytes = 0;
            }
            bytes += size;
            offset += size;
        }
        run.end = static_cast<std::uint32_t>(entry.chunks.size());
        runs.push_back(run);
    }
    return runs;
}

// Whether the file holds the run's pieces at their places, and is of the entry's size.
bool run_holds_its_pieces(const BuildIndex& index, const fs::path& staging, const PieceRun& run,
                          const std::function<bool()>& stopped) {
    const IndexEntry& entry = index.entries[run.entry];
    std::optional<platform::File> file =
        platform::open_file_below_to_read(staging, path_from_text(entry.name));
    // The size must match exactly, because a longer file could hold every piece at its place and
    // still not be the build's file.
    if (!file || platform::file_size(*file) != entry.size ||
        !platform::seek_file(*file, run.offset))
        return false;
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t k = run.first; k < run.end; ++k) {
        const IndexChunk& chunk = index.chunks[entry.chunks[k]];
        bytes.resize(chunk.raw_size);
        // Being stopped counts as a failed check, so a file that wasn't read to its end is never
        // taken for whole.
        if (stopped() || !read_exactly(*file, bytes) || !is_piece(bytes, chunk)) return false;
    }
    return true;
}

}  // namespace

// The size is compared first, which spares hashing bytes that can't match. A digest that can't be
// computed counts as no match.
bool is_piece(std::span<const std::uint8_t> bytes, const IndexChunk& chunk) {
    if (bytes.size() != chunk.raw_size) return false;
    std::optional<platform::Sha256Digest> digest = sha256_of(bytes);
    return digest && *digest == chunk.digest;
}

std::vector<std::vector<bool>> pieces_in_place(const BuildIndex& index, const fs::path& staging) {
    std::vector<std::vector<bool>> in_place(index.entries.size());
    std::vector<std::uint8_t> buffer;
    for (std::size_t e = 0; e < index.entries.size(); ++e) {
        const IndexEntry& entry = index.entries[e];
        in_place[e].assign(entry.chunks.size(), false);
        if (entry.folder || entry.chunks.empty()) continue;
        std::optional<platform::File> file =
            platform::open_file_below(staging, path_from_text(entry.name));
        if (!file) continue;
        const std::uint64_t size = platform::file_size(*file).value_or(0);
        std::uint64_t offset = 0;
        for (std::size_t k = 0; k < entry.chunks.size(); ++k) {
            const IndexChunk& chunk = index.chunks[entry.chunks[k]];
            // A file cut short ends the search here, and the pieces from this one on stay marked
            // as not in place. With three pieces of 4 bytes and a file of 10, the third would need
            // 8 + 4 bytes and is left out.
            if (offset + chunk.raw_size > size) break;
            buffer.resize(chunk.raw_size);
            if (!platform::seek_file(*file, offset) || !read_exactly(*file, buffer)) break;
            // A piece that doesn't match leaves the later ones to be checked, as their offsets
            // come from the index and not from the file's content.
            in_place[e][k] = is_piece(buffer, chunk);
            offset += chunk.raw_size;
        }
    }
    return in_place;
}

// Walks the folder first and deletes afterwards, so the iterator never stands on something just
// removed. If the walk fails, nothing is deleted and the result is false.
bool remove_strays(const BuildIndex& index, const fs::path& staging) {
    std::unordered_map<std::string, bool> folder_by_name;
    for (const IndexEntry& entry : index.entries) {
        folder_by_name.emplace(entry.name, entry.folder);
        // A file's folders are made for it whether or not the index lists them.
        for (std::size_t slash = entry.name.find('/'); slash != std::string::npos;
             slash = entry.name.find('/', slash + 1))
            folder_by_name.emplace(entry.name.substr(0, slash), true);
    }
    std::vector<fs::path> strays;
    std::error_code ec;
    fs::recursive_directory_iterator it(staging, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // The status is that of the link itself, so a link is neither a regular file nor a folder
        // here and is never wanted.
        const fs::file_type type = it->symlink_status(type_ec).type();
        auto known = folder_by_name.find(relative_name(it->path(), staging));
        const bool wanted =
            !type_ec && known != folder_by_name.end() &&
            (known->second ? type == fs::file_type::directory : type == fs::file_type::regular);
        if (wanted) continue;
        strays.push_back(it->path());
        // The whole stray folder is removed later in one go, so nothing below it needs listing.
        if (type == fs::file_type::directory) it.disable_recursion_pending();
    }
    if (ec) return false;
    bool all_gone = true;
    // remove_tree stands before the && so that the remaining strays are still tried after one
    // fails.
    for (const fs::path& stray : strays) all_gone = platform::remove_tree(stray) && all_gone;
    return all_gone;
}

std::vector<bool> link_unchanged_files(const BuildIndex& index, const fs::path& installed,
                                       const fs::path& staging,
                                       const std::function<bool()>& stopped) {
    std::vector<bool> whole(index.entries.size(), false);
    std::vector<std::uint32_t> linked;
    for (std::uint32_t e = 0; e < index.entries.size(); ++e) {
        const IndexEntry& entry = index.entries[e];
        if (entry.folder || entry.size == 0) continue;
        const fs::path relative = path_from_text(entry.name);
        // A file of one name in the staging folder holds pieces an earlier attempt placed; a
        // file of more names is an earlier attempt's link, which is made again.
        if (platform::open_file_below(staging, relative)) continue;
        // The bits a file of the build gets when it is written here.
        if (platform::link_file_below(installed, staging, relative, (entry.mode & 0755) | 0600))
            linked.push_back(e);
    }
    // Every piece is checked: pieces of one file are checked on several threads at once, which
    // a digest of the whole file couldn't be. The largest runs go first.
    std::vector<PieceRun> runs = piece_runs(index, linked);
    std::sort(runs.begin(), runs.end(), [&](const PieceRun& a, const PieceRun& b) {
        return a.end - a.first > b.end - b.first;
    });
    // One flag for each entry, shared by the threads: one bad run condemns the whole file, and
    // runs of it not yet begun are skipped.
    std::vector<std::atomic<bool>> spoiled(index.entries.size());
    std::atomic<std::size_t> next{0};
    auto check = [&] {
        // The shared counter hands each run to exactly one thread.
        for (std::size_t i = next++; i < runs.size(); i = next++) {
            if (spoiled[runs[i].entry]) continue;
            if (!run_holds_its_pieces(index, staging, runs[i], stopped))
                spoiled[runs[i].entry] = true;
        }
    };
    const std::size_t threads =
        std::min<std::size_t>({runs.size(), std::max(1u, std::thread::hardware_concurrency()), 4});
    {
        // Leaving this block joins the helpers, so the flags are final when they are read below.
        // The calling thread works too: 3 runs on 8 cores make 3 threads, of which 2 are helpers.
        // With no runs, no helper starts.
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(check);
        check();
    }
    for (std::uint32_t e : linked) {
        whole[e] = !spoiled[e];
        // A second name of a file that differs must not stay where the build's file is
        // written: writing through it would change the installed build.
        if (!whole[e]) platform::remove_tree(staging / path_from_text(index.entries[e].name));
    }
    return whole;
}

void add_pieces_of_whole_files(const BuildIndex& index, const fs::path& staging,
                               const std::vector<bool>& whole, LocalPieces& found) {
    for (std::size_t e = 0; e < index.entries.size() && e < whole.size(); ++e) {
        if (!whole[e]) continue;
        const IndexEntry& entry = index.entries[e];
        std::uint64_t offset = 0;
        for (std::uint32_t c : entry.chunks) {
            found.try_emplace(digest_key(index.chunks[c].digest),
                              LocalPiece{staging / path_from_text(entry.name), offset});
            offset += index.chunks[c].raw_size;
        }
    }
}

void find_local_pieces(const BuildIndex& index, const fs::path& folder, LocalPieces& found,
                       const std::function<bool()>& stopped,
                       const std::unordered_set<std::string>& skip) {
    // Holds the digests still to be found. It shrinks with each hit, and the search ends as soon
    // as it is empty.
    std::unordered_set<std::string> wanted;
    for (const IndexChunk& chunk : index.chunks) {
        std::string key = digest_key(chunk.digest);
        if (!found.contains(key)) wanted.insert(std::move(key));
    }
    if (wanted.empty()) return;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (stopped()) return;
        std::error_code type_ec;
        // is_regular_file looks through a link to its target, so links have to be ruled out
        // separately.
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        if (!skip.empty() && skip.contains(relative_name(it->path(), folder))) continue;
        std::ifstream in(it->path(), std::ios::binary);
        if (!in) continue;
        const fs::path file = it->path();
        cut_stream(in, index.params,
                   [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
                       std::optional<platform::Sha256Digest> digest = sha256_of(bytes);
                       if (!digest) return false;
                       auto hit = wanted.find(digest_key(*digest));
                       if (hit != wanted.end()) {
                           // The key is copied into the map before the erase, which makes the
                           // iterator invalid.
                           found.emplace(*hit, LocalPiece{file, offset});
                           wanted.erase(hit);
                       }
                       return !wanted.empty() && !stopped();
                   });
        if (wanted.empty()) return;
    }
}

std::optional<std::vector<std::uint8_t>> read_local_piece(const LocalPiece& where,
                                                          const IndexChunk& chunk) {
    std::ifstream in(where.file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes(chunk.raw_size);
    in.seekg(static_cast<std::streamoff>(where.offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that has become too short fails the read, and one whose bytes have changed fails the
    // digest; either way the caller gets nothing.
    if (!in || !is_piece(bytes, chunk)) return std::nullopt;
    return bytes;
}

}  // namespace zumbra
