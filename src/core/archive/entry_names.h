// The names an archive's or an index's entries may be written under: what stays inside the
// folder being filled, on Windows and here alike.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zumbra {

// The relative path an entry stored under that name may be written to, or nothing when the name
// is unsafe or names nothing. Separators are "/" and "\"; a leading drive letter and leading
// separators are dropped; "." and empty parts are ignored; ".." steps back but never above the
// top. Every part must be a valid Windows file name of at most 255 units of this system's file
// names (UTF-16 on Windows, bytes here), and the whole name valid UTF-8 without a zero byte.
std::optional<std::filesystem::path> safe_entry_path(std::string_view stored_name);

// True for a name written exactly where it says: non-empty parts joined by "/", none of them "."
// or "..", each a valid file name on Windows and here, at most 4096 bytes in all.
bool is_plain_entry_name(std::string_view name);

}  // namespace zumbra
