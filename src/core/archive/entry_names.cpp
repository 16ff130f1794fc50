#include "core/archive/entry_names.h"

#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "core/text/path_text.h"
#include "core/text/utf8.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLongestPlainName = 4096;

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Windows opens the device for these whatever the extension, and ignores trailing spaces and
// dots before it, so "con.txt" and "CON " both name the console.
bool is_reserved_device(std::string_view part) {
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
    std::string upper;
    for (char c : base) upper += ascii_upper(c);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

bool is_valid_windows_name(std::string_view part) {
    // 255 of the file system's own units: UTF-16 on Windows, bytes on Linux.
    if (part.empty() || !platform::name_length_fits(part)) return false;
    for (char c : part) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return false;
    }
    // Windows would silently drop them and write to a different name than we checked.
    if (part.back() == ' ' || part.back() == '.') return false;
    return !is_reserved_device(part);
}

}  // namespace

std::optional<fs::path> safe_entry_path(std::string_view stored_name) {
    if (stored_name.find('\0') != std::string_view::npos || !is_valid_utf8(stored_name))
        return std::nullopt;
    std::string_view rest = stored_name;
    if (rest.size() >= 2 && rest[1] == ':' && ascii_upper(rest[0]) >= 'A' &&
        ascii_upper(rest[0]) <= 'Z')
        rest.remove_prefix(2);
    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !is_separator(rest[end])) ++end;
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Clamping would quietly write somewhere the archive did not mean.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty()) return std::nullopt;
    fs::path path;
    for (std::string_view part : parts) {
        if (!is_valid_windows_name(part)) return std::nullopt;
        path /= path_from_text(part);
    }
    return path;
}

bool is_plain_entry_name(std::string_view name) {
    if (name.empty() || name.size() > kLongestPlainName || name.front() == '/' ||
        name.back() == '/' || name.find('\\') != std::string_view::npos ||
        name.find("//") != std::string_view::npos)
        return false;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    // A leading "C:" would be dropped by the unpacker, and ":" can't be in a part anyway.
    return name.find(':') == std::string_view::npos && safe_entry_path(name).has_value();
}

}  // namespace zumbra
