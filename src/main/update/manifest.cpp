#include "main/update/manifest.h"

#include <nlohmann/json.hpp>

#include "core/catalogue/catalogue.h"
#include "core/locations/locations.h"
#include "main/app/launcher_app.h"

namespace zumbra {
namespace {

// The key's value when it is a JSON string, else empty.
std::string text_of(const nlohmann::json& document, const char* key) {
    auto it = document.find(key);
    return it != document.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "size" when it is a non-negative integer, else 0 (unknown).
std::uint64_t size_of(const nlohmann::json& document) {
    auto it = document.find("size");
    if (it == document.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    std::int64_t value = it->get<std::int64_t>();
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

}  // namespace

std::optional<Manifest> read_manifest(const nlohmann::json& document) {
    if (!document.is_object() || !document.contains("game") || !document.contains("url"))
        return std::nullopt;
    Manifest manifest;
    // The versions are shown and recorded, so they are made fit for that once, here.
    manifest.game = version_text(text_of(document, "game"));
    manifest.url = text_of(document, "url");
    manifest.sha256 = text_of(document, "sha256");
    manifest.size = size_of(document);
    if (auto exe = document.find("exe"); exe != document.end() && exe->is_string()) {
        manifest.exe_as_sent = exe->get<std::string>();
        if (is_safe_exe_name(*manifest.exe_as_sent)) manifest.exe = *manifest.exe_as_sent;
    }
    manifest.launcher = version_text(text_of(document, "launcher"));
    manifest.launcher_url = text_of(document, "launcher_url");
    manifest.launcher_sha256 = text_of(document, "launcher_sha256");
    return manifest;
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
    if (app.manifest && !app.manifest->exe.empty()) return app.manifest->exe;
    return std::string(find_game(app.selected_game).exe_name);
}

}  // namespace zumbra
