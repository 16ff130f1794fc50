// Starting the selected game and watching whether games of the family run.
#pragma once

#include <optional>
#include <string>

#include "main/app/app_fwd.h"

namespace zumbra {

// Makes the manifest current and starts the selected game, one game of the family at a time;
// after a start the launcher ends 1.5 s later (quit_on_play) or hides to the tray after 2 s.
void launch_game(LauncherApp& app, const Manifest& manifest, TimePoint now);
// Whether the selected game runs now (port probe or the watched process).
bool is_game_running(const LauncherApp& app);
// The display name of another catalogue game that runs, if any.
std::optional<std::string> other_running_game(const LauncherApp& app);

}  // namespace zumbra
