// Whether games of the family run.
#pragma once

#include <optional>
#include <string>

#include "main/app/launcher_app.h"

namespace zumbra {

// Whether the selected game runs now (port probe or the watched process).
bool is_game_running(const LauncherApp& app);
// The display name of another catalogue game that runs, if any.
std::optional<std::string> other_running_game(const LauncherApp& app);

}  // namespace zumbra
