// The Windows edition's player journey and self-update under Wine, driven from here: the real
// cross-built launcher in a fresh Wine prefix on a virtual X server, against the development web
// service (which runs here, natively, and packs the Windows demo game and launcher). Wine's
// sockets are this system's sockets, so the game's and the launcher's loopback ports are probed
// from here, as is the window, with xdotool.
//
// Needs the Windows build folder in ZUMBRA_WINDOWS_BUILD_DIR (scripts/test's Windows stage sets
// it); skipped without it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/image/image.h"
#include "core/install/replace_program.h"
#include "core/locations/locations.h"
#include "core/platform/platform.h"
#include "main/startup/instance.h"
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
using testing::Child;
using testing::eventually;
using testing::kWine;
using testing::read_file;
using testing::region_differs;
using testing::without_carriage_returns;

constexpr std::uint16_t kKestroPort = 47731;

bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// One fresh Wine prefix per test, with one wineserver kept up for all the programs the test
// runs in it (a cold one takes seconds to start each).
struct WindowsPlayer : ::testing::Test {
    fs::path windows_build;
    std::optional<testing::TempDir> dir;
    std::optional<testing::DevServer> server;
    std::optional<testing::VirtualDisplay> display;
    std::vector<std::string> env;
    std::string xdotool;
    fs::path root;

    void SetUp() override {
        auto build = testing::windows_build_dir();
        if (!build) GTEST_SKIP() << "ZUMBRA_WINDOWS_BUILD_DIR is not set";
        windows_build = *build;
        auto xvfb = testing::find_program("Xvfb");
        auto tool = testing::find_program("xdotool");
        if (!xvfb || !tool) GTEST_SKIP() << "Xvfb or xdotool is not installed";
        xdotool = *tool;
        ASSERT_TRUE(fs::exists(kWine)) << "Wine is not installed";
        if (auto taken = testing::ports_taken({kInstancePort, kKestroPort})) GTEST_SKIP() << *taken;
        dir.emplace();
        root = dir->path;
        display.emplace(*xvfb, root);
        // Wine keeps APPDATA to its own prefix: the launcher's data folder is the prefix's.
        fs::create_directories(root / "wine");
        env = testing::wine_environment(root, root / "wine", display->display);
        ASSERT_EQ(run("wineserver", {"wineserver", "-p"}), 0);
    }
    void TearDown() override {
        if (!env.empty()) run("wineserver-end", {"wineserver", "-k"});
    }

    // A Linux program with the test's environment, to its end; its exit status or -1.
    int run(const std::string& name, std::vector<std::string> args) {
        if (auto found = testing::find_program(args[0])) args[0] = *found;
        Child child = testing::spawn(args, env, root / (name + ".out"), root / (name + ".err"));
        if (!eventually([&] { return child.reap(false); }, 60s)) child.kill_and_reap();
        return WIFEXITED(*child.status) ? WEXITSTATUS(*child.status) : -1;
    }
    Child wine(const std::string& name, const fs::path& program,
               std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {kWine, program.string(), "--site=" + server->base_url(),
                                         "--api=" + server->base_url()};
        args.insert(args.end(), extra.begin(), extra.end());
        return testing::spawn(args, env, root / (name + ".out"), root / (name + ".err"));
    }
    std::string output(const std::string& name) const {
        return without_carriage_returns(read_file(root / (name + ".out")));
    }
    bool ends_well(Child& program, const std::string& name, std::chrono::milliseconds limit = 90s) {
        if (!eventually([&] { return program.reap(false); }, limit)) {
            program.kill_and_reap();
            ADD_FAILURE() << name << " hung: " << read_file(root / (name + ".err"));
            return false;
        }
        bool ok = WIFEXITED(*program.status) && WEXITSTATUS(*program.status) == 0;
        if (!ok)
            ADD_FAILURE() << name << " ended with " << *program.status << ": "
                          << read_file(root / (name + ".err"));
        return ok;
    }
    // A screenshot-mode run: its line without the path, and the picture (also kept in the build
    // folder's test-output/).
    std::pair<std::string, std::optional<Image>> shot(const std::string& name,
                                                      const fs::path& program,
                                                      std::vector<std::string> extra = {}) {
        fs::path picture = root / (name + ".png");
        extra.push_back("--shot=Z:" + picture.string());
        Child launcher = wine(name, program, extra);
        if (!ends_well(launcher, name)) return {};
        testing::keep_test_output(picture, "wine-journey-" + name + ".png");
        std::string line = output(name);
        std::string prefix = "shot saved: Z:" + picture.string() + " | ";
        EXPECT_TRUE(line.starts_with(prefix)) << line;
        return {line.starts_with(prefix) ? line.substr(prefix.size()) : line,
                testing::read_picture(picture)};
    }
    // Ends every Windows program of that file name in the prefix, as Task Manager would.
    void end_windows_program(const std::string& file_name) {
        run("taskkill-" + file_name, {kWine, "taskkill", "/F", "/IM", file_name});
    }
    // The prefix's roaming data folder, where the launcher keeps its data.
    fs::path roaming() const {
        std::error_code ec;
        for (const auto& user : fs::directory_iterator(root / "wine" / "drive_c" / "users", ec))
            if (fs::exists(user.path() / "AppData" / "Roaming" / "ZumbraKestro"))
                return user.path() / "AppData" / "Roaming";
        return {};
    }
    std::size_t requests_for(std::string_view suffix) const {
        std::size_t n = 0;
        for (const auto& request : server->requests())
            if (request["path"].get<std::string>().ends_with(suffix)) ++n;
        return n;
    }
    bool asked_by(const std::string& agent) const {
        for (const auto& request : server->requests())
            if (request["headers"].value("user-agent", "") == agent) return true;
        return false;
    }
    bool run_xdotool(const std::string& arguments) {
        std::string command = "DISPLAY=" + display->display + " timeout 60 " + xdotool + " " +
                              arguments + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    bool window_shown() { return run_xdotool("search --onlyvisible --name \"Zumbra Launcher\""); }
};

TEST_F(WindowsPlayer, PlayStartsTheGameAndAnUpdateWaitsForItsEnd) {
    server.emplace(std::vector<std::string>{"--game-platform", "windows", "--game-binary",
                                            (windows_build / "zumbra-demogame.exe").string()});
    const fs::path launcher_exe = windows_build / "ZumbraLauncher.exe";

    // 1. The first start installs the first game without a click.
    EXPECT_EQ(shot("first-start", launcher_exe).first,
              "status: Open Beta 1.4.2 is installed. Have fun! | button: PLAY\n");
    ASSERT_FALSE(roaming().empty()) << "no data folder in the prefix";
    testing::ScopedEnv appdata("APPDATA", roaming().c_str());
    ASSERT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.2");

    // 2. The player presses PLAY in the window, holding the button over a few frames.
    std::size_t checks = requests_for("/launcher/latest.json");
    Child launcher = wine("play", launcher_exe);
    ASSERT_TRUE(eventually([&] { return requests_for("/launcher/latest.json") > checks; }, 60s));
    // PLAY takes clicks once the check's answer is on screen; until then a click does nothing.
    bool played = false;
    for (int attempt = 0; attempt < 10 && !played; ++attempt) {
        ASSERT_TRUE(
            run_xdotool("search --sync --onlyvisible --name \"Zumbra Launcher\" "
                        "mousemove --window %1 929 585 sleep 0.2 mousedown 1 sleep 0.3 mouseup 1"));
        played = eventually([] { return testing::port_listened(kKestroPort); }, 5s);
    }
    ASSERT_TRUE(played) << "PLAY never started the game: " << read_file(root / "play.err");
    EXPECT_EQ(requests_for("/launcher/latest.json"), checks + 2) << "a last check before playing";

    // The game inherited the launcher's output: what it was given and where it runs.
    ASSERT_TRUE(eventually([&] { return has_line(output("play"), "holding port 47731"); }))
        << output("play");
    const std::string game_output = output("play");
    const fs::path game_folder =
        install_dir("kestro").lexically_relative(root / "wine" / "drive_c");
    std::string windows_folder = "C:\\" + game_folder.string();
    std::replace(windows_folder.begin(), windows_folder.end(), '/', '\\');
    for (const std::string& line :
         {std::string("game kestro"), std::string("arguments [--launcher=3.1.2]"),
          "working directory " + windows_folder, std::string("version 1.4.2")})
        EXPECT_TRUE(has_line(game_output, line)) << line << " missing from\n" << game_output;

    // 3. With "quit after starting a game" off, the launcher hides and keeps running.
    EXPECT_TRUE(eventually([&] { return !window_shown(); }, 20s)) << "the window stays shown";
    EXPECT_FALSE(launcher.reap(false)) << "the launcher ended";
    // Its watch has seen the game by now: the first look comes 4 s after the start.
    std::this_thread::sleep_for(3s);

    // 4. A newer build is published while the game runs; the game asks the launcher to look
    // for it, over the instance port. The launcher sees it and leaves the install alone.
    server->control("publish", {{"game", "kestro"}, {"version", "1.4.3"}});
    checks = requests_for("/launcher/latest.json");
    {
        auto call = platform::connect_loopback(kInstancePort, 800ms);
        ASSERT_TRUE(call) << "the hidden launcher holds its port";
        platform::send_all(*call, "update kestro\n");
    }
    ASSERT_TRUE(eventually([&] { return requests_for("/launcher/latest.json") > checks; }));
    std::this_thread::sleep_for(2s);  // time enough to start a download it shouldn't
    EXPECT_EQ(requests_for(".zip"), 1u) << "held back while the game runs";
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.2");

    // 5. The game ends: the update installs by itself.
    end_windows_program("ZumbraKestro.exe");
    ASSERT_TRUE(eventually([] { return platform::listen_loopback(kKestroPort).has_value(); }))
        << "the game holds its port";
    EXPECT_TRUE(eventually(
        [] { return read_installed_version("kestro", "ZumbraKestro.exe") == "1.4.3"; }, 60s));
    EXPECT_EQ(requests_for(".zip"), 2u);
    EXPECT_FALSE(launcher.reap(false)) << "the launcher ended";

    // 6. The next start finds the new build in place, ready to play.
    launcher.kill_and_reap();
    ASSERT_TRUE(eventually([] { return platform::listen_loopback(kInstancePort).has_value(); }));
    EXPECT_EQ(shot("game-ended", launcher_exe).first,
              "status: Up to date. Ready to play | button: PLAY\n");
    EXPECT_EQ(requests_for(".zip"), 2u);
}

TEST_F(WindowsPlayer, ANewerLauncherReleaseReplacesTheRunningLauncher) {
    const fs::path next = windows_build / "ZumbraLauncher-next.exe";
    server.emplace(std::vector<std::string>{"--game-platform", "windows", "--game-binary",
                                            (windows_build / "zumbra-demogame.exe").string(),
                                            "--launcher-binary", next.string()});
    const fs::path program = root / "bin" / "ZumbraLauncher.exe";
    fs::create_directories(program.parent_path());
    fs::copy_file(windows_build / "ZumbraLauncher.exe", program);
    const std::string published = file_hash_text(next);
    ASSERT_NE(file_hash_text(program), published);
    nlohmann::json manifest = server->control("publish-launcher", {{"version", "3.1.3"}});
    ASSERT_EQ(manifest["launcher"], "3.1.3");
    auto release_downloads = [&] { return requests_for("/builds/launcher-3.1.3.zip"); };

    // Told not to, the launcher downloads nothing and offers the download page.
    std::optional<Image> offered = shot("not-allowed", program, {"--no-self-update"}).second;
    ASSERT_TRUE(offered);
    EXPECT_EQ(release_downloads(), 0u);

    // The old launcher swaps its file, starts the new one and ends once that one runs.
    Child old_launcher = wine("old", program);
    ASSERT_TRUE(ends_well(old_launcher, "old")) << "the old launcher ends by itself";
    EXPECT_EQ(release_downloads(), 1u);
    ASSERT_TRUE(eventually([&] { return !fs::exists(previous_program_path(program)); }))
        << "the new launcher deletes the .old file once it holds the port";
    EXPECT_FALSE(platform::listen_loopback(kInstancePort)) << "the new launcher holds the port";
    EXPECT_EQ(file_hash_text(program), published);
    EXPECT_TRUE(eventually([&] { return asked_by("ZumbraLauncher/3.1.3"); }))
        << "the new launcher checks for updates as 3.1.3";

    // Its own screen: the footer says 3.1.3 and no banner offers a download.
    end_windows_program("ZumbraLauncher.exe");
    ASSERT_TRUE(eventually([] { return platform::listen_loopback(kInstancePort).has_value(); }));
    std::optional<Image> updated = shot("updated", program).second;
    ASSERT_TRUE(updated);
    EXPECT_EQ(release_downloads(), 1u) << "3.1.3 is not newer than itself";
    EXPECT_TRUE(region_differs(*offered, *updated, 32, 84, 1068, 120)) << "banner";
    EXPECT_TRUE(region_differs(*offered, *updated, 46, 604, 700, 620)) << "footer";
    EXPECT_FALSE(region_differs(*offered, *updated, 32, 20, 1068, 80, 8)) << "title";
}

}  // namespace
}  // namespace zumbra
