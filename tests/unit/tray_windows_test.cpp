// The tray icon on Windows: the records handed to the notification area, the icon's picture, and
// a live icon whose hidden window answers the notification area's callbacks, carries the
// notifications and goes away with the icon.
//
// The live cases need a window system; under Wine without an X display they are skipped, and the
// Linux side runs this program again under a virtual X server (tests/e2e/wine_tray_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/platform.h"
#include "core/platform/windows/tray_record.h"

namespace zumbra::platform {
namespace {

using namespace std::chrono_literals;

TEST(TrayRecords, FieldsAreCutToFitButNeverBetweenTheHalvesOfASurrogatePair) {
    const std::wstring smile = L"\U0001F600";  // two UTF-16 units
    ASSERT_EQ(smile.size(), 2u);
    struct Case {
        std::wstring text;
        std::wstring expected;  // in a field of 8 units, the terminator included
    };
    const Case cases[] = {
        {L"", L""},
        {L"abc", L"abc"},
        {L"abcdefg", L"abcdefg"},
        {L"abcdefgh", L"abcdefg"},
        {L"abcde" + smile + L"x", L"abcde" + smile},
        {L"abcdef" + smile, L"abcdef"},
    };
    for (const Case& c : cases) {
        std::vector<wchar_t> field(8, L'#');
        copy_into_field(field, c.text);
        std::wstring copied(field.data());
        EXPECT_EQ(copied, c.expected)
            << "from \"" << std::string(c.text.begin(), c.text.end()) << "\"";
    }
}

TEST(TrayRecords, TheIconShowsItsTooltipAndCallsBackWithVersionFourEvents) {
    HWND window = reinterpret_cast<HWND>(0x1234);
    HICON picture = reinterpret_cast<HICON>(0x5678);
    NOTIFYICONDATAW record = icon_record(window, picture, L"Zumbra Launcher");
    EXPECT_EQ(record.cbSize, sizeof record);
    EXPECT_EQ(record.hWnd, window);
    EXPECT_EQ(record.uID, kTrayIconId);
    EXPECT_EQ(record.uFlags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP));
    EXPECT_EQ(record.uCallbackMessage, kTrayCallbackMessage);
    EXPECT_EQ(record.hIcon, picture);
    EXPECT_EQ(std::wstring(record.szTip), L"Zumbra Launcher");
    EXPECT_EQ(record.uVersion, UINT(NOTIFYICON_VERSION_4));
}

TEST(TrayRecords, ABalloonCarriesOnlyItsTextsCutToTheirFields) {
    HWND window = reinterpret_cast<HWND>(0x1234);
    NOTIFYICONDATAW record =
        balloon_record(window, std::wstring(100, L't'), std::wstring(300, L'b'));
    EXPECT_EQ(record.cbSize, sizeof record);
    EXPECT_EQ(record.hWnd, window);
    EXPECT_EQ(record.uID, kTrayIconId);
    // Nothing but the texts: the icon, tooltip and callback stay as they are.
    EXPECT_EQ(record.uFlags, UINT(NIF_INFO));
    EXPECT_EQ(record.dwInfoFlags, DWORD(NIIF_NONE));  // no icon, the default sound
    EXPECT_EQ(std::wstring(record.szInfoTitle), std::wstring(63, L't'));
    EXPECT_EQ(std::wstring(record.szInfo), std::wstring(255, L'b'));

    record = balloon_record(window, L"Zumbra Launcher", L"Notifications are on.");
    EXPECT_EQ(std::wstring(record.szInfoTitle), L"Zumbra Launcher");
    EXPECT_EQ(std::wstring(record.szInfo), L"Notifications are on.");
}

// The icon's colour pixels as the system holds them: BGRA, top row first.
std::vector<std::uint8_t> icon_pixels(HICON icon, int width, int height) {
    ICONINFO info{};
    if (!::GetIconInfo(icon, &info)) return {};
    BITMAPINFO request{};
    request.bmiHeader.biSize = sizeof request.bmiHeader;
    request.bmiHeader.biWidth = width;
    request.bmiHeader.biHeight = -height;
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    HDC screen = ::GetDC(nullptr);
    int rows =
        ::GetDIBits(screen, info.hbmColor, 0, height, pixels.data(), &request, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, screen);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    if (rows != height) return {};
    return pixels;
}

TEST(TrayIconPicture, KeepsEveryChannelAndStraightAlpha) {
    Image picture{2,
                  2,
                  {
                      255, 0, 0, 255,  // opaque red
                      0, 255, 0, 128,  // half green: not premultiplied
                      0, 0, 255, 0,    // transparent blue
                      10, 20, 30, 64,  //
                  }};
    HICON icon = icon_from_rgba(picture);
    ASSERT_TRUE(icon);
    const std::vector<std::uint8_t> expected = {
        0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 0, 30, 20, 10, 64,
    };
    EXPECT_EQ(icon_pixels(icon, 2, 2), expected);
    ::DestroyIcon(icon);
}

TEST(TrayIconPicture, RefusesPicturesItCantTurnIntoAnIcon) {
    const Image cases[] = {
        Image{},
        Image{2, 2, std::vector<std::uint8_t>(15)},  // a byte short
        Image{257, 1, std::vector<std::uint8_t>(257 * 4)},
    };
    for (const Image& picture : cases)
        EXPECT_EQ(icon_from_rgba(picture), nullptr) << picture.width << "x" << picture.height;
}

// ---- A live icon -----------------------------------------------------------------------------

const std::vector<TrayMenuItem> kRows = {
    {1, "Open"}, {2, "Play"}, {3, "Check for updates"}, {4, ""}, {5, "Quit"},
};

TrayIconLook look() {
    TrayIconLook look;
    look.icon = Image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 200)};
    look.id = "zumbra-launcher";
    look.tooltip = "Zumbra Launcher";
    look.items = kRows;
    return look;
}

// Runs this thread's window messages until none are left.
void pump() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void post_event(HWND window, UINT event) {
    ::PostMessageW(window, kTrayCallbackMessage, 0, MAKELPARAM(event, kTrayIconId));
}

// Whether the notification area still has the window's icon (a change to nothing is accepted
// only for an icon it knows).
bool icon_known(HWND window) {
    NOTIFYICONDATAW record{};
    record.cbSize = sizeof record;
    record.hWnd = window;
    record.uID = kTrayIconId;
    return ::Shell_NotifyIconW(NIM_MODIFY, &record) != FALSE;
}

struct LiveIcon : ::testing::Test {
    void SetUp() override {
        HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                       nullptr, nullptr);
        if (!probe) GTEST_SKIP() << "no window system here (Wine without an X display)";
        ::DestroyWindow(probe);
    }
};

TEST_F(LiveIcon, AHiddenTopLevelWindowActivatesOnPressAndReleaseAndIgnoresTheRest) {
    std::atomic<int> activated = 0;
    TrayEvents events;
    events.activated = [&] { ++activated; };
    std::optional<TrayIcon> icon = create_tray_icon(look(), std::move(events));
    ASSERT_TRUE(icon);
    HWND window = ::FindWindowW(kTrayWindowClass, nullptr);
    ASSERT_TRUE(window);
    EXPECT_FALSE(::IsWindowVisible(window));
    // Top-level, not message-only: only those hear that Explorer restarted.
    EXPECT_EQ(::GetAncestor(window, GA_PARENT), ::GetDesktopWindow());
    EXPECT_TRUE(icon_known(window));

    for (UINT event : {UINT(WM_LBUTTONDOWN), UINT(WM_LBUTTONUP), UINT(WM_MOUSEMOVE),
                       UINT(NIN_SELECT), UINT(WM_RBUTTONDOWN), UINT(WM_LBUTTONDBLCLK)})
        post_event(window, event);
    pump();
    EXPECT_EQ(activated, 2);

    // A moved icon keeps working: its window finds the same state.
    TrayIcon moved = std::move(*icon);
    icon.reset();
    EXPECT_TRUE(::IsWindow(window));
    post_event(window, WM_LBUTTONUP);
    pump();
    EXPECT_EQ(activated, 3);
}

TEST_F(LiveIcon, TheContextMenuReportsTheChosenRow) {
    struct Case {
        std::vector<WPARAM> keys;
        int expected;  // 0: nothing chosen
    };
    const Case cases[] = {
        {{VK_DOWN, VK_RETURN}, 1},
        {{VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, 5},  // the separator is skipped
        {{VK_DOWN, VK_ESCAPE}, 0},
    };
    for (const Case& c : cases) {
        std::vector<int> chosen;
        TrayEvents events;
        events.menu_clicked = [&](int id) { chosen.push_back(id); };
        std::optional<TrayIcon> icon = create_tray_icon(look(), std::move(events));
        ASSERT_TRUE(icon);
        HWND window = ::FindWindowW(kTrayWindowClass, nullptr);
        ASSERT_TRUE(window);

        // The menu runs a loop of its own on this thread; another thread types into it once it
        // is up.
        std::atomic<bool> typed = false;
        std::thread typist([&] {
            for (int i = 0; i < 200; ++i) {
                HWND menu = ::FindWindowW(L"#32768", nullptr);
                if (menu && ::IsWindowVisible(menu)) {
                    for (WPARAM key : c.keys) ::PostMessageW(menu, WM_KEYDOWN, key, 0);
                    typed = true;
                    return;
                }
                std::this_thread::sleep_for(50ms);
            }
            ::PostMessageW(window, WM_CANCELMODE, 0, 0);
        });
        post_event(window, WM_CONTEXTMENU);
        pump();
        typist.join();
        ASSERT_TRUE(typed) << "the menu did not open";
        if (c.expected == 0)
            EXPECT_TRUE(chosen.empty());
        else
            EXPECT_EQ(chosen, std::vector<int>{c.expected});
    }
}

TEST_F(LiveIcon, NotificationsGoToTheLiveIconAndAreDroppedWithoutOne) {
    remove_live_tray_icon();
    EXPECT_FALSE(show_balloon(L"Zumbra Launcher", L"nobody to show it"));
    show_notification("Zumbra Launcher", "dropped without a word");

    std::optional<TrayIcon> icon = create_tray_icon(look(), TrayEvents{});
    ASSERT_TRUE(icon);
    HWND window = ::FindWindowW(kTrayWindowClass, nullptr);
    ASSERT_TRUE(window);
    EXPECT_TRUE(
        show_balloon(L"Zumbra Kestro Open Beta 1.10 is out", L"Open the launcher to play it."));
    // From a worker thread, as the launcher sends them.
    std::thread([] { show_notification("Zumbra Launcher", "Notifications are on."); }).join();

    // What exit_now does before the process ends: the icon leaves the notification area while
    // its window still exists.
    remove_live_tray_icon();
    EXPECT_FALSE(icon_known(window));
    EXPECT_FALSE(show_balloon(L"Zumbra Launcher", L"gone"));
}

TEST_F(LiveIcon, GivingTheIconUpRemovesItAndItsWindow) {
    std::optional<TrayIcon> icon = create_tray_icon(look(), TrayEvents{});
    ASSERT_TRUE(icon);
    HWND window = ::FindWindowW(kTrayWindowClass, nullptr);
    ASSERT_TRUE(window);
    icon.reset();
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_FALSE(show_balloon(L"Zumbra Launcher", L"gone"));

    // Given up on another thread, the window still goes on its own thread.
    icon = create_tray_icon(look(), TrayEvents{});
    ASSERT_TRUE(icon);
    window = ::FindWindowW(kTrayWindowClass, nullptr);
    std::atomic<bool> done = false;
    std::thread giver([&] {
        icon.reset();
        done = true;
    });
    while (!done) {
        pump();
        std::this_thread::sleep_for(10ms);
    }
    giver.join();
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_FALSE(show_balloon(L"Zumbra Launcher", L"gone"));
}

TEST_F(LiveIcon, TheIconComesBackWhenExplorerRestarts) {
    std::optional<TrayIcon> icon = create_tray_icon(look(), TrayEvents{});
    ASSERT_TRUE(icon);
    HWND window = ::FindWindowW(kTrayWindowClass, nullptr);
    ASSERT_TRUE(window);
    // A restarted Explorer knows no icon, then tells every top-level window.
    NOTIFYICONDATAW record{};
    record.cbSize = sizeof record;
    record.hWnd = window;
    record.uID = kTrayIconId;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &record));
    ASSERT_FALSE(icon_known(window));
    ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(icon_known(window));
    EXPECT_TRUE(show_balloon(L"Zumbra Launcher", L"back"));
}

void refuse_next_adds(int count) {
    std::lock_guard lock(live_tray_icon().mutex);
    tray_adds_to_refuse = count;
}

// Pumps this thread's messages (the retry timer's among them) until the condition holds.
bool pumped_until(const std::function<bool()>& condition) {
    for (int i = 0; i < 300; ++i) {
        pump();
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A start with the session may come before the taskbar is up, which refuses the icon: the
// launcher keeps it and tries again on a timer, and at once when the taskbar announces itself.
TEST_F(LiveIcon, ARefusedIconIsAddedLaterOnATimerOrWhenTheTaskbarComes) {
    refuse_next_adds(2);  // at the start and at the timer's first try
    std::optional<TrayIcon> icon = create_tray_icon(look(), TrayEvents{});
    ASSERT_TRUE(icon) << "a refused add is no reason to give up";
    HWND window = ::FindWindowW(kTrayWindowClass, nullptr);
    ASSERT_TRUE(window);
    EXPECT_FALSE(icon_known(window));
    EXPECT_FALSE(show_balloon(L"Zumbra Launcher", L"not yet"));
    EXPECT_TRUE(pumped_until([&] { return icon_known(window); }));
    EXPECT_TRUE(show_balloon(L"Zumbra Launcher", L"there"));
    icon.reset();

    refuse_next_adds(1);
    icon = create_tray_icon(look(), TrayEvents{});
    ASSERT_TRUE(icon);
    window = ::FindWindowW(kTrayWindowClass, nullptr);
    ASSERT_TRUE(window);
    EXPECT_FALSE(icon_known(window));
    ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(icon_known(window));
    EXPECT_TRUE(show_balloon(L"Zumbra Launcher", L"there"));
}

}  // namespace
}  // namespace zumbra::platform
