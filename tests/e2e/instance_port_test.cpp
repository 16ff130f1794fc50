// The instance port of the real launcher, under a virtual X server against the development web
// service: local clients that connect and say nothing no longer keep a real second start from
// being served, and the second start's "update" makes the running launcher check at once.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "main/startup/instance.h"
#include "support/devserver.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::eventually;

struct InstancePortEndToEnd : ::testing::Test {
    std::optional<testing::ScopedAppData> appdata;
    std::optional<testing::DevServer> server;
    std::optional<testing::VirtualDisplay> display;

    void SetUp() override {
        auto xvfb = testing::find_program("Xvfb");
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        if (!platform::listen_loopback(kInstancePort))
            GTEST_SKIP() << "127.0.0.1:" << kInstancePort << " is taken by another program";
        appdata.emplace();
        server.emplace();
        display.emplace(*xvfb, appdata->dir.path);
    }
    Child start(const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {ZUMBRA_LAUNCHER_EXE, "--site=" + server->base_url(),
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
};

TEST_F(InstancePortEndToEnd, IdleConnectionsDontHoldUpASecondStart) {
    // A manifest without a build address: nothing installs, so the launcher never turns busy
    // and answers "update" with a check.
    server->control("manifest", {{"game", "kestro"}, {"json", {{"game", "1.0"}, {"url", ""}}}});
    Child first = start("first");
    ASSERT_TRUE(eventually([&] { return manifest_requests() >= 1; }, 30s))
        << testing::read_file(appdata->dir.path / "first.err");

    constexpr std::size_t kIdle = 10;
    std::vector<platform::Socket> idle;
    for (std::size_t i = 0; i < kIdle; ++i) {
        auto client = platform::connect_loopback(kInstancePort, 800ms);
        ASSERT_TRUE(client) << "client " << i;
        idle.push_back(std::move(*client));
    }
    std::size_t before = manifest_requests();
    Child second = start("second", {"--update"});
    ASSERT_TRUE(eventually([&] { return second.reap(false); }, 20s));
    EXPECT_TRUE(WIFEXITED(*second.status) && WEXITSTATUS(*second.status) == 0);
    // Served one after another, the idle clients would hold the line back 2 s each (20 s).
    EXPECT_TRUE(eventually([&] { return manifest_requests() > before; }, 5s))
        << "the running launcher checked for the update while " << kIdle
        << " idle clients held the port";
    EXPECT_FALSE(first.reap(false)) << "the first launcher runs on";
    first.kill_and_reap();
}

}  // namespace
}  // namespace zumbra
