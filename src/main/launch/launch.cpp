#include "main/launch/launch.h"

#include "build_config.h"
#include "core/catalogue/catalogue.h"
#include "core/locations/locations.h"
#include "main/app/launcher_app.h"
#include "main/update/manifest.h"

namespace zumbra {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint16_t kKestroPort = 47731;
constexpr std::uint16_t kOlumbraPort = 47733;

bool launched_running(const LauncherApp& app, std::string_view game_id) {
    return app.launched_game && app.launched_game->game_id == game_id &&
           app.effects.process_running(app.launched_game->process);
}

}  // namespace

void launch_game(LauncherApp& app, const Manifest& manifest, TimePoint now) {
    app.manifest = manifest;
    if (is_game_running(app)) return;  // the button shows IN GAME after the next poll
    if (auto other = other_running_game(app)) {
        set_status(app, StatusKind::Note,
                   *other + " is still running. Close it first: one Zumbra game at a time.");
        return;
    }
    auto process = app.effects.start_process(exe_path(app.selected_game, exe_name(app)),
                                             {std::string("--launcher=") + build::LAUNCHER_VERSION},
                                             install_dir(app.selected_game));
    if (!process) {
        set_status(app, StatusKind::StartFailed,
                   "The game couldn't start. Try Settings \xE2\x86\x92 Repair.");
        return;
    }
    // The first game's running state comes from its port; the others are watched through the
    // newest process the launcher started.
    if (app.launched_game) app.effects.release_process(std::move(app.launched_game->process));
    app.launched_game.reset();
    if (app.selected_game == "kestro")
        app.effects.release_process(std::move(*process));
    else
        app.launched_game = LaunchedGame{app.selected_game, std::move(*process)};

    set_status(app, StatusKind::Starting,
               "Starting " + std::string(find_game(app.selected_game).display_name) + "...");
    app.next_poll_at = now + seconds(4);
    if (get_bool(app.config, "launcher", "quit_on_play", false)) {
        app.quit_at = now + milliseconds(1500);
        return;
    }
    // The window stays a moment so the player sees the game starting, then goes to the tray
    // (decided by the frame, so that bringing the window back meanwhile cancels it).
    app.hide_at = now + seconds(2);
}

bool is_game_running(const LauncherApp& app) {
    if (app.selected_game == "kestro") return app.effects.port_in_use(kKestroPort);
    if (app.selected_game == "olumbra")
        return app.effects.port_in_use(kOlumbraPort) || launched_running(app, "olumbra");
    return launched_running(app, "varnik");
}

std::optional<std::string> other_running_game(const LauncherApp& app) {
    for (const GameEntry& row : game_catalogue()) {
        if (row.id == app.selected_game) continue;
        bool runs = row.id == "kestro" ? app.effects.port_in_use(kKestroPort)
                    : row.id == "olumbra"
                        ? app.effects.port_in_use(kOlumbraPort) || launched_running(app, "olumbra")
                        : launched_running(app, "varnik");
        if (runs) return std::string(row.display_name);
    }
    return std::nullopt;
}

}  // namespace zumbra
