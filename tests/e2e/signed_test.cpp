// Signed manifests end to end: the launcher built with the test key (zumbra-launcher-signed)
// against the development web service signing with the test key's private half. A good
// signature installs; a missing or broken signature, an expired manifest and a replayed older
// one are each refused like an unreachable service, with the installed build left as it was. The
// launcher built without a key never asks for a signature.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/locations/locations.h"
#include "main/startup/instance.h"
#include "support/build_paths.h"
#include "support/devserver.h"
#include "support/private_network.h"
#include "support/processes.h"
#include "support/signing_keys.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_shell;

const std::string kManifest = "/launcher/latest.json";
const std::string kSignature = kManifest + ".sig";
const std::string kUnreachable =
    "status: Can't reach www.zumbra.example. Check your internet, then click RETRY.";

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

struct SignedManifests : ::testing::Test {
    std::optional<testing::ScopedAppData> appdata;
    std::optional<testing::DevServer> server;

    void SetUp() override {
        if (run_shell("command -v xvfb-run >/dev/null 2>&1").status != 0)
            GTEST_SKIP() << "xvfb-run is not installed";
        if (auto taken = testing::ports_taken({kInstancePort})) GTEST_SKIP() << *taken;
        appdata.emplace();
        server.emplace(std::vector<std::string>{"--sign-key",
                                                testing::signing_keys_dir() + "/test-ed25519.pem"});
    }

    // Runs the launcher in screenshot mode, which waits until any install has ended, and returns
    // its status line.
    std::string run_launcher(const char* program) {
        const fs::path root = appdata->dir.path;
        const std::string home = (root / "home").string();
        const fs::path errors = root / "stderr.txt";
        testing::ShellRun run = run_shell(
            "env APPDATA=" + quoted(appdata->data().string()) + " HOME=" + quoted(home) +
            " XDG_DATA_HOME=" + quoted(home + "/data") +
            " XDG_CONFIG_HOME=" + quoted(home + "/config") +
            " timeout 60 xvfb-run -a -s '-screen 0 1280x800x24' " + quoted(program) +
            " --site=" + quoted(server->base_url()) + " --api=" + quoted(server->base_url()) +
            " --shot=" + quoted((root / "shot.png").string()) + " 2>" + quoted(errors.string()));
        EXPECT_EQ(run.status, 0) << read_file(errors);
        std::size_t at = run.out.find("status: ");
        return at == std::string::npos ? run.out : run.out.substr(at);
    }
    std::string installed() const { return read_file(install_dir("kestro") / "version.txt"); }
    bool asked_for(const std::string& path) const {
        for (const auto& request : server->requests())
            if (request["path"] == path) return true;
        return false;
    }
};

TEST_F(SignedManifests, AGoodSignatureInstalls) {
    std::string version =
        server->control("publish", {{"game", "kestro"}, {"version", "5.0.1"}})["game"];
    EXPECT_EQ(run_launcher(build_paths::signed_launcher_exe),
              "status: Open Beta 5.0.1 is installed. Have fun! | button: PLAY\n");
    EXPECT_EQ(version, "5.0.1");
    EXPECT_EQ(installed(), "5.0.1");
    EXPECT_TRUE(asked_for(kSignature));
}

TEST_F(SignedManifests, EveryBadSignatureKeepsTheInstalledBuild) {
    struct Case {
        const char* name;
        std::string path;
        nlohmann::json fault;
    };
    const Case cases[] = {
        {"no signature", kSignature, {{"status", 404}}},
        {"a flipped signature byte", kSignature, {{"bad_signature", true}}},
        {"expired", kManifest, {{"expired", true}}},
        {"an older manifest replayed", kManifest, {{"replay_older", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        appdata.emplace();
        server->control("reset");
        std::string status = run_launcher(build_paths::signed_launcher_exe);
        ASSERT_NE(status.find(" is installed. Have fun!"), std::string::npos) << status;
        const std::string before = installed();

        server->control("publish", {{"game", "kestro"}, {"version", "8.8.8"}});
        server->fault(c.path, c.fault);
        EXPECT_EQ(run_launcher(build_paths::signed_launcher_exe),
                  kUnreachable + " | button: RETRY\n");
        EXPECT_EQ(installed(), before);
        EXPECT_FALSE(asked_for("/builds/kestro-8.8.8.zip"));
    }
}

TEST_F(SignedManifests, ABuildWithoutAKeyIgnoresSignatures) {
    server->control("publish", {{"game", "kestro"}, {"version", "5.0.2"}});
    server->fault(kSignature, {{"bad_signature", true}});
    EXPECT_EQ(run_launcher(build_paths::launcher_exe),
              "status: Open Beta 5.0.2 is installed. Have fun! | button: PLAY\n");
    EXPECT_EQ(installed(), "5.0.2");
    EXPECT_FALSE(asked_for(kSignature));
}

}  // namespace
}  // namespace zumbra
