/*
 * Works out where a game's files lie under the user's data folder and turns what is found there
 * into short texts: the installed version, a file's digest, a size for display. The paths build on
 * one another, from data_dir to install_dir to the program and its marker. The readers answer
 * failure with an empty string, so a caller must take empty as "not known" and never as a value to
 * compare.
 */
#include "core/locations/locations.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "core/catalogue/catalogue.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"
#include "core/text/path_text.h"
#include "core/text/utf8.h"

namespace zumbra {
namespace {

// Unicode white space, as the marker may come from any editor.
std::string trim_unicode_space(std::string_view s) {
    // Matched as whole sequences, so trimming valid UTF-8 never leaves half a character behind.
    static constexpr std::string_view kSpaces[] = {" ",
                                                   "\t",
                                                   "\n",
                                                   "\v",
                                                   "\f",
                                                   "\r",
                                                   "\xC2\x85",
                                                   "\xC2\xA0",
                                                   "\xE1\x9A\x80",
                                                   "\xE2\x80\x80",
                                                   "\xE2\x80\x81",
                                                   "\xE2\x80\x82",
                                                   "\xE2\x80\x83",
                                                   "\xE2\x80\x84",
                                                   "\xE2\x80\x85",
                                                   "\xE2\x80\x86",
                                                   "\xE2\x80\x87",
                                                   "\xE2\x80\x88",
                                                   "\xE2\x80\x89",
                                                   "\xE2\x80\x8A",
                                                   "\xE2\x80\xA8",
                                                   "\xE2\x80\xA9",
                                                   "\xE2\x80\xAF",
                                                   "\xE2\x81\x9F",
                                                   "\xE3\x80\x80"};
    // One pass tries each entry once, so mixed spaces can need several: of " \t 1.2" the first
    // pass takes the space and the tab, the second the other space, and the third finds nothing
    // and ends the loop.
    bool changed = true;
    while (changed && !s.empty()) {
        changed = false;
        for (std::string_view sp : kSpaces) {
            if (s.starts_with(sp)) {
                s.remove_prefix(sp.size());
                changed = true;
            }
            if (s.ends_with(sp)) {
                s.remove_suffix(sp.size());
                changed = true;
            }
        }
    }
    return std::string(s);
}

}  // namespace

std::filesystem::path data_dir() {
    return platform::user_data_base() / "ZumbraKestro";
}

std::filesystem::path install_dir(std::string_view game_id) {
    return data_dir() / std::string(find_game(game_id).install_subfolder);
}

// A sibling of the install folder, so the unpacked build can be moved into place within one
// parent: "game" gives "game_new".
std::filesystem::path staging_dir(std::string_view game_id) {
    std::filesystem::path install = install_dir(game_id);
    return install.parent_path() / (std::string(find_game(game_id).install_subfolder) + "_new");
}

std::filesystem::path exe_path(std::string_view game_id, std::string_view exe_name) {
    return install_dir(game_id) / path_from_text(exe_name);
}

std::string read_installed_version(std::string_view game_id, std::string_view exe_name) {
    std::error_code ec;
    // A marker without its program doesn't count as an install. With ec a failed check throws
    // nothing and reads as not installed.
    if (!std::filesystem::exists(exe_path(game_id, exe_name), ec) || ec) return {};
    // The launcher writes a short line; anything larger, or a pipe or device put in its place,
    // is not its marker and must not stall or flood the start.
    std::optional<std::string> text =
        platform::read_small_file(install_dir(game_id) / "version.txt", kVersionFileMaxBytes);
    // Checked before version_text, whose trimming compares UTF-8 byte sequences.
    if (!text || !is_valid_utf8(*text)) return {};
    return version_text(*text);
}

std::string version_text(std::string_view text) {
    return printable_text(trim_unicode_space(text), kShortTextChars);
}

std::string file_hash_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    platform::Sha256 digest;
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // Only bad() is a read error. The last, short read also sets failbit along with eofbit,
        // and its gcount() bytes must still be hashed: 2.5 MiB comes as two full buffers and a
        // half one.
        if (in.bad()) return {};
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    std::optional<platform::Sha256Digest> sha256 = digest.finish();
    return sha256 ? hex_lower(*sha256) : std::string();
}

std::string size_text(std::uint64_t bytes) {
    if (bytes == 0) return "size unknown";
    // A tie goes to the even number: 2.5 gives "2 MB", 3.5 gives "4 MB". Anything up to half a
    // unit shows as "0 MB".
    double mb = std::nearbyint(static_cast<double>(bytes) / 1048576.0);  // default mode: to even
    // The largest 64-bit size gives 17592186044416, 14 digits, so the text fits with room to
    // spare.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.0f MB", mb);
    return buffer;
}

}  // namespace zumbra
