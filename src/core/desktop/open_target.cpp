/*
 * Judges a target by its text, or on disk when it is no web address, and passes only accepted ones
 * to the desktop.
 */
#include "core/desktop/open_target.h"

#include <filesystem>
#include <system_error>

#include "core/platform/platform.h"
#include "core/text/ascii.h"
#include "core/text/path_text.h"

namespace zumbra {

bool is_openable_target(std::string_view target) {
    for (char c : target)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    std::string lower = ascii_lower(target.substr(0, 8));
    if (lower.starts_with("http://") || lower.starts_with("https://"))
        return target.size() > (lower.starts_with("http://") ? 7u : 8u);
    const std::filesystem::path folder = path_from_text(target);
    std::error_code ec;
    return folder.is_absolute() && std::filesystem::is_directory(folder, ec);
}

void open_target(const std::string& target) {
    if (is_openable_target(target)) platform::open_with_desktop(target);
}

}  // namespace zumbra
