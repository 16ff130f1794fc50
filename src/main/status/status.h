// The main button and the status line under it, derived every frame from the state.
#pragma once

#include <string>

#include "main/app/launcher_app.h"

namespace zumbra {

struct GameStatus {
    std::string label;
    bool enabled = false;
    std::string status;
};

// Label, enabled flag and status line; the first matching rule wins.
GameStatus compute_status(const LauncherApp& app);
// PLAY / RETRY and the tray's Play.
void main_action(LauncherApp& app, TimePoint now);
void handle_download_progress(LauncherApp& app, DownloadProgress progress, TimePoint now);
void handle_install_finished(LauncherApp& app, InstallFinished finished, TimePoint now);

}  // namespace zumbra
