// The tray icon on Windows: an icon in the notification area (Shell_NotifyIconW, version 4)
// owned by a hidden top-level window of the thread that creates it. That thread's message loop
// (on the UI thread, GLFW's) runs the window procedure, so the handlers run there too.
// Implemented: TrayIcon, create_tray_icon: the picture (a 32-bit icon with straight alpha), the
// tooltip, the left button's press and release (each one activates), the context menu (right
// click, or the keyboard's menu key) as a popup of rows and separators, and the icon put back
// when Explorer restarts ("TaskbarCreated", which reaches top-level windows only, never
// message-only ones), and a refused add tried again on a timer for a while (a start with the
// session may come before the taskbar). The live icon is recorded for notifications and
// exit_now.
// Missing: the keyboard's select (Enter on the icon), double clicks, the middle button and
// hovering do nothing; no themed or attention icons; the look can't change once made.
#include <windowsx.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "core/platform/windows/boundary.h"
#include "core/platform/windows/tray_record.h"

namespace zumbra::platform {

// ---- Records ---------------------------------------------------------------------------------

void copy_into_field(std::span<wchar_t> field, std::wstring_view text) {
    if (field.empty()) return;
    std::size_t length = std::min(text.size(), field.size() - 1);
    // A high surrogate whose low half was cut off would be a broken character.
    if (length < text.size() && length > 0 && IS_HIGH_SURROGATE(text[length - 1])) --length;
    text.copy(field.data(), length);
    field[length] = L'\0';
}

NOTIFYICONDATAW icon_record(HWND window, HICON icon, std::wstring_view tooltip) {
    NOTIFYICONDATAW record{};
    record.cbSize = sizeof record;
    record.hWnd = window;
    record.uID = kTrayIconId;
    // Version 4 shows the standard tooltip only when asked to with NIF_SHOWTIP.
    record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    record.uCallbackMessage = kTrayCallbackMessage;
    record.hIcon = icon;
    copy_into_field(record.szTip, tooltip);
    record.uVersion = NOTIFYICON_VERSION_4;
    return record;
}

NOTIFYICONDATAW balloon_record(HWND window, std::wstring_view title, std::wstring_view body) {
    NOTIFYICONDATAW record{};
    record.cbSize = sizeof record;
    record.hWnd = window;
    record.uID = kTrayIconId;
    record.uFlags = NIF_INFO;
    copy_into_field(record.szInfoTitle, title);
    copy_into_field(record.szInfo, body);
    record.dwInfoFlags = NIIF_NONE;
    return record;
}

HICON icon_from_rgba(const Image& image) {
    const std::size_t width = image.width, height = image.height;
    if (width == 0 || height == 0 || width > 256 || height > 256 ||
        image.rgba.size() != width * height * 4)
        return nullptr;

    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(width);
    header.bV5Height = -static_cast<LONG>(height);  // top row first, as the picture is
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                       DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (!color) return nullptr;
    // Icons take straight alpha, so only the channel order changes.
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        out[i] = image.rgba[i + 2];
        out[i + 1] = image.rgba[i + 1];
        out[i + 2] = image.rgba[i];
        out[i + 3] = image.rgba[i + 3];
    }
    // With an alpha channel the mask is not used for drawing, but it must exist; all zero
    // (rows padded to 16 bits) leaves the alpha in charge.
    std::vector<std::uint8_t> mask_bits((width + 15) / 16 * 2 * height, 0);
    HBITMAP mask =
        ::CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, mask_bits.data());
    HICON icon = nullptr;
    if (mask) {
        ICONINFO info{};
        info.fIcon = TRUE;
        info.hbmMask = mask;
        info.hbmColor = color;
        icon = ::CreateIconIndirect(&info);  // copies both bitmaps
        ::DeleteObject(mask);
    }
    ::DeleteObject(color);
    return icon;
}

// ---- The live icon ---------------------------------------------------------------------------

LiveTrayIcon& live_tray_icon() {
    static LiveTrayIcon live;
    return live;
}

int tray_adds_to_refuse = 0;

namespace {

void delete_icon(HWND window) {
    NOTIFYICONDATAW record{};
    record.cbSize = sizeof record;
    record.hWnd = window;
    record.uID = kTrayIconId;
    ::Shell_NotifyIconW(NIM_DELETE, &record);
}

}  // namespace

void remove_live_tray_icon() {
    LiveTrayIcon& live = live_tray_icon();
    std::lock_guard lock(live.mutex);
    if (!live.window) return;
    delete_icon(live.window);
    live.window = nullptr;
}

// ---- The icon's window -----------------------------------------------------------------------

struct TrayIcon::State {
    HWND window = nullptr;
    HICON icon = nullptr;
    HMENU menu = nullptr;
    DWORD thread = 0;
    UINT taskbar_created = 0;
    int add_retries_left = 0;  // of the timer's tries after a refused add
    std::wstring tooltip;
    TrayEvents events;
};

namespace {

// Asks the owning thread to destroy the window when another thread gives the icon up.
constexpr UINT kDestroyMessage = WM_APP + 2;
// A refused add (a start with the session before the taskbar is up) is tried again every
// 2 s for 2 minutes; an Explorer that comes up later says so with "TaskbarCreated".
constexpr UINT_PTR kAddRetryTimer = 1;
constexpr UINT kAddRetryMilliseconds = 2000;
constexpr int kAddRetries = 60;

// Puts the icon in the notification area with version 4's callbacks, and records it as live.
bool add_icon(TrayIcon::State& state) {
    NOTIFYICONDATAW record = icon_record(state.window, state.icon, state.tooltip);
    LiveTrayIcon& live = live_tray_icon();
    std::lock_guard lock(live.mutex);
    if (tray_adds_to_refuse > 0) {
        --tray_adds_to_refuse;
        return false;
    }
    if (!::Shell_NotifyIconW(NIM_ADD, &record)) return false;
    ::Shell_NotifyIconW(NIM_SETVERSION, &record);
    live.window = state.window;
    return true;
}

// Adds the icon, or starts (again) the timer that keeps trying for a while.
void add_or_retry(TrayIcon::State& state) {
    if (add_icon(state)) {
        ::KillTimer(state.window, kAddRetryTimer);
        return;
    }
    state.add_retries_left = kAddRetries;
    ::SetTimer(state.window, kAddRetryTimer, kAddRetryMilliseconds, nullptr);
}

// Takes the icon out of the notification area (and out of the record, if it is the live one).
void remove_icon(HWND window) {
    LiveTrayIcon& live = live_tray_icon();
    std::lock_guard lock(live.mutex);
    delete_icon(window);
    if (live.window == window) live.window = nullptr;
}

void show_menu(TrayIcon::State& state, POINT anchor) {
    // The usual dance: without the foreground the menu would stay open when the player clicks
    // elsewhere, and the posted message lets the next click reach its target.
    ::SetForegroundWindow(state.window);
    UINT id = static_cast<UINT>(::TrackPopupMenu(state.menu,
                                                 TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                 anchor.x, anchor.y, 0, state.window, nullptr));
    ::PostMessageW(state.window, WM_NULL, 0, 0);
    if (id != 0 && state.events.menu_clicked) state.events.menu_clicked(static_cast<int>(id));
}

LRESULT CALLBACK tray_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* state = reinterpret_cast<TrayIcon::State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!state) return ::DefWindowProcW(window, message, wparam, lparam);
    if (message == kTrayCallbackMessage) {
        switch (LOWORD(lparam)) {
            case WM_LBUTTONDOWN:
            case WM_LBUTTONUP:
                if (state->events.activated) state->events.activated();
                break;
            case WM_CONTEXTMENU:
                show_menu(*state, POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
                break;
        }
        return 0;
    }
    if (message == state->taskbar_created && state->taskbar_created != 0) {
        add_or_retry(*state);  // Explorer (re)started: it knows no icon yet
        return 0;
    }
    if (message == WM_TIMER && wparam == kAddRetryTimer) {
        if (add_icon(*state) || --state->add_retries_left <= 0) ::KillTimer(window, kAddRetryTimer);
        return 0;
    }
    if (message == kDestroyMessage) {
        ::DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        // Also when the owning thread ends without giving the icon up: no ghost stays behind.
        remove_icon(window);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

bool register_window_class() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = tray_window_procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kTrayWindowClass;
    return ::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HMENU build_menu(const std::vector<TrayMenuItem>& items) {
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return nullptr;
    for (const TrayMenuItem& item : items) {
        bool added = false;
        if (item.label.empty()) {
            added = ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            std::optional<std::wstring> label = wide_from_utf8(item.label);
            // Ids come back from TrackPopupMenu as a positive UINT; 0 means nothing chosen.
            added = label && item.id > 0 &&
                    ::AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.id), label->c_str());
        }
        if (!added) {
            ::DestroyMenu(menu);
            return nullptr;
        }
    }
    return menu;
}

// Gives every handle of the state back; the window on its own thread.
void release(TrayIcon::State& state) {
    if (state.window && ::IsWindow(state.window)) {
        if (::GetCurrentThreadId() == state.thread)
            ::DestroyWindow(state.window);
        else
            ::SendMessageW(state.window, kDestroyMessage, 0, 0);
    }
    if (state.menu) ::DestroyMenu(state.menu);
    if (state.icon) ::DestroyIcon(state.icon);
    state = TrayIcon::State{};
}

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrayIcon::TrayIcon(TrayIcon&& other) noexcept = default;

TrayIcon& TrayIcon::operator=(TrayIcon&& other) noexcept {
    if (this != &other) {
        if (state_) release(*state_);
        state_ = std::move(other.state_);
    }
    return *this;
}

TrayIcon::~TrayIcon() {
    if (state_) release(*state_);
}

std::optional<TrayIcon> create_tray_icon(TrayIconLook look, TrayEvents events) {
    if (!register_window_class()) return std::nullopt;
    auto state = std::make_unique<TrayIcon::State>();
    state->thread = ::GetCurrentThreadId();
    state->tooltip = wide_from_utf8(look.tooltip).value_or(L"");
    state->events = std::move(events);
    state->taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    state->icon = icon_from_rgba(look.icon);
    state->menu = build_menu(look.items);
    // Hidden and top-level: a message-only window would never hear "TaskbarCreated".
    state->window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0,
                                      nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!state->icon || !state->menu || !state->window) {
        release(*state);
        return std::nullopt;
    }
    // The state stays where it is for as long as the window lives, however the icon moves.
    ::SetWindowLongPtrW(state->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
    // A refused add is no reason to give up: the icon comes when the taskbar does.
    add_or_retry(*state);
    return TrayIcon(std::move(state));
}

}  // namespace zumbra::platform
