#include "main/launch/launch.h"

#include "core/catalogue/catalogue.h"

namespace zumbra {
namespace {

constexpr std::uint16_t kKestroPort = 47731;
constexpr std::uint16_t kOlumbraPort = 47733;

bool launched_running(const LauncherApp& app, std::string_view game_id) {
    return app.launched_game && app.launched_game->game_id == game_id &&
           app.effects.process_running(app.launched_game->process);
}

}  // namespace

// Starting the game process comes with the game launch work; until then PLAY stops after the
// checks that decide whether a start would be allowed.
void launch_game(LauncherApp& app, const nlohmann::json& manifest, TimePoint) {
    app.manifest = manifest;
    if (is_game_running(app)) return;
    if (auto other = other_running_game(app)) {
        app.status_text = *other + " is still running. Close it first: one Zumbra game at a time.";
        return;
    }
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
        bool runs = row.id == "kestro"    ? app.effects.port_in_use(kKestroPort)
                    : row.id == "olumbra" ? app.effects.port_in_use(kOlumbraPort) ||
                                                launched_running(app, "olumbra")
                                          : launched_running(app, "varnik");
        if (runs) return std::string(row.display_name);
    }
    return std::nullopt;
}

}  // namespace zumbra
