#include "main/update/update.h"

#include "core/catalogue/catalogue.h"
#include "core/locations/locations.h"
#include "main/launch/launch.h"
#include "main/news/news.h"
#include "main/status/status.h"

namespace zumbra {

// Manifests are not fetched yet: no worker starts and no ManifestChecked arrives, so the main
// button stays on CHECKING instead of pretending to know anything.
void start_manifest_check(LauncherApp&, std::string_view, bool) {}

void check_all_games(LauncherApp& app) {
    for (const GameEntry& row : game_catalogue()) start_manifest_check(app, row.id, false);
    start_news_load(app);
}

void check_for_updates(LauncherApp& app) {
    if (app.busy) return;
    app.status_text = "Checking for updates...";
    start_manifest_check(app, app.selected_game, false);
}

void select_game(LauncherApp& app, std::string_view game_id, TimePoint) {
    if (app.busy || game_id == app.selected_game || !is_catalogue_id(game_id)) return;
    app.selected_game = std::string(game_id);
    set_text(app.config, "launcher", "game", app.selected_game);
    save_config(app.config);
    auto cached = app.manifests.find(app.selected_game);
    app.manifest = cached == app.manifests.end() ? nlohmann::json() : cached->second;
    app.installed_version = read_installed_version(app.selected_game, exe_name(app));
    app.game_running = is_game_running(app);
    app.retry_offered = false;
    app.status_text = "Checking for updates...";
    start_manifest_check(app, app.selected_game, false);
    start_news_load(app);
}

// Manifest decisions arrive together with the manifest fetch.
void handle_manifest_checked(LauncherApp&, ManifestChecked, TimePoint) {}

// Installing is not built yet; nothing starts and nothing changes.
void start_install(LauncherApp&, TimePoint) {}

}  // namespace zumbra
