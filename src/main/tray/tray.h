// The tray icon and the window's shown and hidden states.
#pragma once

#include <memory>

#include "main/app/launcher_app.h"

namespace zumbra {

// Creates the tray icon with its menu; empty when the desktop offers no tray.
std::shared_ptr<void> create_tray(const MessageSender& sender, const UiContext& ui);
// Shows, restores and focuses the window.
void show_window(LauncherApp& app);
// The window's close button: hide to the tray when that setting is on and nothing is busy,
// otherwise end the process.
void handle_close_request(LauncherApp& app);
// Open (0), Play (1) and Check for updates (2) from the tray menu.
void handle_tray_menu(LauncherApp& app, TrayMenu item, TimePoint now);

}  // namespace zumbra
