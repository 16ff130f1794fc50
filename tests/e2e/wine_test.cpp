// The Windows edition end to end under Wine: the cross-built launcher, run in screenshot mode on
// a virtual X server against the development web service (which runs here, natively, and packs
// the Windows demo game), installs the first game exactly as the Linux edition does and draws
// the same screen, but for the platform word.
//
// Needs the Windows build folder in ZUMBRA_WINDOWS_BUILD_DIR (scripts/test's Windows stage sets
// it); skipped without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/image/image.h"
#include "core/image/resize.h"
#include "core/locations/locations.h"
#include "core/net/fetch_json.h"
#include "main/startup/instance.h"
#include "support/build_paths.h"
#include "support/devserver.h"
#include "support/pictures.h"
#include "support/private_network.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::eventually;
using testing::read_picture;
using testing::run_shell;
using testing::shell_quoted;
using testing::ShellRun;
using testing::without_carriage_returns;

// A folder of its own for everything a program writes, never the real home.
std::string private_homes(const fs::path& root) {
    std::string home = (root / "home").string();
    return "HOME=" + shell_quoted(home) + " XDG_DATA_HOME=" + shell_quoted(home + "/data") +
           " XDG_CONFIG_HOME=" + shell_quoted(home + "/config") +
           " XDG_CACHE_HOME=" + shell_quoted(home + "/cache");
}

const char* const xvfb = " timeout 180 xvfb-run -a -s '-screen 0 1280x800x24' ";

// The Linux edition in screenshot mode against the site, its picture saved to `shot`.
ShellRun linux_shot(const fs::path& root, const std::string& site, const fs::path& shot) {
    return run_shell("env APPDATA=" + shell_quoted((root / "linux-appdata").string()) + " " +
                     private_homes(root / "linux") + xvfb +
                     shell_quoted(build_paths::launcher_exe) + " --site=" + shell_quoted(site) +
                     " --api=" + shell_quoted(site) + " --shot=" + shell_quoted(shot.string()) +
                     " 2>" + shell_quoted((root / "linux-stderr.txt").string()));
}

// The Windows edition in screenshot mode against the site, in the prefix (made fresh when
// missing), with the Windows name of `shot`; `screen` as Xvfb takes it.
ShellRun windows_shot(const fs::path& root, const fs::path& prefix, const fs::path& windows_build,
                      const std::string& site, const std::string& shot_name,
                      const std::string& screen = "1280x800x24") {
    std::string wine_env = "WINEPREFIX=" + shell_quoted(prefix.string()) +
                           " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' " +
                           private_homes(root / "windows");
    ShellRun run = run_shell("env " + wine_env + " timeout 180 xvfb-run -a -s '-screen 0 " +
                             screen + "' " + testing::kWine + " " +
                             shell_quoted((windows_build / "ZumbraLauncher.exe").string()) +
                             " --site=" + shell_quoted(site) + " --api=" + shell_quoted(site) +
                             " --shot=" + shell_quoted(shot_name) + " 2>" +
                             shell_quoted((root / "windows-stderr.txt").string()));
    run_shell("env " + wine_env + " wineserver -k 2>/dev/null");
    return run;
}

struct WindowsEdition : ::testing::Test {
    fs::path windows_build;

    void SetUp() override {
        auto dir = testing::windows_build_dir();
        if (!dir) GTEST_SKIP() << "ZUMBRA_WINDOWS_BUILD_DIR is not set";
        windows_build = *dir;
        if (!testing::find_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
        ASSERT_TRUE(fs::exists(testing::kWine)) << "Wine is not installed";
        if (auto taken = testing::ports_taken({kInstancePort})) GTEST_SKIP() << *taken;
    }
};

TEST_F(WindowsEdition, InstallsTheFirstGameAndDrawsTheLinuxScreenButForThePlatformWord) {
    testing::TempDir root;
    testing::DevServer server({"--game-platform", "windows", "--game-binary",
                               (windows_build / "zumbra-demogame.exe").string()});
    auto manifest = fetch_json(server.base_url() + "/launcher/latest.json");
    ASSERT_TRUE(manifest);
    std::string version = (*manifest)["game"];

    // The Linux edition's picture of the same moment.
    fs::path linux_shot = root.path / "linux.png";
    ShellRun linux_run = zumbra::linux_shot(root.path, server.base_url(), linux_shot);
    ASSERT_EQ(linux_run.status, 0) << testing::read_file(root.path / "linux-stderr.txt");

    // Wine keeps APPDATA and USERPROFILE to its own prefix, so the prefix is made fresh for the
    // test: the launcher's data folder is the prefix's and nothing else is touched.
    fs::path prefix = root.path / "wine";
    fs::path windows_shot = root.path / "windows.png";
    std::string windows_shot_name = "Z:" + windows_shot.string();
    ShellRun windows_run = zumbra::windows_shot(root.path, prefix, windows_build, server.base_url(),
                                                windows_shot_name);
    ASSERT_EQ(windows_run.status, 0) << testing::read_file(root.path / "windows-stderr.txt");

    // The same line as on Linux, with the path as it was given.
    const std::string rest =
        " | status: Open Beta " + version + " is installed. Have fun! | button: PLAY\n";
    EXPECT_EQ(linux_run.out, "shot saved: " + linux_shot.string() + rest);
    EXPECT_EQ(without_carriage_returns(windows_run.out), "shot saved: " + windows_shot_name + rest);

    // The Windows program was unpacked into the prefix's roaming data folder, under its
    // Windows name, beside the version marker.
    fs::path roaming;
    for (const auto& user : fs::directory_iterator(prefix / "drive_c" / "users"))
        if (fs::exists(user.path() / "AppData" / "Roaming" / "ZumbraKestro"))
            roaming = user.path() / "AppData" / "Roaming";
    ASSERT_FALSE(roaming.empty()) << "no data folder in the prefix";
    {
        testing::ScopedEnv appdata("APPDATA", roaming.c_str());
        EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), version);
        EXPECT_EQ(testing::read_file(exe_path("kestro", "ZumbraKestro.exe")).substr(0, 2), "MZ");
    }

    // The pictures: same size and the same pixels, but for the two places that spell the
    // platform, the header's subtitle and the footer's version line.
    auto linux_picture = read_picture(linux_shot);
    auto windows_picture = read_picture(windows_shot);
    testing::keep_test_output(linux_shot, "wine-linux-edition.png");
    testing::keep_test_output(windows_shot, "wine-windows-edition.png");
    ASSERT_TRUE(linux_picture && windows_picture);
    ASSERT_EQ(windows_picture->width, linux_picture->width);
    ASSERT_EQ(windows_picture->height, linux_picture->height);
    auto platform_word_row = [](int y) { return (y >= 30 && y < 60) || (y >= 598 && y < 625); };
    std::size_t differing_in_words = 0, differing_elsewhere = 0;
    for (std::size_t i = 0; i < linux_picture->rgba.size(); i += 4) {
        bool same = true;
        for (std::size_t c = 0; c < 3; ++c)
            same = same && std::abs(int(linux_picture->rgba[i + c]) -
                                    int(windows_picture->rgba[i + c])) <= 8;
        if (same) continue;
        int y = static_cast<int>(i / 4 / linux_picture->width);
        ++(platform_word_row(y) ? differing_in_words : differing_elsewhere);
    }
    EXPECT_GT(differing_in_words, 0u) << "the platform word is the same";
    EXPECT_EQ(differing_elsewhere, 0u);
}

// Windows set to 200 % (192 dots per inch, as its display settings store it): the launcher, aware
// of the screen's scale, draws its 1100 x 640 points with 2200 x 1280 pixels, and its picture
// shrunk by two is the Linux edition's at 100 % but for the platform word.
TEST_F(WindowsEdition, AtTwoHundredPercentTheWindowHasTwiceThePixels) {
    testing::TempDir root;
    const std::string offline = "http://127.0.0.1:9";
    fs::path linux_shot = root.path / "linux.png";
    ShellRun linux_run = zumbra::linux_shot(root.path, offline, linux_shot);
    ASSERT_EQ(linux_run.status, 0) << testing::read_file(root.path / "linux-stderr.txt");

    fs::path prefix = root.path / "wine";
    ShellRun setting = run_shell("env WINEPREFIX=" + shell_quoted(prefix.string()) +
                                 " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' " +
                                 private_homes(root.path / "windows") + " " + testing::kWine +
                                 " reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t "
                                 "REG_DWORD /d 192 /f 2>&1");
    ASSERT_EQ(setting.status, 0) << setting.out;
    fs::path windows_shot = root.path / "windows.png";
    ShellRun windows_run = zumbra::windows_shot(root.path, prefix, windows_build, offline,
                                                "Z:" + windows_shot.string(), "2560x1600x24");
    ASSERT_EQ(windows_run.status, 0) << testing::read_file(root.path / "windows-stderr.txt");

    auto plain = read_picture(linux_shot);
    auto doubled = read_picture(windows_shot);
    testing::keep_test_output(windows_shot, "wine-200-percent.png");
    ASSERT_TRUE(plain && doubled);
    ASSERT_EQ(doubled->width, 2200u);
    ASSERT_EQ(doubled->height, 1280u);
    Image shrunk = resize_area(*doubled, PixelSize{1100, 640});
    double difference = 0;
    for (std::size_t i = 0; i < shrunk.rgba.size(); ++i)
        if (i % 4 != 3) difference += std::abs(int(shrunk.rgba[i]) - int(plain->rgba[i]));
    // As on Linux: only text differs, a little (see e2e/scaled_screen).
    EXPECT_LT(difference / (1100.0 * 640 * 3), 3.0);
}

// The null-separated words of a file under /proc/<pid>/.
std::vector<std::string> proc_words(const fs::path& file) {
    std::string raw = testing::read_file(file);
    std::vector<std::string> words;
    for (std::size_t at = 0; at < raw.size();) {
        std::size_t end = raw.find('\0', at);
        if (end == std::string::npos) end = raw.size();
        words.push_back(raw.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// The command lines of the Windows programs running in the prefix, as Wine shows them.
std::vector<std::string> programs_in_prefix(const fs::path& prefix) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::vector<std::string> environment = proc_words(entry.path() / "environ");
        if (std::find(environment.begin(), environment.end(), "WINEPREFIX=" + prefix.string()) ==
            environment.end())
            continue;
        std::string line;
        for (const std::string& word : proc_words(entry.path() / "cmdline"))
            line += (line.empty() ? "" : " ") + word;
        // Wine pads the command line it shows with spaces.
        line.erase(line.find_last_not_of(' ') + 1);
        found.push_back(line);
    }
    return found;
}

// Web pages go to the browser and folders to the file browser through the shell's "open":
// Wine hands pages on to the desktop's opener (xdg-open, here a stand-in that logs its
// arguments) and opens folders in its own explorer. Clicks are real, in the Wine window.
TEST_F(WindowsEdition, OpensPagesInTheBrowserAndTheGameFolderInTheFileBrowser) {
    auto xvfb = testing::find_program("Xvfb");
    auto xdotool = testing::find_program("xdotool");
    if (!xvfb || !xdotool) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    testing::TempDir root;
    testing::DevServer server({"--game-platform", "windows", "--game-binary",
                               (windows_build / "zumbra-demogame.exe").string()});
    testing::VirtualDisplay display(*xvfb, root.path);

    fs::path opened = root.path / "opened.txt";
    testing::write_file(
        root.path / "bin" / "xdg-open",
        "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> " + shell_quoted(opened.string()) + "\n");
    fs::permissions(root.path / "bin" / "xdg-open", fs::perms::owner_all);

    fs::path prefix = root.path / "wine";
    std::vector<std::string> env = testing::wine_environment(root.path, prefix, display.display);
    for (std::string& variable : env)
        if (variable.starts_with("PATH="))
            variable = "PATH=" + (root.path / "bin").string() + ":" + variable.substr(5);
    testing::Child launcher =
        testing::spawn({testing::kWine, (windows_build / "ZumbraLauncher.exe").string(),
                        "--site=" + server.base_url(), "--api=" + server.base_url()},
                       env, root.path / "launcher.out", root.path / "launcher.err");
    auto click = [&](int x, int y) {
        // --sync waits for the window; a launcher that never shows one must not hang the test.
        return run_shell("DISPLAY=" + display.display + " timeout 60 " + *xdotool +
                         " search --sync --onlyvisible --name 'Zumbra Launcher' mousemove "
                         "--window %1 " +
                         std::to_string(x) + " " + std::to_string(y) +
                         " sleep 0.3 mousedown 1 sleep 0.1 mouseup 1 >/dev/null 2>&1")
                   .status == 0;
    };
    auto explorer_on_game_folder = [&] {
        for (const std::string& line : programs_in_prefix(prefix))
            if (line.find("explorer.exe") != std::string::npos &&
                line.ends_with("\\ZumbraKestro\\game"))
                return true;
        return false;
    };

    // "Website" in the header: the browser gets the page as one argument. The window takes
    // clicks once it has drawn its first frames, so the player clicks until something opens.
    // A click can also miss altogether while Wine is still setting up its prefix and display.
    bool opened_page = false;
    for (int attempt = 0; attempt < 10 && !opened_page; ++attempt) {
        if (!click(975, 47)) {
            std::this_thread::sleep_for(1s);
            continue;
        }
        opened_page = eventually([&] { return !testing::read_file(opened).empty(); }, 3s);
    }
    ASSERT_TRUE(opened_page) << "no browser for the website\n"
                             << testing::read_file(root.path / "launcher.err");
    std::this_thread::sleep_for(500ms);  // a second click would have been logged by now
    EXPECT_EQ(testing::read_file(opened), "1|https://www.zumbra.example/|");

    // "Open the game folder" in the settings panel: the folder is made and shown.
    ASSERT_TRUE(click(1045, 47));  // the settings button
    ASSERT_TRUE(click(620, 332));
    if (!eventually(explorer_on_game_folder, 30s)) {
        std::string running;
        for (const std::string& line : programs_in_prefix(prefix)) running += "\n  " + line;
        ADD_FAILURE() << "no file browser on the game folder; running:" << running;
    }

    run_shell("env WINEPREFIX=" + shell_quoted(prefix.string()) + " wineserver -k 2>/dev/null");
    launcher.kill_and_reap();
}

}  // namespace
}  // namespace zumbra
