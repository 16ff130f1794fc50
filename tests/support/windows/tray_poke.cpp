// zumbra-traypoke: plays the notification area's part for a running launcher's tray icon, from
// a process of its own in the same Wine prefix, for the end-to-end tests on the Linux side.
//
//   zumbra-traypoke click            the left button's press and release on the icon
//   zumbra-traypoke menu KEY...      opens the icon's context menu and types the keys into it once
//                                    it shows (down, up, enter, escape)
//   zumbra-traypoke balloon TITLE BODY
//                                    a balloon on the launcher's icon, as its notifications are
//                                    shown; prints "accepted" or "refused", then whether a
//                                    balloon window is visible (Wine draws it 2 s later)
//   zumbra-traypoke shot FILE        the whole screen as a BMP picture, for people to look at
//
// Each command first waits up to 60 s for the launcher's hidden tray window. Exit status: 0 done,
// 1 no tray window, 2 the menu did not open, 3 the balloon was refused, 4 no picture, 64 a bad
// command line.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "core/platform/windows/tray_record.h"

namespace {

using namespace std::chrono_literals;
using zumbra::platform::kTrayCallbackMessage;
using zumbra::platform::kTrayIconId;

// The first visible window of the class, waiting up to `limit`.
HWND wait_for_window(const wchar_t* window_class, bool visible, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        HWND window = ::FindWindowW(window_class, nullptr);
        if (window && (!visible || ::IsWindowVisible(window))) return window;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(50ms);
    }
}

void post_event(HWND window, UINT event) {
    ::PostMessageW(window, kTrayCallbackMessage, 0, MAKELPARAM(event, kTrayIconId));
}

std::wstring wide(const char* text) {
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? n : 1, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

BOOL CALLBACK find_balloon(HWND window, LPARAM found) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    if (std::wstring(name) == L"tooltips_class32" && ::IsWindowVisible(window)) {
        *reinterpret_cast<bool*>(found) = true;
        return FALSE;
    }
    return TRUE;
}

// A 24-bit BMP of the screen as the window system draws it.
bool save_screen(const std::wstring& path) {
    const int width = ::GetSystemMetrics(SM_CXSCREEN), height = ::GetSystemMetrics(SM_CYSCREEN);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) / 4 * 4;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP picture = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool copied = picture && ::SelectObject(memory, picture) &&
                  ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    ::GdiFlush();
    bool saved = false;
    if (copied) {
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42;  // "BM"
        file.bfOffBits = sizeof file + sizeof info.bmiHeader;
        file.bfSize = file.bfOffBits + stride * height;
        if (FILE* out = ::_wfopen(path.c_str(), L"wb")) {
            saved = std::fwrite(&file, sizeof file, 1, out) == 1 &&
                    std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
                    std::fwrite(bits, stride * height, 1, out) == 1;
            saved = std::fclose(out) == 0 && saved;
        }
    }
    if (picture) ::DeleteObject(picture);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::string command = argv[1];
    HWND tray = wait_for_window(zumbra::platform::kTrayWindowClass, false, 60s);
    if (!tray) {
        std::fprintf(stderr, "zumbra-traypoke: no tray window\n");
        return 1;
    }

    if (command == "click" && argc == 2) {
        post_event(tray, WM_LBUTTONDOWN);
        post_event(tray, WM_LBUTTONUP);
        return 0;
    }

    if (command == "menu") {
        const std::map<std::string, WPARAM> names = {
            {"down", VK_DOWN}, {"up", VK_UP}, {"enter", VK_RETURN}, {"escape", VK_ESCAPE}};
        for (int i = 2; i < argc; ++i)
            if (!names.count(argv[i])) return 64;
        post_event(tray, WM_CONTEXTMENU);
        HWND menu = wait_for_window(L"#32768", true, 20s);
        if (!menu) {
            std::fprintf(stderr, "zumbra-traypoke: the menu did not open\n");
            return 2;
        }
        // The menu's own loop on the launcher's UI thread reads the keys from its queue.
        for (int i = 2; i < argc; ++i) ::PostMessageW(menu, WM_KEYDOWN, names.at(argv[i]), 0);
        return 0;
    }

    if (command == "balloon" && argc == 4) {
        NOTIFYICONDATAW record =
            zumbra::platform::balloon_record(tray, wide(argv[2]), wide(argv[3]));
        // The window comes a moment before its icon.
        bool accepted = false;
        for (int i = 0; i < 100 && !accepted; ++i) {
            accepted = ::Shell_NotifyIconW(NIM_MODIFY, &record) != FALSE;
            if (!accepted) std::this_thread::sleep_for(50ms);
        }
        std::printf("%s\n", accepted ? "accepted" : "refused");
        bool shown = false;
        for (int i = 0; i < 100 && !shown; ++i) {
            ::EnumWindows(find_balloon, reinterpret_cast<LPARAM>(&shown));
            if (!shown) std::this_thread::sleep_for(50ms);
        }
        std::printf("%s\n", shown ? "balloon window shown" : "no balloon window");
        return accepted ? 0 : 3;
    }

    if (command == "shot" && argc == 3) return save_screen(wide(argv[2])) ? 0 : 4;
    return 64;
}
