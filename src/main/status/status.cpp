#include "main/status/status.h"

#include "build_config.h"
#include "core/catalogue/catalogue.h"
#include "core/locations/locations.h"

namespace zumbra {
namespace {

std::uint64_t manifest_size(const nlohmann::json& manifest) {
    if (!manifest.is_object()) return 0;
    auto it = manifest.find("size");
    if (it == manifest.end() || !it->is_number_unsigned()) return 0;
    return it->get<std::uint64_t>();
}

}  // namespace

std::string manifest_text(const nlohmann::json& manifest, const char* key) {
    if (!manifest.is_object()) return {};
    auto it = manifest.find(key);
    return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string exe_name(const LauncherApp& app) {
    if (app.manifest.is_object()) {
        auto it = app.manifest.find("exe");
        if (it != app.manifest.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(find_game(app.selected_game).exe_name);
}

GameStatus compute_status(const LauncherApp& app) {
    if (app.busy) return {app.download_progress ? "..." : "CHECKING", false, app.status_text};
    const GameEntry& game = find_game(app.selected_game);
    if (app.game_running)
        return {"IN GAME", false,
                std::string(game.display_name) + " is running. Updates install after you close it."};
    if (app.manifest.is_null()) {
        if (app.retry_offered)
            return {"RETRY", true,
                    std::string("Can't reach ") + build::WEBSITE_HOST_NAME +
                        ". Check your internet, then click RETRY."};
        return {"CHECKING", false, "Checking for updates..."};
    }
    std::string newest = manifest_text(app.manifest, "game");
    const std::string& text = app.status_text;
    if (app.installed_version.empty() || app.installed_version != newest) {
        bool keep = text.starts_with("The ") || text.starts_with("Couldn");
        return {app.installed_version.empty() ? "INSTALL" : "UPDATE", true,
                keep ? text
                     : version_label(app.selected_game, newest) + " (" +
                           size_text(manifest_size(app.manifest)) + ")"};
    }
    bool keep = text.find("installed") != std::string::npos || text.starts_with("Starting") ||
                text.starts_with("The game couldn't");
    return {"PLAY", true, keep ? text : "Up to date. Ready to play"};
}

// PLAY needs the manifest check and the game start, which come with the update work.
void main_action(LauncherApp&, TimePoint) {}
void handle_download_progress(LauncherApp&, DownloadProgress, TimePoint) {}
void handle_install_finished(LauncherApp&, InstallFinished, TimePoint) {}

}  // namespace zumbra
