#include "main/tray/tray.h"

#include "main/status/status.h"
#include "main/update/update.h"

namespace zumbra {

// No tray on this edition yet: the launcher runs without an icon, and a hidden window comes
// back through a second start.
std::shared_ptr<void> create_tray(const MessageSender&, const UiContext&) { return nullptr; }

void show_window(LauncherApp& app) {
    app.window_hidden = false;
    send_window_command(app.ui, WindowCommand::Show);
    send_window_command(app.ui, WindowCommand::Restore);
    send_window_command(app.ui, WindowCommand::Focus);
}

void handle_close_request(LauncherApp& app) {
    if (get_bool(app.config, "win", "tray_on_close", false) && !app.busy) {
        app.window_hidden = true;
        send_window_command(app.ui, WindowCommand::Hide);
        return;
    }
    app.effects.exit_process(0);
}

void handle_tray_menu(LauncherApp& app, TrayMenu item, TimePoint now) {
    if (item.item > 2) return;
    show_window(app);
    if (item.item == 1) main_action(app, now);
    if (item.item == 2) check_for_updates(app);
}

}  // namespace zumbra
