#include "main/update/manifest.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/catalogue/catalogue.h"
#include "core/locations/locations.h"

namespace zumbra {
namespace {

std::int64_t version_piece(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    return ec == std::errc() && end == piece.data() + piece.size() ? value : 0;
}

std::vector<std::int64_t> version_pieces(std::string_view version) {
    std::vector<std::int64_t> pieces;
    for (;;) {
        auto dot = version.find('.');
        pieces.push_back(version_piece(version.substr(0, dot)));
        if (dot == std::string_view::npos) return pieces;
        version.remove_prefix(dot + 1);
    }
}

}  // namespace

void tidy_manifest(nlohmann::json& manifest) {
    if (!manifest.is_object()) return;
    for (const char* key : {"game", "launcher"}) {
        auto it = manifest.find(key);
        if (it != manifest.end() && it->is_string())
            *it = version_text(it->get_ref<const std::string&>());
    }
}

bool is_usable_manifest(const nlohmann::json& manifest) {
    return manifest.is_object() && manifest.contains("game") && manifest.contains("url");
}

std::string manifest_text(const nlohmann::json& manifest, const char* key) {
    if (!manifest.is_object()) return {};
    auto it = manifest.find(key);
    return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t manifest_size(const nlohmann::json& manifest) {
    if (!manifest.is_object()) return 0;
    auto it = manifest.find("size");
    if (it == manifest.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    std::int64_t value = it->get<std::int64_t>();
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

bool is_safe_exe_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    if (name.find('\0') != std::string_view::npos) return false;
    for (;;) {
        auto sep = name.find_first_of("/\\");
        if (name.substr(0, sep) == "..") return false;
        if (sep == std::string_view::npos) return true;
        name.remove_prefix(sep + 1);
    }
}

std::string exe_name(const LauncherApp& app) {
    std::string from_manifest = manifest_text(app.manifest, "exe");
    if (is_safe_exe_name(from_manifest)) return from_manifest;
    return std::string(find_game(app.selected_game).exe_name);
}

bool version_newer(std::string_view a, std::string_view b) {
    std::vector<std::int64_t> x = version_pieces(a), y = version_pieces(b);
    std::size_t n = std::max(x.size(), y.size());
    x.resize(n, 0);
    y.resize(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] > y[i];
    return false;
}

}  // namespace zumbra
