// The main button and the status line under it, derived every frame from the state.
#pragma once

#include <string>

#include "main/app/app_fwd.h"

namespace zumbra {

struct GameStatus {
    std::string label;
    bool enabled = false;
    std::string status;
};

// Label, enabled flag and status line; the first matching rule wins.
GameStatus compute_status(const LauncherApp& app);
// Who asked for the main action.
enum class ActionFrom { MainButton, TrayPlay };
// The main button and the tray's Play. The button installs the manifest's build at once when
// it offers INSTALL or UPDATE (the build differs from the installed one). Otherwise, and always
// from the tray: nothing while busy or while the game runs, a refusal while another game of the
// family runs, PLAY checks the manifest again and then plays or installs, RETRY checks again.
void main_action(LauncherApp& app, TimePoint now, ActionFrom from);
void handle_download_progress(LauncherApp& app, DownloadProgress progress, TimePoint now);
void handle_install_finished(LauncherApp& app, InstallFinished finished, TimePoint now);

}  // namespace zumbra
