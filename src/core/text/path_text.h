// Paths as UTF-8 text and back. Every path the launcher shows, compares, writes into a file or
// hands on as text goes through these two, never through path::string(), whose bytes are the
// system's own encoding (on Windows the ANSI code page, not UTF-8).
//
// Header-only, so the developer tools can use it without the launcher's library. Where a Linux
// system call wants the path itself, path.c_str() stays right: these are for text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zumbra {

// The path as UTF-8 text. On Linux the bytes come back as they are, even where a file name
// isn't UTF-8.
inline std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The path that UTF-8 text names; the inverse of path_text. On Linux any bytes are taken as
// they are.
inline std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace zumbra
