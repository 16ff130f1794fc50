// The tray icon on Windows: not built yet.
// Implemented: TrayIcon (holding nothing); create_tray_icon answers nothing, which the program
// takes as a desktop without a tray.
// Missing: the icon itself (Shell_NotifyIconW with its menu) comes in a later change.
#include "core/platform/platform.h"

namespace zumbra::platform {

struct TrayIcon::State {};

TrayIcon::TrayIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrayIcon::TrayIcon(TrayIcon&& other) noexcept = default;
TrayIcon& TrayIcon::operator=(TrayIcon&& other) noexcept = default;
TrayIcon::~TrayIcon() = default;

std::optional<TrayIcon> create_tray_icon(TrayIconLook, TrayEvents) {
    return std::nullopt;
}

}  // namespace zumbra::platform
