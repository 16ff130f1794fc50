// The tray icon and the window's shown and hidden states.
#pragma once

#include <functional>
#include <optional>

#include "main/app/launcher_app.h"

namespace zumbra {

// Creates the tray icon with its menu (Open, Play, Check for updates, Quit); nothing when the
// desktop offers no tray. A click on the icon sends ShowWindow, Open/Play/Check send TrayMenu
// with their position, and each brings the window forward; Quit calls exit_process(0) and
// nothing else. The handlers run on the tray's thread.
std::optional<platform::TrayIcon> create_tray(const MessageSender& sender, const UiContext& ui,
                                              std::function<void(int status)> exit_process);
// Shows, restores and focuses the window; a hide still pending from a game start is dropped.
void show_window(LauncherApp& app);
// Hides the window to the tray; from then on nothing is drawn.
void hide_window(LauncherApp& app);
// The window's close button: hide to the tray when that setting is on and nothing is busy,
// otherwise end the process.
void handle_close_request(LauncherApp& app);
// Open (0), Play (1) and Check for updates (2) from the tray menu.
void handle_tray_menu(LauncherApp& app, TrayMenu item, TimePoint now);

}  // namespace zumbra
