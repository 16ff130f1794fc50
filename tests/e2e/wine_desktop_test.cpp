// The Windows edition's desktop integration end to end under Wine: the cross-built launcher in a
// fresh prefix on a virtual X server, its settings panel clicked as a player clicks it, and the
// shortcuts and the Run value checked from outside the program after each click (lnkinfo on the
// .lnk files in the prefix, Wine's reg on the registry). Also the file the first game reads to
// find the launcher.
//
// Needs the Windows build folder in ZUMBRA_WINDOWS_BUILD_DIR (scripts/test's Windows stage sets
// it); skipped without it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "core/config/config_file.h"
#include "main/startup/instance.h"
#include "support/private_network.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::kWine;
using testing::read_file;
using testing::shell_quoted;
using testing::windows_name;

constexpr const char* kLinkName = "Zumbra Kestro.lnk";
// Nothing listens here: the update check fails at once and never leaves the machine.
constexpr const char* kNoService = "http://127.0.0.1:9";

// lnkinfo's "name : value" lines, keyed by name.
std::map<std::string, std::string> lnkinfo(const fs::path& file) {
    std::map<std::string, std::string> fields;
    std::string text = testing::run_command("lnkinfo " + shell_quoted(file.string()) + " 2>&1");
    auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(" \t"));
        s.erase(s.find_last_not_of(" \t") + 1);
        return s;
    };
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::size_t colon = line.find(": ");
        if (colon != std::string::npos)
            fields[trim(line.substr(0, colon))] = trim(line.substr(colon + 2));
    }
    return fields;
}

struct WineDesktop : ::testing::Test {
    fs::path windows_build;
    std::string xdotool;
    testing::TempDir dir;
    fs::path root = fs::canonical(dir.path);
    fs::path prefix = root / "wine";
    fs::path home = root / "home";
    // The launcher in a folder with a space, as players' folders often have.
    fs::path exe = root / "Zumbra Games" / "ZumbraLauncher.exe";
    std::string exe_name = windows_name(exe);
    std::string folder_name = windows_name(exe.parent_path());
    std::optional<testing::VirtualDisplay> display;

    void SetUp() override {
        auto build = testing::windows_build_dir();
        if (!build) GTEST_SKIP() << "ZUMBRA_WINDOWS_BUILD_DIR is not set";
        windows_build = *build;
        auto xvfb = testing::find_program("Xvfb");
        auto tool = testing::find_program("xdotool");
        if (!xvfb || !tool || !testing::find_program("lnkinfo"))
            GTEST_SKIP() << "Xvfb, xdotool or lnkinfo (liblnk-utils) is not installed";
        xdotool = *tool;
        ASSERT_TRUE(fs::exists(kWine)) << "Wine is not installed";
        if (auto taken = testing::ports_taken({kInstancePort})) GTEST_SKIP() << *taken;
        fs::create_directories(exe.parent_path());
        fs::create_directories(home / "Desktop");
        fs::copy_file(windows_build / "ZumbraLauncher.exe", exe);
        display.emplace(*xvfb, root);
    }
    void TearDown() override {
        if (display) run("wineserver -k 2>/dev/null");
    }

    testing::ShellRun run(const std::string& command) const {
        std::string line = "env";
        for (const std::string& entry : testing::wine_environment(root, prefix, display->display))
            line += " " + shell_quoted(entry);
        return testing::run_shell(line + " " + command);
    }
    testing::Child start(const std::string& name, std::vector<std::string> extra) const {
        std::vector<std::string> args = {kWine, exe.string(), std::string("--site=") + kNoService,
                                         std::string("--api=") + kNoService, "--open=settings"};
        args.insert(args.end(), extra.begin(), extra.end());
        return testing::spawn(args, testing::wine_environment(root, prefix, display->display),
                              root / (name + ".out"), root / (name + ".err"));
    }

    // The prefix user's own folder: drive_c/users/<name>, the one that isn't "Public".
    fs::path user_folder() const {
        for (const auto& entry : fs::directory_iterator(prefix / "drive_c" / "users"))
            if (entry.path().filename() != "Public") return entry.path();
        return {};
    }
    // A new prefix takes the home's Desktop as the user's desktop when there is one, as a
    // player's Linux desktop shows what Windows programs put on theirs.
    fs::path desktop_link() const { return home / "Desktop" / kLinkName; }
    fs::path menu_link() const {
        return user_folder() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" /
               "Programs" / kLinkName;
    }

    // The Run value as Wine's reg prints it, or nothing when it is missing.
    std::optional<std::string> run_value() const {
        testing::ShellRun query = run(std::string(kWine) +
                                      " reg query "
                                      "'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run' "
                                      "/v ZumbraKestroLauncher 2>/dev/null");
        if (query.status != 0) return std::nullopt;
        std::erase(query.out, '\r');
        // "    ZumbraKestroLauncher    REG_SZ    <data>"
        const std::string marker = "ZumbraKestroLauncher    REG_SZ    ";
        auto at = query.out.find(marker);
        if (at == std::string::npos) return "(not REG_SZ) " + query.out;
        at += marker.size();
        return query.out.substr(at, query.out.find('\n', at) - at);
    }

    // What an independent reader finds in the link; fails the test where it differs.
    void expect_launcher_link(const fs::path& link, const std::string& when) const {
        auto info = lnkinfo(link);
        EXPECT_EQ(info["Local path"], exe_name) << when << ": " << link;
        EXPECT_EQ(info["Working directory"], folder_name) << when;
        EXPECT_EQ(info["Description"], "Zumbra Launcher") << when;
        EXPECT_EQ(info["Icon location"], exe_name) << when;
        EXPECT_EQ(info["Icon index"], "0") << when;
        EXPECT_EQ(info.count("Command line arguments"), 0u) << when;
    }

    // A click in the launcher's window as a hand makes it: the pointer rests, the button goes
    // down, stays down for a few frames and comes up.
    bool click(int x, int y) const {
        return run("timeout 60 " + xdotool +
                   " search --sync --onlyvisible --name 'Zumbra Launcher' mousemove --window %1 " +
                   std::to_string(x) + " " + std::to_string(y) +
                   " sleep 0.3 mousedown 1 sleep 0.15 mouseup 1 >/dev/null 2>&1")
                   .status == 0;
    }
};

TEST_F(WineDesktop, SettingsRowsMakeAndRemoveTheShortcutsAndTheRunValue) {
    // The first start, with no settings file: both links, no Run value. It runs in screenshot
    // mode with the settings panel open, for a picture of the Windows labels.
    const fs::path shot = root / "settings.png";
    {
        testing::Child first = start("first", {"--shot=" + windows_name(shot)});
        ASSERT_TRUE(eventually([&] { return first.reap(false); }, 180s)) << "the first start hung";
        ASSERT_TRUE(WIFEXITED(*first.status) && WEXITSTATUS(*first.status) == 0)
            << read_file(root / "first.err");
    }
    testing::keep_test_output(shot, "wine-settings-panel.png");
    ASSERT_FALSE(user_folder().empty()) << "the prefix has no user";
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(user_folder() / "Desktop", home / "Desktop", ec))
        << "Wine did not take the home's Desktop";
    expect_launcher_link(desktop_link(), "first start, desktop");
    expect_launcher_link(menu_link(), "first start, Start menu");
    EXPECT_EQ(run_value(), std::nullopt);
    // Where the first game looks for the launcher: the roaming folder's Godot data folder.
    EXPECT_EQ(read_file(user_folder() / "AppData" / "Roaming" / "Godot" / "app_userdata" /
                        "Zumbra Kestro" / "launcher_path.txt"),
              exe_name);

    // The settings panel's rows, clicked in a running launcher; each click is checked from
    // outside before the next.
    testing::Child launcher = start("clicks", {});
    const int x = 700;
    const int desktop_row = 160, menu_row = 192, autostart_row = 224;  // centre lines
    const std::string command = "\"" + exe_name + "\" --tray";
    struct Step {
        const char* name;
        int row;
        const char* key;  // in section "win"
        bool desktop, menu;
        std::optional<std::string> run;
    };
    const Step steps[] = {
        {"desktop off", desktop_row, "desktop", false, true, std::nullopt},
        {"Start menu off", menu_row, "startmenu", false, false, std::nullopt},
        {"autostart on", autostart_row, "autostart", false, false, command},
        {"desktop on", desktop_row, "desktop", true, false, command},
        {"Start menu on", menu_row, "startmenu", true, true, command},
        {"autostart off", autostart_row, "autostart", true, true, std::nullopt},
    };
    // What the settings file holds for a switch ("" when the file or the key is missing).
    const fs::path settings_file =
        user_folder() / "AppData" / "Roaming" / "ZumbraKestro" / "launcher.cfg";
    auto stored = [&](const char* key) {
        return get_text(load_config(settings_file), "win", key, "");
    };
    // The window is up and drawing before the first click.
    ASSERT_TRUE(eventually(
        [&] {
            return run(xdotool + " search --onlyvisible --name 'Zumbra Launcher' >/dev/null 2>&1")
                       .status == 0;
        },
        120s))
        << "no launcher window";
    for (const Step& s : steps) {
        // A click the busy machine drew no frame for is lost; the player clicks again once the
        // setting has plainly not changed.
        const std::string before = stored(s.key);
        bool toggled = false;
        for (int attempt = 0; attempt < 5 && !toggled; ++attempt) {
            ASSERT_TRUE(click(x, s.row)) << s.name;
            toggled = eventually([&] { return stored(s.key) != before; }, 10s);
        }
        ASSERT_TRUE(toggled) << s.name << ": the row never took the click";
        // The settings file is saved before the shortcuts are applied.
        EXPECT_TRUE(eventually(
            [&] {
                return fs::exists(desktop_link()) == s.desktop &&
                       fs::exists(menu_link()) == s.menu && run_value() == s.run;
            },
            20s))
            << s.name << ": desktop " << fs::exists(desktop_link()) << ", Start menu "
            << fs::exists(menu_link()) << ", Run " << run_value().value_or("(none)");
        if (s.desktop) expect_launcher_link(desktop_link(), s.name);
        if (s.menu) expect_launcher_link(menu_link(), s.name);
    }
    run("wineserver -k 2>/dev/null");
    launcher.reap(true);
}

}  // namespace
}  // namespace zumbra
