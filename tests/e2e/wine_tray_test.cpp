// The Windows edition's tray icon end to end under Wine: the cross-built launcher, started hidden
// with "--tray" on a virtual X server, puts its icon in Wine's notification area; a small Windows
// program in the same prefix (zumbra-traypoke) plays the notification area's part: the left
// click shows the window, a balloon is accepted on the icon, and the menu's Quit ends the
// program with status 0. The Windows tray cases that need a window system run here too, on a
// display of their own.
//
// Needs the Windows build folder in ZUMBRA_WINDOWS_BUILD_DIR (scripts/test's Windows stage sets
// it); skipped without it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/image/image.h"
#include "main/startup/instance.h"
#include "support/devserver.h"
#include "support/private_network.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::kWine;
using testing::shell_quoted;
using testing::without_carriage_returns;

struct WindowsTray : ::testing::Test {
    fs::path windows_build;
    std::optional<testing::TempDir> root;
    std::optional<testing::VirtualDisplay> display;
    std::vector<std::string> env;
    std::string shell_env;  // the same, for shell command lines

    void SetUp() override {
        auto dir = testing::windows_build_dir();
        if (!dir) GTEST_SKIP() << "ZUMBRA_WINDOWS_BUILD_DIR is not set";
        windows_build = *dir;
        auto xvfb = testing::find_program("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        if (!testing::find_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(fs::exists(kWine)) << "Wine is not installed";
        if (auto taken = testing::ports_taken({kInstancePort})) GTEST_SKIP() << *taken;
        root.emplace();
        display.emplace(*xvfb, root->path);
        // A prefix of the test's own, made fresh: the launcher's data folder is the prefix's
        // and nothing else is touched.
        fs::path prefix = root->path / "wine";
        env = testing::wine_environment(root->path, prefix, display->display);
        for (const std::string& variable : env) shell_env += " " + shell_quoted(variable);
        // The prefix is made whole before two programs start in it side by side: the first
        // program in a new prefix waits for Wine to set it up, but a second one that comes
        // meanwhile runs at once in the half-made prefix and can fail.
        testing::ShellRun made = testing::run_shell("env" + shell_env + " timeout 120 " + kWine +
                                                    " cmd.exe /c exit 0 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;
    }

    void TearDown() override {
        if (root) testing::run_shell("env" + shell_env + " wineserver -k 2>/dev/null");
    }

    // A Windows program of the build run to its end in the prefix.
    testing::ShellRun run_windows(const std::string& program, const std::string& args) {
        return testing::run_shell("env" + shell_env + " timeout 120 " + kWine + " " +
                                  shell_quoted((windows_build / program).string()) + " " + args +
                                  " 2>>" + shell_quoted((root->path / "wine-stderr.txt").string()));
    }

    bool launcher_window_visible() {
        return testing::run_shell("env DISPLAY=" + display->display +
                                  " xdotool search --onlyvisible --name 'Zumbra Launcher'"
                                  " >/dev/null 2>&1")
                   .status == 0;
    }
};

TEST_F(WindowsTray, TheIconShowsTheHiddenWindowCarriesABalloonAndQuitEndsTheProgram) {
    testing::DevServer server;
    fs::path err = root->path / "launcher.err";
    testing::Child launcher = testing::spawn(
        {kWine, (windows_build / "ZumbraLauncher.exe").string(), "--tray", "--no-self-update",
         "--site=" + server.base_url(), "--api=" + server.base_url()},
        env, root->path / "launcher.out", err);
    struct Cleanup {
        testing::Child& child;
        ~Cleanup() { child.kill_and_reap(); }
    } cleanup{launcher};

    // The helper waits for the tray window, which comes after the prefix is made.
    testing::ShellRun balloon =
        run_windows("zumbra-traypoke.exe", "balloon 'Zumbra Launcher' 'Notifications are on.'");
    ASSERT_EQ(balloon.status, 0) << balloon.out << testing::read_file(err)
                                 << testing::read_file(root->path / "wine-stderr.txt");
    // Wine draws it beside its own tray window, with the title and the body.
    EXPECT_EQ(without_carriage_returns(balloon.out), "accepted\nballoon window shown\n");
    fs::path shot = root->path / "tray.bmp";
    ASSERT_EQ(
        run_windows("zumbra-traypoke.exe", "shot " + shell_quoted("Z:" + shot.string())).status, 0);
    std::string bmp = testing::read_file(shot);
    if (auto picture = decode_image(
            std::span(reinterpret_cast<const std::uint8_t*>(bmp.data()), bmp.size()))) {
        std::vector<std::uint8_t> png = encode_png(*picture);
        testing::write_file(root->path / "tray.png", std::string(png.begin(), png.end()));
    }
    testing::keep_test_output(root->path / "tray.png", "wine-tray-balloon.png");
    EXPECT_FALSE(launcher_window_visible()) << "--tray starts hidden";

    ASSERT_EQ(run_windows("zumbra-traypoke.exe", "click").status, 0);
    EXPECT_TRUE(testing::eventually([&] { return launcher_window_visible(); }, 20s))
        << "the click on the icon did not show the window";

    // Open, Play, Check for updates, (the separator), Quit.
    ASSERT_EQ(run_windows("zumbra-traypoke.exe", "menu down down down down enter").status, 0)
        << "the menu did not open";
    ASSERT_TRUE(testing::eventually([&] { return launcher.reap(false); }, 20s))
        << "Quit did not end the program";
    ASSERT_TRUE(WIFEXITED(*launcher.status)) << "status " << *launcher.status;
    EXPECT_EQ(WEXITSTATUS(*launcher.status), 0) << testing::read_file(err);
}

TEST_F(WindowsTray, TheWindowsTrayCasesPassOnADisplay) {
    // The live cases skip themselves without a window system; here they have one and must run.
    testing::ShellRun run = run_windows("tests/unit/test_tray.exe", "--gtest_brief=0");
    std::string out = without_carriage_returns(run.out);
    EXPECT_EQ(run.status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
    EXPECT_EQ(out.find("[  SKIPPED ]"), std::string::npos) << out;
}

}  // namespace
}  // namespace zumbra
