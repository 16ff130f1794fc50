// The tray icon's records for the notification area (Shell_NotifyIconW), and the process-wide
// record of the live icon that notifications and exit_now reach it through.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <mutex>
#include <span>
#include <string_view>

#include "core/image/image.h"

// The records below carry fields (NIF_SHOWTIP, the version-4 callbacks) that older system
// headers leave out; every file that includes this one must see the same NOTIFYICONDATAW.
#if _WIN32_WINNT < 0x0600
#error "the tray icon needs _WIN32_WINNT 0x0600 or later"
#endif

namespace zumbra::platform {

// The message the notification area sends to the icon's window, with the event in the low
// word of lParam and the anchor point (screen coordinates) in wParam.
constexpr UINT kTrayCallbackMessage = WM_APP + 1;
// The program has one icon per window.
constexpr UINT kTrayIconId = 1;
// The class of the icon's hidden window.
constexpr const wchar_t* kTrayWindowClass = L"ZumbraLauncherTray";

// Copies text into a fixed field with its terminator, cut to fit but never between the two
// halves of a surrogate pair. An empty field is left alone.
void copy_into_field(std::span<wchar_t> field, std::wstring_view text);
// The record that adds (or, after Explorer restarted, adds again) the icon: its picture, the
// tooltip shown as the standard tip, and the callback message.
NOTIFYICONDATAW icon_record(HWND window, HICON icon, std::wstring_view tooltip);
// The record that shows a balloon on the icon: title and body, no icon, the default sound.
NOTIFYICONDATAW balloon_record(HWND window, std::wstring_view title, std::wstring_view body);
// An icon from straight RGBA; nullptr for an empty or malformed picture or one over 256 pixels
// on a side.
HICON icon_from_rgba(const Image& image);

// The icon now in the notification area, if any. Notifications come from worker threads and
// exit_now from anywhere, so every use holds the mutex.
struct LiveTrayIcon {
    std::mutex mutex;
    HWND window = nullptr;  // the owner of the icon kTrayIconId
};
LiveTrayIcon& live_tray_icon();
// Tests only: how many of the next adds to the notification area fail as a taskbar that is not
// up yet refuses them. Read and counted down under the live icon's mutex.
extern int tray_adds_to_refuse;

// Shows a balloon on the live icon; false when there is none or the notification area refused.
bool show_balloon(std::wstring_view title, std::wstring_view body);
// Takes the live icon out of the notification area; for a process that ends without running
// destructors, which would otherwise leave a ghost icon until the pointer passes over it.
void remove_live_tray_icon();

}  // namespace zumbra::platform
