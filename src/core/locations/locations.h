// Where the launcher keeps the games and its own files, and the small file facts shared by the
// installer, the status line and the update logic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zumbra {

// The launcher's data folder: the user data base, then "ZumbraKestro" (read at each call).
std::filesystem::path data_dir();
// The data folder, then the game's install subfolder ("game", "varnik", "olumbra").
std::filesystem::path install_dir(std::string_view game_id);
// Where an install is unpacked before the swap: the install subfolder's name plus "_new", beside
// the install folder ("game_new" for the first game).
std::filesystem::path staging_dir(std::string_view game_id);
// The install folder joined with the executable name.
std::filesystem::path exe_path(std::string_view game_id, std::string_view exe_name);
// Largest "version.txt" that is read; the launcher's own are far smaller.
inline constexpr std::size_t kVersionFileMaxBytes = 4096;

// The installed version from "version.txt" as version_text; empty when the executable or the marker
// is missing or unreadable, the marker is not a regular file, is larger than kVersionFileMaxBytes
// or not UTF-8.
std::string read_installed_version(std::string_view game_id, std::string_view exe_name);
// A version as the launcher shows, compares and records it: Unicode white space trimmed, then
// printable_text of at most kShortTextChars characters. Sane versions stay as they are.
std::string version_text(std::string_view text);
// SHA-256 of the file as 64 lower-case hex digits, read in 1 MiB pieces; empty when the file
// can't be read.
std::string file_hash_text(const std::filesystem::path& path);
// "{:.0} MB" of bytes / 2^20 (halves to even), or "size unknown" for 0.
std::string size_text(std::uint64_t bytes);

}  // namespace zumbra
