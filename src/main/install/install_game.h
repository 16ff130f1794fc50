// Installing, repairing and removing the selected game from the UI thread.
#pragma once

#include "main/app/app_fwd.h"

namespace zumbra {

// Starts the install worker for the current manifest's build; nothing when it names no "url".
// Callers make sure nothing is busy.
void start_install(LauncherApp& app, TimePoint now);
// Installs the manifest's build again whatever is installed; nothing without a manifest.
void repair_game(LauncherApp& app, TimePoint now);
// Deletes the selected game's install folder (what can be deleted) on a worker, busy until
// UninstallFinished comes back; nothing while busy.
void uninstall_game(LauncherApp& app);
// The deletion is over: not busy any more, and the game, when still selected, counts as not
// installed.
void handle_uninstall_finished(LauncherApp& app, const UninstallFinished& message);

}  // namespace zumbra
