// The single-instance port: claiming it, handing over to the running launcher, and what the
// listener makes of each line. Everything runs over real loopback sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/platform/platform.h"
#include "main/app/effects.h"
#include "main/app/workers.h"
#include "main/startup/instance.h"
#include "support/listeners.h"
#include "support/processes.h"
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

// A listener serving on its own thread, as in the launcher, with the UI's end of the channel.
struct Listener {
    std::uint16_t port = 0;
    MessageSender sender;
    MessageReceiver receiver;
    UiContext ui = make_ui_context({});
    std::jthread server;

    Listener() {
        platform::Socket socket = *platform::listen_loopback(0);
        port = platform::local_port(socket);
        auto [s, r] = make_channel<WorkerMessage>();
        sender = s;
        receiver = std::move(r);
        server =
            std::jthread([socket = std::move(socket), s, ui = ui](std::stop_token stop) mutable {
                run_instance_server(std::move(stop), std::move(socket), s, ui);
            });
    }
    ~Listener() {
        // The listener ends at its next message once the UI is gone.
        receiver.close();
        if (!server.joinable()) return;
        hand_over(port, false);
        server.join();
    }
    // The next message that arrives within the limit, or "nothing".
    std::string next(std::chrono::milliseconds limit = 10s) {
        auto until = std::chrono::steady_clock::now() + limit;
        do {
            if (auto message = receiver.try_receive()) return describe(*message);
            std::this_thread::sleep_for(2ms);
        } while (std::chrono::steady_clock::now() < until);
        return "nothing";
    }
    // Clients that connect and then say nothing.
    std::vector<platform::Socket> idle_clients(std::size_t count) const {
        std::vector<platform::Socket> clients;
        for (std::size_t i = 0; i < count; ++i) {
            auto client = platform::connect_loopback(port, 800ms);
            EXPECT_TRUE(client) << "client " << i;
            if (client) clients.push_back(std::move(*client));
        }
        return clients;
    }
};

// How many of the clients the listener has closed (their end is readable).
std::size_t closed_by_server(const std::vector<platform::Socket>& clients) {
    std::vector<const platform::Socket*> sockets;
    for (const auto& client : clients) sockets.push_back(&client);
    std::vector<bool> ready = platform::wait_readable(sockets, 0ms);
    return static_cast<std::size_t>(std::count(ready.begin(), ready.end(), true));
}

TEST(InstanceServer, TurnsEachConnectionsLineIntoOneMessage) {
    Listener l;
    hand_over(l.port, true);
    EXPECT_EQ(l.next(), "update:kestro");
    hand_over(l.port, false);
    EXPECT_EQ(l.next(), "show");
    {
        auto s = platform::connect_loopback(l.port, 800ms);
        platform::send_all(*s, "update varnik\n");
    }
    EXPECT_EQ(l.next(), "update:varnik");
    EXPECT_TRUE(peek_repaint_deadline(l.ui).has_value()) << "each line must wake the UI";
    EXPECT_EQ(l.next(50ms), "nothing") << "one message per connection";
}

// Idle clients used to be served one after another, 2 s each, ahead of a real second start.
// Now the real one is served at once while they all stay open, and each idle one still counts
// as "show" once its 2 s are up.
TEST(InstanceServer, IdleClientsDontHoldUpARealOne) {
    Listener l;
    auto connected = std::chrono::steady_clock::now();
    std::vector<platform::Socket> idle = l.idle_clients(10);
    hand_over(l.port, true);
    // Far below the 2 s after which an idle client's turn ends, let alone 10 of them.
    EXPECT_EQ(l.next(1500ms), "update:kestro");
    EXPECT_EQ(closed_by_server(idle), 0u) << "the idle clients are still waiting";

    for (std::size_t i = 0; i < idle.size(); ++i) EXPECT_EQ(l.next(), "show") << i;
    EXPECT_GE(std::chrono::steady_clock::now() - connected, 1900ms) << "each had its 2 s";
    EXPECT_TRUE(testing::eventually([&] { return closed_by_server(idle) == idle.size(); }, 5s));
    EXPECT_EQ(l.next(50ms), "nothing");
}

// A flood of idle connections holds at most kMaxWaitingClients of them open: the oldest are
// dropped without a message, and a real client still gets through.
TEST(InstanceServer, AFloodOfIdleClientsStaysBounded) {
    Listener l;
    constexpr std::size_t kFlood = 3 * kMaxWaitingClients;
    std::vector<platform::Socket> idle = l.idle_clients(kFlood);
    hand_over(l.port, true);
    EXPECT_EQ(l.next(1500ms), "update:kestro");
    EXPECT_TRUE(testing::eventually(
        [&] { return closed_by_server(idle) >= kFlood - kMaxWaitingClients; }, 1s))
        << "no more than " << kMaxWaitingClients << " wait at once";
    EXPECT_LT(closed_by_server(idle), kFlood) << "the newest still wait";

    // Only the clients that were still waiting count as "show" when their time is up.
    EXPECT_TRUE(testing::eventually([&] { return closed_by_server(idle) == kFlood; }, 10s));
    std::size_t shown = 0;
    while (l.next(300ms) == "show") ++shown;
    EXPECT_GE(shown, 1u);
    EXPECT_LE(shown, kMaxWaitingClients);
}

TEST(InstanceServer, EndsWhenAskedToStopWhileNobodyConnects) {
    Listener l;
    hand_over(l.port, false);
    EXPECT_EQ(l.next(), "show") << "the listener is up and waits for the next client";
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread stopper([&l, ended] {
        l.server.request_stop();
        ring_stop_bell();
        l.server.join();
        *ended = true;
    });
    // Far below the minute for which it waits for a client when nobody is waiting.
    EXPECT_TRUE(testing::eventually([&] { return ended->load(); }, 10s));
    stopper.join();
}

TEST(InstanceServer, GivingUpThePortLetsAnotherTakeIt) {
    auto [sender, receiver] = make_channel<WorkerMessage>();
    Workers workers;
    platform::Socket socket = *platform::listen_loopback(0);
    const std::uint16_t port = platform::local_port(socket);
    std::shared_ptr<platform::Socket> bell = start_instance_server(
        workers, system_effects(), std::move(socket), sender, make_ui_context({}));
    hand_over(port, false);
    EXPECT_TRUE(testing::eventually([&] { return receiver.try_receive().has_value(); }, 10s))
        << "served";
    EXPECT_FALSE(platform::listen_loopback(port));

    give_up_instance_port(bell);
    // What a new launcher does: takes the port as soon as it is free.
    EXPECT_TRUE(
        testing::eventually([&] { return platform::listen_loopback(port).has_value(); }, 10s));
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
    EXPECT_FALSE(claim_instance_port(port, options))
        << "retries give up while the port stays taken";
    EXPECT_TRUE(std::filesystem::exists(dir.path / "zumbra-launcher.old"));
}

// Windows refuses to delete a program's file while the ended program is still mapped, which
// may outlast its port for a moment. A folder with a file in it stands in for such a file: it
// can't be deleted until the file inside goes.
TEST(InstancePort, AnOldFileInUseAfterThePreviousLauncherLetGoIsDeletedOnceFree) {
    TempDir dir;
    const std::filesystem::path old_file = dir.path / "zumbra-launcher.old";
    struct Case {
        const char* name;
        bool port_held;        // a previous launcher holds the port at first
        bool previous_ending;  // started by a self-update
        bool freed;            // the file becomes deletable after a while
        bool deleted;
    };
    const Case cases[] = {
        {"previous launcher held the port", true, false, true, true},
        {"started by a self-update", false, true, true, true},
        {"never freed: the retries end and the file stays", true, false, false, false},
        // Nobody held the port: no launcher ended just now, so one attempt is all.
        {"no previous launcher", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(old_file / "mapped", "previous launcher");
        auto holder = platform::listen_loopback(0);
        ASSERT_TRUE(holder);
        std::uint16_t port = platform::local_port(*holder);
        if (!c.port_held) holder.reset();
        ClaimOptions options{dir.path / "zumbra-launcher", 40, 20ms, c.previous_ending, 50};
        std::thread previous([&] {
            std::this_thread::sleep_for(60ms);
            holder.reset();
            std::this_thread::sleep_for(60ms);
            if (c.freed) std::filesystem::remove(old_file / "mapped");
        });
        auto claimed = claim_instance_port(port, options);
        previous.join();
        EXPECT_TRUE(claimed) << "the port is held whatever becomes of the file";
        EXPECT_EQ(!std::filesystem::exists(old_file), c.deleted);
        std::filesystem::remove_all(old_file);
    }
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
    EXPECT_FALSE(platform::listen_loopback(platform::local_port(*holder)))
        << "a live listener holds it";
}

// Windows gives the foreground only to a program the foreground one allowed, so the grant must
// come before the running launcher reads its line and raises its window.
TEST(InstanceServer, ASecondStartLetsTheRunningLauncherForwardBeforeItSendsItsLine) {
    platform::Socket listener = *platform::listen_loopback(0);
    std::vector<std::string> steps;
    hand_over(platform::local_port(listener), false, [&] {
        const platform::Socket* sockets[] = {&listener};
        const bool connected = platform::wait_readable(sockets, 0ms)[0];
        steps.push_back(connected ? "allowed after connecting" : "allowed");
    });
    std::optional<platform::Socket> client = platform::accept_client(listener);
    ASSERT_TRUE(client);
    platform::set_receive_timeout(*client, 5s);
    EXPECT_EQ(platform::receive_once(*client, 64), "show\n");
    EXPECT_EQ(steps, std::vector<std::string>{"allowed"});
}

// A game may listen on 127.0.0.1, on every address or on the IPv6 loopback; each counts as
// running (on Windows a plain bind to 127.0.0.1 succeeds beside one on 0.0.0.0).
TEST(GameProbe, SeesAListenerOnAnyLoopbackAddressAndNothingElse) {
    for (const char* address : {"127.0.0.1", "0.0.0.0", "::1", "::"}) {
        SCOPED_TRACE(address);
        std::optional<platform::Socket> game = testing::listen_on(address, 0);
        if (!game && std::string_view(address).find(':') != std::string_view::npos) {
            std::cout << "no IPv6 here: " << address << " not tried\n";
            continue;
        }
        ASSERT_TRUE(game);
        const std::uint16_t port = testing::listening_port(*game);
        EXPECT_TRUE(platform::loopback_port_held(port));
        EXPECT_TRUE(system_effects().port_in_use(port));
        game.reset();
        // Nothing holds it now (no connection was made, so nothing lingers either).
        EXPECT_FALSE(platform::loopback_port_held(port));
    }
}

}  // namespace
}  // namespace zumbra
