// The instance port of the real launcher, under a virtual X server against the development web
// service: local clients that connect and say nothing no longer keep a real second start from
// being served, and the second start's "update" makes the running launcher check at once; a
// program holding the launcher's ports on the machine itself changes none of that.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

constexpr std::uint16_t kKestroPort = 47731;  // the first game's

struct InstancePortEndToEnd : ::testing::Test {
    std::optional<testing::ScopedAppData> appdata;
    std::optional<testing::DevServer> server;
    std::optional<testing::VirtualDisplay> display;

    void SetUp() override {
        auto xvfb = testing::find_program("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        if (auto taken = testing::ports_taken({kInstancePort})) GTEST_SKIP() << *taken;
        appdata.emplace();
        server.emplace();
        display.emplace(*xvfb, appdata->dir.path);
    }
    Child start(const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {build_paths::launcher_exe, "--site=" + server->base_url(),
                                         "--api=" + server->base_url(), "--no-self-update"};
        args.insert(args.end(), extra.begin(), extra.end());
        fs::path root = appdata->dir.path;
        return testing::spawn(args,
                              testing::child_environment(root, appdata->data(), display->display),
                              root / (name + ".out"), root / (name + ".err"));
    }
    std::size_t manifest_requests() const {
        std::size_t n = 0;
        for (const auto& request : server->requests())
            if (request["path"] == "/launcher/latest.json") ++n;
        return n;
    }

    // A first launcher, then `idle` local clients that connect and say nothing, then a second
    // start with "--update": it must reach the first one, which checks at once.
    void second_start_reaches_the_first(std::size_t idle_clients) {
        // A manifest without a build address: nothing installs, so the launcher never turns
        // busy and answers "update" with a check.
        server->control("manifest", {{"game", "kestro"}, {"json", {{"game", "1.0"}, {"url", ""}}}});
        Child first = start("first");
        ASSERT_TRUE(eventually([&] { return manifest_requests() >= 1; }, 30s))
            << testing::read_file(appdata->dir.path / "first.err");

        std::vector<platform::Socket> idle;
        for (std::size_t i = 0; i < idle_clients; ++i) {
            auto client = platform::connect_loopback(kInstancePort, 800ms);
            ASSERT_TRUE(client) << "client " << i;
            idle.push_back(std::move(*client));
        }
        std::size_t before = manifest_requests();
        Child second = start("second", {"--update"});
        ASSERT_TRUE(eventually([&] { return second.reap(false); }, 20s));
        EXPECT_TRUE(WIFEXITED(*second.status) && WEXITSTATUS(*second.status) == 0);
        // Served one after another, the idle clients would hold the line back 2 s each.
        EXPECT_TRUE(eventually([&] { return manifest_requests() > before; }, 5s))
            << "the running launcher checked for the update while " << idle_clients
            << " idle clients held the port";
        EXPECT_FALSE(first.reap(false)) << "the first launcher runs on";
        first.kill_and_reap();
    }
};

TEST_F(InstancePortEndToEnd, IdleConnectionsDontHoldUpASecondStart) {
    second_start_reaches_the_first(10);
}

// A launcher the developer has open, or any program on its ports, lives in the machine's
// network; the test's launchers don't meet it.
TEST_F(InstancePortEndToEnd, AProgramOnTheMachinesPortsChangesNothing) {
    if (auto refused = testing::private_network_refused())
        GTEST_SKIP() << "no network of its own here: " << *refused;
    if (!testing::machine_network_reachable())
        GTEST_SKIP() << "the machine's network can't be reached from the test's own";
    // Held, and never answered, as by a launcher that hangs; already held is as good.
    std::optional<platform::Socket> instance = testing::listen_on_machine_network(kInstancePort);
    std::optional<platform::Socket> game = testing::listen_on_machine_network(kKestroPort);
    second_start_reaches_the_first(0);
}

}  // namespace
}  // namespace zumbra
