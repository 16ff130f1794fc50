#include "core/install/pieces_local.h"

#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "core/platform/platform.h"
#include "core/text/path_text.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

bool read_exactly(const platform::File& file, std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        std::optional<std::size_t> got = platform::read_some(file, bytes);
        if (!got || *got == 0) return false;
        bytes = bytes.subspan(*got);
    }
    return true;
}

}  // namespace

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
            if (offset + chunk.raw_size > size) break;
            buffer.resize(chunk.raw_size);
            if (!platform::seek_file(*file, offset) || !read_exactly(*file, buffer)) break;
            in_place[e][k] = is_piece(buffer, chunk);
            offset += chunk.raw_size;
        }
    }
    return in_place;
}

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
        const fs::file_type type = it->symlink_status(type_ec).type();
        const std::u8string name = it->path().lexically_relative(staging).generic_u8string();
        auto known = folder_by_name.find(std::string(name.begin(), name.end()));
        const bool wanted =
            !type_ec && known != folder_by_name.end() &&
            (known->second ? type == fs::file_type::directory : type == fs::file_type::regular);
        if (wanted) continue;
        strays.push_back(it->path());
        if (type == fs::file_type::directory) it.disable_recursion_pending();
    }
    if (ec) return false;
    bool all_gone = true;
    for (const fs::path& stray : strays) all_gone = platform::remove_tree(stray) && all_gone;
    return all_gone;
}

void find_local_pieces(const BuildIndex& index, const fs::path& folder, LocalPieces& found,
                       const std::function<bool()>& stopped) {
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
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        if (!in) continue;
        const fs::path file = it->path();
        cut_stream(in, index.params,
                   [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
                       std::optional<platform::Sha256Digest> digest = sha256_of(bytes);
                       if (!digest) return false;
                       auto hit = wanted.find(digest_key(*digest));
                       if (hit != wanted.end()) {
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
    if (!in || !is_piece(bytes, chunk)) return std::nullopt;
    return bytes;
}

}  // namespace zumbra
