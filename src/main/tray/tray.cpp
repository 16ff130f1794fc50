#include "main/tray/tray.h"

#include <optional>
#include <utility>

#include "assets/assets.h"
#include "core/image/image.h"
#include "core/platform/platform.h"
#include "main/app/launcher_app.h"
#include "main/status/status.h"
#include "main/update/update.h"

namespace zumbra {
namespace {

// The menu, top to bottom. Ids are what the desktop sends back; 0 is taken by the menu itself.
const platform::TrayMenuItem kMenu[] = {
    {1, "Open"}, {2, "Play"}, {3, "Check for updates"}, {4, ""}, {5, "Quit"},
};
constexpr std::uint8_t kQuitPosition = 3;

// Where the row sits among the choices (separators don't count); nothing for an unknown id.
std::optional<std::uint8_t> menu_position(int id) {
    std::uint8_t position = 0;
    for (const platform::TrayMenuItem& row : kMenu) {
        if (row.label.empty()) continue;
        if (row.id == id) return position;
        ++position;
    }
    return std::nullopt;
}

}  // namespace

std::optional<platform::TrayIcon> create_tray(const MessageSender& sender, const UiContext& ui,
                                              std::function<void(int status)> exit_process) {
    platform::TrayIconLook look;
    if (auto icon = decode_image(assets::tray_icon())) look.icon = std::move(*icon);
    look.id = "zumbra-launcher";
    look.tooltip = "Zumbra Launcher";
    look.items.assign(std::begin(kMenu), std::end(kMenu));

    // Both run on the tray's thread (on Windows the UI thread, inside its message loop): they only
    // send messages and window commands.
    platform::TrayEvents events;
    events.activated = [sender, ui] {
        send_and_wake(sender, ui, ShowWindow{});
        show_main_window(ui);
    };
    events.menu_clicked = [sender, ui, exit_process = std::move(exit_process)](int id) {
        auto position = menu_position(id);
        if (!position) return;
        if (*position == kQuitPosition) {
            exit_process(0);
            return;
        }
        send_and_wake(sender, ui, TrayMenu{*position});
        show_main_window(ui);
    };
    return platform::create_tray_icon(std::move(look), std::move(events));
}

void show_window(LauncherApp& app) {
    app.window_hidden = false;
    app.hide_at.reset();
    show_main_window(app.ui);
}

void hide_window(LauncherApp& app) {
    app.window_hidden = true;
    app.hide_at.reset();
    send_window_command(app.ui, WindowCommand::Hide);
}

void handle_close_request(LauncherApp& app) {
    if (get_bool(app.config, "win", "tray_on_close", false) && !app.busy) {
        hide_window(app);
        return;
    }
    app.effects.exit_process(0);
}

void handle_tray_menu(LauncherApp& app, TrayMenu item, TimePoint now) {
    if (item.item > 2) return;
    show_window(app);
    if (item.item == 1) main_action(app, now, ActionFrom::TrayPlay);
    if (item.item == 2) check_for_updates(app);
}

}  // namespace zumbra
