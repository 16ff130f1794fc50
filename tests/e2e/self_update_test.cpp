// The launcher replacing itself, with the real program in a virtual X server: a copy of the
// 3.1.2 launcher sees the 3.1.3 release the development web service publishes, swaps its own
// file, starts the new one and ends; the new one takes the instance port once the old one has
// gone and deletes the ".old" file. A release that dies or hangs at start is ended and the
// previous launcher put back; a launcher in a folder it can't write keeps running as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "core/image/image.h"
#include "core/install/replace_program.h"
#include "core/locations/locations.h"
#include "core/platform/platform.h"
#include "main/startup/instance.h"
#include "support/build_paths.h"
#include "support/devserver.h"
#include "support/pictures.h"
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
using testing::region_differs;

// Processes started from `program`, by process id: also one whose file was swapped out from
// under it meanwhile (its link then reads as that path, " (deleted)" or ".old" after it).
std::vector<pid_t> processes_running(const fs::path& program) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code ec;
        fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe.string().starts_with(program.string()))
            found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

void end_processes(const std::vector<pid_t>& pids) {
    for (pid_t left : pids) {
        ::kill(left, SIGKILL);
        ::waitpid(left, nullptr, 0);
    }
}

std::vector<std::string> command_line_of(pid_t pid) {
    std::string raw = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    for (std::size_t at = 0; at < raw.size();) {
        std::size_t end = raw.find('\0', at);
        args.push_back(raw.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

struct LauncherSelfUpdate : ::testing::Test {
    std::optional<testing::ScopedAppData> appdata;
    std::optional<testing::DevServer> server;
    std::optional<testing::VirtualDisplay> display;
    fs::path root, program;

    void SetUp() override {
        auto xvfb = testing::find_program("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        if (auto taken = testing::ports_taken({kInstancePort})) GTEST_SKIP() << *taken;
        // The new launcher is started by the old one; once that has ended it is ours to reap.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        appdata.emplace();
        root = appdata->dir.path;
        program = root / "bin" / "zumbra-launcher";
        fs::create_directories(program.parent_path());
        fs::copy_file(build_paths::launcher_exe, program);
        server.emplace();
        display.emplace(*xvfb, root);
    }
    void TearDown() override {
        if (!program.empty()) end_processes(processes_running(program));
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    std::vector<std::string> arguments(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {program.string(), "--site=" + server->base_url(),
                                         "--api=" + server->base_url()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    Child start(const std::string& name, const std::vector<std::string>& args,
                const std::vector<std::string>& extra_environment = {}) {
        std::vector<std::string> environment =
            testing::child_environment(root, appdata->data(), display->display);
        environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
        return testing::spawn(args, environment, root / (name + ".out"), root / (name + ".err"));
    }
    bool ends_with_status_0(Child& launcher, const std::string& name) {
        if (!eventually([&] { return launcher.reap(false); }, 90s)) {
            launcher.kill_and_reap();
            ADD_FAILURE() << name << " hung: " << read_file(root / (name + ".err"));
            return false;
        }
        bool ok = WIFEXITED(*launcher.status) && WEXITSTATUS(*launcher.status) == 0;
        if (!ok)
            ADD_FAILURE() << name << " ended with " << *launcher.status << ": "
                          << read_file(root / (name + ".err"));
        return ok;
    }
    // A screenshot-mode run; the picture is also kept in the build folder's test-output/.
    std::optional<Image> shot(const std::string& name, std::vector<std::string> args) {
        fs::path picture = root / (name + ".png");
        args.push_back("--shot=" + picture.string());
        Child launcher = start(name, args);
        if (!ends_with_status_0(launcher, name)) return std::nullopt;
        EXPECT_TRUE(read_file(root / (name + ".out")).starts_with("shot saved: ")) << name;
        testing::keep_test_output(picture, "self-update-" + name + ".png");
        return testing::read_picture(picture);
    }
    std::size_t requests_for(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& request : server->requests())
            if (request["path"].get<std::string>().starts_with(prefix)) ++n;
        return n;
    }
    std::size_t release_downloads() const {
        std::size_t n = 0;
        for (const auto& request : server->requests())
            if (request["path"].get<std::string>().starts_with("/builds/launcher-")) ++n;
        return n;
    }
    bool asked_by(const std::string& agent) const {
        for (const auto& request : server->requests())
            if (request["headers"].value("user-agent", "") == agent) return true;
        return false;
    }
};

TEST_F(LauncherSelfUpdate, ANewerReleaseReplacesTheRunningLauncher) {
    nlohmann::json manifest = server->control("publish-launcher", {{"version", "3.1.3"}});
    ASSERT_EQ(manifest["launcher"], "3.1.3");
    const std::string original = file_hash_text(program);
    const std::string published = file_hash_text(build_paths::next_launcher_exe);
    ASSERT_NE(original, published);

    // Told not to, the launcher downloads nothing and offers the download page.
    std::optional<Image> offered = shot("not-allowed", arguments({"--no-self-update"}));
    ASSERT_TRUE(offered);
    EXPECT_EQ(release_downloads(), 0u);
    EXPECT_EQ(file_hash_text(program), original);

    Child old_launcher = start("old", arguments());
    ASSERT_TRUE(ends_with_status_0(old_launcher, "old")) << "the old launcher ends by itself";
    EXPECT_EQ(release_downloads(), 1u);
    const fs::path old_file = previous_program_path(program);
    ASSERT_TRUE(eventually([&] { return !fs::exists(old_file); }, 30s))
        << "the new launcher deletes the .old file once it holds the port";
    EXPECT_FALSE(platform::listen_loopback(kInstancePort)) << "the new launcher holds the port";
    EXPECT_EQ(file_hash_text(program), published);
    EXPECT_FALSE(fs::exists(appdata->data() / "ZumbraKestro" / "launcher_update.zip"));

    std::vector<pid_t> running = processes_running(program);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(command_line_of(running[0]), arguments()) << "it keeps the service addresses";
    EXPECT_TRUE(eventually([&] { return asked_by("ZumbraLauncher/3.1.3"); }, 30s))
        << "the new launcher checks for updates as 3.1.3";
    ::kill(running[0], SIGTERM);
    ::waitpid(running[0], nullptr, 0);

    // The new launcher's own screen: its footer says 3.1.3 and no banner offers a download.
    std::optional<Image> updated = shot("updated", arguments());
    ASSERT_TRUE(updated);
    EXPECT_EQ(release_downloads(), 1u) << "3.1.3 is not newer than itself";
    EXPECT_TRUE(region_differs(*offered, *updated, 32, 84, 1068, 120)) << "banner";
    EXPECT_TRUE(region_differs(*offered, *updated, 46, 604, 700, 620)) << "footer";
    EXPECT_FALSE(region_differs(*offered, *updated, 32, 20, 1068, 80, 8)) << "title";
    EXPECT_FALSE(region_differs(*offered, *updated, 32, 126, 1068, 174, 8)) << "tabs";
}

TEST_F(LauncherSelfUpdate, AReleaseThatDiesOrHangsAtStartIsUndone) {
    const std::string original = file_hash_text(program);
    const fs::path pid_file = root / "release.pid";
    struct Case {
        const char* name;
        std::string script;
    };
    const Case cases[] = {
        {"exits", "exit 1"},
        {"crashes", "ulimit -c 0\nkill -SEGV $$"},
        {"hangs", "exec sleep 600"},
        {"reports, then dies",
         "printf 'ready 3.1.3\\n' >&\"$ZUMBRA_LAUNCHER_READY\"\nsleep 1\nexit 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A real program the shell runs, padded past the smallest size a launcher can have
        // with a comment it never reaches.
        std::string text = "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\n" + c.script +
                           "\nexit 0\n#" + std::string(1'000'000, 'x') + "\n";
        fs::path release = root / (std::string("release-") + c.name);
        testing::write_file(release, text);
        fs::permissions(release, fs::perms(0755));
        server->control("reset");
        server->control("publish-launcher", {{"version", "3.1.3"}, {"program", release.string()}});
        fs::remove(pid_file);

        // Screenshot mode waits until the update has given up and busy has cleared; the
        // launcher is still there to take it.
        std::optional<Image> picture = shot(std::string("bad-") + c.name, arguments());
        EXPECT_TRUE(picture);
        EXPECT_EQ(release_downloads(), 1u);
        ASSERT_TRUE(fs::exists(pid_file)) << "the release was started";
        pid_t pid = std::stoi(read_file(pid_file));
        EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the release was ended and reaped";
        EXPECT_EQ(file_hash_text(program), original) << "the previous launcher is back";
        EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
        EXPECT_FALSE(fs::exists(previous_program_path(program)));
        EXPECT_FALSE(fs::exists(appdata->data() / "ZumbraKestro" / "launcher_update.zip"));
    }
}

TEST_F(LauncherSelfUpdate, ALauncherInAReadOnlyFolderKeepsRunning) {
    auto unshare = testing::find_program("unshare");
    if (!unshare) GTEST_SKIP() << "unshare is not installed";
    server->control("publish-launcher", {{"version", "3.1.3"}});
    const std::string original = file_hash_text(program);

    // The launcher's folder is mounted read-only for it alone; screenshot mode waits until the
    // update has given up and busy has cleared.
    fs::path picture = root / "read-only.png";
    std::vector<std::string> args = {*unshare,
                                     "--mount",
                                     "--propagation",
                                     "private",
                                     "sh",
                                     "-c",
                                     "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
                                     program.parent_path().string()};
    for (const std::string& a : arguments({"--shot=" + picture.string()})) args.push_back(a);
    Child launcher = start("read-only", args);
    ASSERT_TRUE(eventually([&] { return launcher.reap(false); }, 90s));
    std::string out = read_file(root / "read-only.out");
    if (!out.starts_with("shot saved: "))
        GTEST_SKIP() << "no private read-only mount here: " << read_file(root / "read-only.err");

    EXPECT_EQ(*launcher.status, 0);
    EXPECT_EQ(release_downloads(), 0u) << "the folder is checked before the download";
    EXPECT_EQ(file_hash_text(program), original);
    EXPECT_FALSE(fs::exists(previous_program_path(program)));
    EXPECT_FALSE(fs::exists(appdata->data() / "ZumbraKestro" / "launcher_update.zip"));
    EXPECT_EQ(processes_running(program).size(), 0u);
}

TEST_F(LauncherSelfUpdate, AReleaseHoldingTheRunningVersionIsDownloadedOnceAndNeverStartedAgain) {
    // Announced as 3.1.3, the release holds this very launcher, which reports 3.1.2.
    server->control("publish-launcher",
                    {{"version", "3.1.3"}, {"program", build_paths::launcher_exe}});
    const std::string original = file_hash_text(program);
    Child launcher = start("same-version", arguments());
    // The new program came up beside the old one, was found to be the running version, ended
    // and undone; the old launcher serves the instance port again.
    bool seen_both = false;
    ASSERT_TRUE(eventually(
        [&] {
            const std::size_t running = processes_running(program).size();
            seen_both |= running == 2;
            return seen_both && running == 1 && !fs::exists(previous_program_path(program)) &&
                   !platform::listen_loopback(kInstancePort);
        },
        90s))
        << read_file(root / "same-version.err");
    EXPECT_EQ(release_downloads(), 1u) << "the new program never updated itself either";
    EXPECT_EQ(file_hash_text(program), original);

    // Every look at the manifest after that leaves the release alone.
    const std::size_t manifests = requests_for("/launcher/latest.json");
    for (int i = 1; i <= 3; ++i) {
        hand_over(kInstancePort, true);
        std::this_thread::sleep_for(2s);
    }
    EXPECT_GT(requests_for("/launcher/latest.json"), manifests);
    EXPECT_EQ(release_downloads(), 1u);
    EXPECT_EQ(processes_running(program).size(), 1u) << "never restarted";
    EXPECT_EQ(file_hash_text(program), original);
    EXPECT_FALSE(launcher.reap(false)) << "the launcher runs on";
}

TEST_F(LauncherSelfUpdate, KilledOrFailedAtEachStepOfItsReplacementItLeavesAWholeProgram) {
    server->control("publish-launcher", {{"version", "3.1.3"}});
    const std::string original = file_hash_text(program);
    const std::string published = file_hash_text(build_paths::next_launcher_exe);
    const fs::path old_file = previous_program_path(program);
    // Whatever touches a name holding the program's is a step: the probe and the staged file,
    // the ".old" link and the rename, and the previous program's deletion.
    // Killed between the link and the rename, and right after the rename.
    bool killed_beside_old = false, killed_after_swap = false;
    for (const std::string mode : {"kill", "fail"}) {
        bool reached_the_end = false;
        for (int step = 1; step <= 20 && !reached_the_end; ++step) {
            const std::string name = mode + "-" + std::to_string(step);
            SCOPED_TRACE(name);
            end_processes(processes_running(program));
            ASSERT_TRUE(
                eventually([] { return platform::listen_loopback(kInstancePort).has_value(); }));
            for (const auto& entry : fs::directory_iterator(program.parent_path()))
                fs::remove(entry.path());
            fs::copy_file(build_paths::launcher_exe, program);

            fs::path picture = root / (name + ".png");
            Child launcher = start(
                name, arguments({"--shot=" + picture.string()}),
                {std::string("LD_PRELOAD=") + build_paths::step_fault_lib,
                 "ZUMBRA_STEP_FAULT=" + mode + ":" + std::to_string(step) + ":zumbra-launcher"});
            ASSERT_TRUE(eventually([&] { return launcher.reap(false); }, 90s))
                << read_file(root / (name + ".err"));
            const bool killed =
                WIFSIGNALED(*launcher.status) && WTERMSIG(*launcher.status) == SIGKILL;
            if (!killed) {
                EXPECT_EQ(*launcher.status, 0) << read_file(root / (name + ".err"));
            }
            EXPECT_FALSE(killed && mode == "fail");

            // A whole program at the path, old or new, that may be run; a kept one is whole too.
            const std::string at_path = file_hash_text(program);
            EXPECT_TRUE(at_path == original || at_path == published);
            EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec,
                      fs::perms::owner_exec);
            if (fs::exists(old_file)) {
                EXPECT_EQ(file_hash_text(old_file), original);
            }
            if (!killed && at_path == original) {
                // A failed step leaves this launcher running on, with nothing left beside it.
                EXPECT_TRUE(read_file(root / (name + ".out")).starts_with("shot saved: "));
                EXPECT_FALSE(fs::exists(old_file));
            }
            killed_beside_old |= killed && at_path == original && fs::exists(old_file);
            killed_after_swap |= killed && at_path == published;
            // The step was never reached: the update went through and the new launcher runs.
            reached_the_end = !killed && at_path == published;
        }
        EXPECT_TRUE(reached_the_end) << mode;
    }
    EXPECT_TRUE(killed_beside_old);
    EXPECT_TRUE(killed_after_swap);
}

}  // namespace
}  // namespace zumbra
