// A player's whole journey with the real launcher in a virtual X server, against the
// development web service: the first start installs the first game by itself; PLAY, clicked in
// the real window, starts the demo game and the launcher quits; a launcher started while the
// game runs shows IN GAME and holds back an update published meanwhile; when the game ends
// that update installs by itself and PLAY comes back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/config/config_file.h"
#include "core/locations/locations.h"
#include "core/platform/platform.h"
#include "main/startup/instance.h"
#include "support/build_paths.h"
#include "support/devserver.h"
#include "support/private_network.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::eventually;
using testing::read_file;

constexpr std::uint16_t kKestroPort = 47731;

struct Journey : ::testing::Test {
    std::optional<testing::ScopedAppData> appdata;
    std::optional<testing::DevServer> server;
    std::optional<testing::VirtualDisplay> display;
    std::string xdotool;
    fs::path root;
    int runs = 0;

    void SetUp() override {
        auto xvfb = testing::find_program("Xvfb");
        auto tool = testing::find_program("xdotool");
        if (!xvfb || !tool) GTEST_SKIP() << "Xvfb or xdotool is not installed";
        xdotool = *tool;
        if (auto taken = testing::ports_taken({kInstancePort, kKestroPort})) GTEST_SKIP() << *taken;
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        appdata.emplace();
        root = appdata->dir.path;
        fs::path demogame = testing::devserver_binary().parent_path() / "zumbra-demogame";
        server.emplace(std::vector<std::string>{"--game-binary", demogame.string()});
        display.emplace(*xvfb, root);
    }
    void TearDown() override {
        for (pid_t game : testing::children_named("ZumbraKestro")) {
            ::kill(game, SIGKILL);
            ::waitpid(game, nullptr, 0);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    fs::path output(const std::string& name, const char* stream) const {
        return root / (name + "." + stream);
    }
    Child start(const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {build_paths::launcher_exe, "--site=" + server->base_url(),
                                         "--api=" + server->base_url()};
        args.insert(args.end(), extra.begin(), extra.end());
        return testing::spawn(args,
                              testing::child_environment(root, appdata->data(), display->display),
                              output(name, "out"), output(name, "err"));
    }
    // Waits for the launcher's end; true when it ended with status 0.
    bool ends_well(Child& launcher, const std::string& name) {
        if (!eventually([&] { return launcher.reap(false); }, 60s)) {
            launcher.kill_and_reap();
            ADD_FAILURE() << name << " hung; standard error: " << read_file(output(name, "err"));
            return false;
        }
        bool ok = WIFEXITED(*launcher.status) && WEXITSTATUS(*launcher.status) == 0;
        if (!ok)
            ADD_FAILURE() << name << " ended with " << *launcher.status
                          << "; standard error: " << read_file(output(name, "err"));
        return ok;
    }
    // A run in screenshot mode; answers its line without the path. `meanwhile` runs while the
    // launcher runs. The picture is kept in the build folder's test-output/.
    std::string shot(
        const std::string& name, const std::function<void()>& meanwhile = [] {}) {
        fs::path picture = root / (name + ".png");
        Child launcher = start(name, {"--shot=" + picture.string()});
        meanwhile();
        if (!ends_well(launcher, name)) return {};
        testing::keep_test_output(picture, "journey-" + name + ".png");
        std::string line = read_file(output(name, "out"));
        std::string prefix = "shot saved: " + picture.string() + " | ";
        EXPECT_TRUE(line.starts_with(prefix)) << line;
        return line.starts_with(prefix) ? line.substr(prefix.size()) : line;
    }
    std::size_t requests_for(std::string_view suffix) const {
        std::size_t n = 0;
        for (const auto& request : server->requests())
            if (request["path"].get<std::string>().ends_with(suffix)) ++n;
        return n;
    }
    bool run_xdotool(const std::string& arguments) {
        std::string command =
            "DISPLAY=" + display->display + " " + xdotool + " " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
};

TEST_F(Journey, PlayThenUpdatesWaitForTheGameToEnd) {
    // 1. The first start installs the first game without a click.
    EXPECT_EQ(shot("first-start"),
              "status: Open Beta 1.4.2 is installed. Have fun! | button: PLAY\n");
    ASSERT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.2");

    // 2. The player has ticked "quit after starting a game" and presses PLAY in the window.
    ConfigFile config = load_config(appdata->data() / "ZumbraKestro" / "launcher.cfg");
    set_raw(config, "launcher", "quit_on_play", "true");
    save_config(config);
    std::size_t checks = requests_for("/launcher/latest.json");
    Child launcher = start("play");
    ASSERT_TRUE(eventually([&] { return requests_for("/launcher/latest.json") > checks; }));
    // PLAY takes clicks once the check's answer is on screen; until then a click does nothing,
    // so the player clicks again until the last check before playing goes out.
    bool played = false;
    for (int attempt = 0; attempt < 10 && !played; ++attempt) {
        ASSERT_TRUE(
            run_xdotool("search --sync --onlyvisible --name \"Zumbra Launcher\" "
                        "mousemove --window %1 929 585 sleep 0.3 click 1"));
        played = eventually([&] { return requests_for("/launcher/latest.json") > checks + 1; }, 3s);
    }
    ASSERT_TRUE(played) << "PLAY never started a check";
    ASSERT_TRUE(ends_well(launcher, "play")) << "the launcher quits after the start";
    EXPECT_EQ(requests_for("/launcher/latest.json"), checks + 2) << "a last check before playing";
    ASSERT_TRUE(eventually([] { return testing::port_listened(kKestroPort); }))
        << "the game holds its port";
    // The game inherited the launcher's output: what it was told and where it runs.
    std::string game_output = read_file(output("play", "out"));
    EXPECT_NE(game_output.find("arguments [--launcher=3.1.2]\n"), std::string::npos) << game_output;
    EXPECT_NE(game_output.find("started by launcher 3.1.2\n"), std::string::npos) << game_output;
    EXPECT_NE(game_output.find("working directory " + install_dir("kestro").string() + "\n"),
              std::string::npos)
        << game_output;
    std::vector<pid_t> games = testing::children_named("ZumbraKestro");
    ASSERT_EQ(games.size(), 1u);

    // 3. A newer build is published while the game runs: a launcher started now sees the game
    // and leaves the install alone.
    server->control("publish", {{"game", "kestro"}, {"version", "1.4.3"}});
    EXPECT_EQ(shot("in-game"),
              "status: Zumbra Kestro is running. Updates install after you close it. | button: IN "
              "GAME\n");
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.2");
    EXPECT_EQ(requests_for(".zip"), 1u) << "only the first install downloaded";

    // 4. The game ends while a launcher watches it: the update installs by itself.
    checks = requests_for("/launcher/latest.json");
    std::string line = shot("game-ended", [&] {
        ASSERT_TRUE(eventually([&] { return requests_for("/launcher/latest.json") > checks; }));
        std::this_thread::sleep_for(1s);  // the launcher has seen the game and the new version
        EXPECT_EQ(requests_for(".zip"), 1u) << "held back while the game runs";
        ::kill(games[0], SIGTERM);
        int status = 0;
        ::waitpid(games[0], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    });
    EXPECT_EQ(line, "status: Open Beta 1.4.3 is installed. Have fun! | button: PLAY\n");
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.3");
}

}  // namespace
}  // namespace zumbra
