// Desktop notifications on Windows: a balloon on the launcher's own tray icon (NIF_INFO), which
// current Windows shows as a notification from the program. A toast of its own would need an
// application identity and a Start-menu shortcut carrying it, which the launcher doesn't have.
// Implemented: show_notification: title and body cut to the balloon's fields, no icon, the
// default sound.
// Missing: without a live tray icon the notification is dropped; Windows' quiet hours and
// focus settings decide whether it shows at all.
#include "core/platform/platform.h"
#include "core/platform/windows/boundary.h"
#include "core/platform/windows/tray_record.h"

namespace zumbra::platform {

bool show_balloon(std::wstring_view title, std::wstring_view body) {
    LiveTrayIcon& live = live_tray_icon();
    // Shell_NotifyIconW may be called from any thread; the lock keeps the icon from going away
    // between the look-up and the call.
    std::lock_guard lock(live.mutex);
    if (!live.window) return false;
    NOTIFYICONDATAW record = balloon_record(live.window, title, body);
    return ::Shell_NotifyIconW(NIM_MODIFY, &record) != FALSE;
}

void show_notification(const std::string& title, const std::string& body) {
    std::optional<std::wstring> wide_title = wide_from_utf8(title);
    std::optional<std::wstring> wide_body = wide_from_utf8(body);
    if (!wide_title || !wide_body) return;
    show_balloon(*wide_title, *wide_body);
}

}  // namespace zumbra::platform
