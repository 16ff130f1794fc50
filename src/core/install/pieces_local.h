// Finding pieces of a new build on this machine: in the staging folder where the build wants
// them (an attempt cut off earlier), and anywhere in the files of an older build, cut the way
// the index was cut. Every piece is recognised by its digest, so nothing here trusts a file's
// name, size or date.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/chunks/build_index.h"
#include "core/install/pieces_plan.h"

namespace zumbra {

// For each entry of the index, which of its pieces the staging folder already holds at their
// place (read back and checked). A file that is missing, a link or shared with another name
// holds none.
std::vector<std::vector<bool>> pieces_in_place(const BuildIndex& index,
                                               const std::filesystem::path& staging);
// Deletes whatever below the staging folder the index doesn't name as it stands there: files
// and folders of other names, a file where the index has a folder or the other way round, and
// every link. An attempt cut off at any moment may have left such things (a temporary file half
// written, say), and the folder is swapped in as the build. True when nothing of them is left.
bool remove_strays(const BuildIndex& index, const std::filesystem::path& staging);
// For each entry of the index, whether the staging folder now holds it whole as a second name
// of the installed build's file at the same name: same size and permission bits, and every
// piece read back through the staging folder's name and checked. Reading is cheaper than copying,
// and the installed file stays as it was. Files that don't match are left out (their pieces are
// found the usual way); so is everything where the file system can't share a file between two
// names. A few threads read at once. Stops early (leaving the rest out) once `stopped` says so.
std::vector<bool> link_unchanged_files(const BuildIndex& index,
                                       const std::filesystem::path& installed,
                                       const std::filesystem::path& staging,
                                       const std::function<bool()>& stopped);
// The pieces of the entries held whole, where they lie in the staging folder.
void add_pieces_of_whole_files(const BuildIndex& index, const std::filesystem::path& staging,
                               const std::vector<bool>& whole, LocalPieces& found);
// Adds to `found` the pieces of the index that the regular files below `folder` hold, cutting
// each file as the index says. Links are never followed. Stops early (with what it found) once
// `stopped` says so.
// Files whose relative names (with "/") are in `skip` are passed over.
void find_local_pieces(const BuildIndex& index, const std::filesystem::path& folder,
                       LocalPieces& found, const std::function<bool()>& stopped,
                       const std::unordered_set<std::string>& skip = {});
// The piece's bytes read from where it was seen, when they still have its digest.
std::optional<std::vector<std::uint8_t>> read_local_piece(const LocalPiece& where,
                                                          const IndexChunk& chunk);
// The piece's bytes when their digest is the piece's.
bool is_piece(std::span<const std::uint8_t> bytes, const IndexChunk& chunk);

}  // namespace zumbra
