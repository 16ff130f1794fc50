// Update checks: fetching manifests and the decisions taken when one arrives.
#pragma once

#include <string_view>

#include "main/app/app_fwd.h"

namespace zumbra {

// Starts a worker that fetches the game's manifest and reports ManifestChecked.
void start_manifest_check(LauncherApp& app, std::string_view game_id, bool play_after);
// One check per catalogue row in order, then a patch-notes reload.
void check_all_games(LauncherApp& app);
// A check of the selected game without play; nothing while busy.
void check_for_updates(LauncherApp& app);
// Switches the selected game; nothing while busy, for the current game or an unknown id.
void select_game(LauncherApp& app, std::string_view game_id, TimePoint now);
// Decisions for an arrived manifest: the launcher's own update, caching, install or play.
void handle_manifest_checked(LauncherApp& app, ManifestChecked message, TimePoint now);
// Makes the manifest the selected game's and installs its build when the installed one differs.
void apply_manifest(LauncherApp& app, const Manifest& manifest, TimePoint now);

}  // namespace zumbra
