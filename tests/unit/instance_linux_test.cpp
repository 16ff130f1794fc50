// The real program started a second time, through a shell with a private APPDATA; and the
// listener out of descriptors, in a child with a low descriptor limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/platform.h"
#include "main/app/channel.h"
#include "main/startup/instance.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The real program as a second start: it must send its line and end with 0, without a window.
TEST(SecondStart, SendsItsLineAndEndsWithoutAWindow) {
    auto listener = platform::listen_loopback(kInstancePort);
    if (!listener) GTEST_SKIP() << "127.0.0.1:" << kInstancePort << " is held by another program";
    const char* build = std::getenv("ZUMBRA_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::string exe = std::string(build) + "/zumbra-launcher";
    ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
    platform::set_receive_timeout(*listener, 20s);  // bounds accept too, should the child fail
    TempDir dir;
    for (auto [flags, expected] : {std::pair{"", "show\n"}, std::pair{"--update", "update\n"}}) {
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY APPDATA='" + dir.path.string() +
                              "' '" + exe + "' " + flags;
        std::thread child([&] {
            int status = std::system(command.c_str());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        });
        auto client = platform::accept_client(*listener);
        ASSERT_TRUE(client);
        platform::set_receive_timeout(*client, 5s);
        std::string received;
        for (std::string part; !(part = platform::receive_once(*client, 64)).empty();)
            received += part;
        child.join();
        EXPECT_EQ(received, expected);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "a second start touches no file";
}

// In a child: a listener with a client waiting while no descriptor is left, so each accept
// fails. Exit status 0 when the turns of a second stay few (a listener that spins takes
// hundreds of thousands) and the client is served once descriptors are free again; 1 when they
// don't stay few, 2 when it isn't served, 3 when the case couldn't be set up.
int rest_while_accepting_fails() {
    auto listener = platform::listen_loopback(0);
    if (!listener) return 3;
    auto client = platform::connect_loopback(platform::local_port(*listener), 800ms);
    if (!client || !platform::send_all(*client, "show\n")) return 3;
    auto [sender, receiver] = make_channel<WorkerMessage>();
    UiContext ui = make_ui_context({});
    InstanceServer server{std::move(*listener), {}, {}, {}, {}};

    // Every descriptor below the limit taken: the next accept fails with EMFILE.
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit tight{64, saved.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) return 3;
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    if (errno != EMFILE) return 3;

    int turns = 0;
    for (auto end = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < end;
         ++turns)
        if (!serve_instance_turn(server, sender, ui)) return 3;
    if (turns > 100) return 1;

    for (int fd : filler) ::close(fd);
    for (auto end = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < end;) {
        if (!serve_instance_turn(server, sender, ui)) return 3;
        if (auto message = receiver.try_receive())
            return std::holds_alternative<ShowWindow>(*message) ? 0 : 2;
    }
    return 2;
}

// Out of descriptors, accepting keeps failing while the client waits at the listener: the
// listener rests between tries instead of spinning at full speed, and serves the client once
// it can.
TEST(InstanceServer, RestsWhileAcceptingFailsAndServesOnceItCan) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(rest_while_accepting_fails());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it spun; 2: the client was never served";
}

}  // namespace
}  // namespace zumbra
