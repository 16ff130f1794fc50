// The single-instance port: claiming it, handing over to the running launcher, and what the
// listener makes of each line. Everything runs over real loopback sockets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <thread>

#include "main/startup/instance.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

std::string describe(const WorkerMessage& m) {
    if (auto* u = std::get_if<UpdateRequested>(&m)) return "update:" + u->game_id;
    return std::holds_alternative<ShowWindow>(m) ? "show" : "other";
}

TEST(InstanceLines, TurnIntoMessages) {
    struct Case {
        std::string line;
        const char* expected;
    };
    const Case cases[] = {
        {"show\n", "show"},
        {"", "show"},
        {"update\n", "update:kestro"},
        {"update varnik\n", "update:varnik"},
        {"update  olumbra \n", "update:olumbra"},
        {"updatevarnik", "update:varnik"},
        {"update Varnik\n", "update:kestro"},
        {"update game\n", "update:kestro"},
        {"UPDATE varnik\n", "show"},
        {" update varnik\n", "show"},
        {"update \xFF\n", "update:kestro"},
        // Only the first 64 bytes count: the id is cut off here.
        {"update" + std::string(57, ' ') + "olumbra", "update:kestro"},
        {"update" + std::string(50, ' ') + "olumbra\n", "update:olumbra"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(instance_message(c.line)), c.expected) << c.line;
}

struct Listener {
    platform::Socket socket;
    std::uint16_t port;
    MessageSender sender;
    MessageReceiver receiver;
    UiContext ui = make_ui_context({});

    Listener() : socket(*platform::listen_loopback(0)), port(platform::local_port(socket)) {
        auto [s, r] = make_channel<WorkerMessage>();
        sender = s;
        receiver = std::move(r);
    }
    // Serves one client on a thread while `client` runs here; returns what arrived.
    std::string serve(const std::function<void()>& client) {
        std::thread server([&] { serve_one_client(socket, sender, ui); });
        client();
        server.join();
        auto message = receiver.try_receive();
        return message ? describe(*message) : "nothing";
    }
};

TEST(InstanceServer, HandlesOneClientPerConnection) {
    Listener l;
    EXPECT_EQ(l.serve([&] { hand_over(l.port, true); }), "update:kestro");
    EXPECT_EQ(l.serve([&] { hand_over(l.port, false); }), "show");
    EXPECT_EQ(l.serve([&] {
        auto s = platform::connect_loopback(l.port, 800ms);
        platform::send_all(*s, "update varnik\n");
    }), "update:varnik");
    EXPECT_TRUE(peek_repaint_deadline(l.ui).has_value()) << "each line must wake the UI";
}

TEST(InstanceServer, ASilentClientCountsAsShowAfterTwoSeconds) {
    Listener l;
    std::optional<platform::Socket> held;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(l.serve([&] { held = platform::connect_loopback(l.port, 800ms); }), "show");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
}

TEST(InstancePort, ClaimRetriesOnlyWhileTheOldExecutableExists) {
    TempDir dir;
    auto holder = platform::listen_loopback(0);
    std::uint16_t port = platform::local_port(*holder);
    ClaimOptions options{dir.path / "zumbra-launcher", 40, 20ms};

    EXPECT_FALSE(claim_instance_port(port, options)) << "no .old file: no retries";

    write_file(dir.path / "zumbra-launcher.old", "previous launcher");
    std::thread release([&] {
        std::this_thread::sleep_for(150ms);
        holder.reset();
    });
    auto claimed = claim_instance_port(port, options);
    release.join();
    ASSERT_TRUE(claimed) << "the port is taken over once the old launcher lets go";
    EXPECT_FALSE(std::filesystem::exists(dir.path / "zumbra-launcher.old"));

    write_file(dir.path / "zumbra-launcher.old", "again");
    options.retries = 3;
    EXPECT_FALSE(claim_instance_port(port, options)) << "retries give up while the port stays taken";
    EXPECT_TRUE(std::filesystem::exists(dir.path / "zumbra-launcher.old"));
}

TEST(InstancePort, IsFreeAgainRightAfterItsOwnerServedAClientAndEnded) {
    std::uint16_t port;
    {
        auto listener = platform::listen_loopback(0);
        port = platform::local_port(*listener);
        auto client = platform::connect_loopback(port, 800ms);
        auto served = platform::accept_client(*listener);
        served.reset();  // the server side closes first and lingers in TIME_WAIT
    }
    EXPECT_TRUE(platform::listen_loopback(port));
    auto holder = platform::listen_loopback(0);
    EXPECT_FALSE(platform::listen_loopback(platform::local_port(*holder))) << "a live listener holds it";
}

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
        for (std::string part; !(part = platform::receive_once(*client, 64)).empty();) received += part;
        child.join();
        EXPECT_EQ(received, expected);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "a second start touches no file";
}

}  // namespace
}  // namespace zumbra
