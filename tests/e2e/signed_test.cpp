// Signed manifests end to end: the launcher built with the test key (zumbra-launcher-signed)
// against the development web service signing with the test key's private half. A good
// signature installs; a missing or broken signature, an expired manifest and a replayed older
// one are each refused like an unreachable service, with the installed build left as it was. The
// launcher built without a key never asks for a signature. Against a site folder made by
// zumbra-publish: another game's signed manifest at this game's address and a replayed one are
// refused with the game's folder and replay mark untouched, and a signer whose clock is behind
// still publishes manifests the launcher takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/signing.h"
#include "core/config/config_file.h"
#include "core/json/json.h"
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

const std::string kKey = testing::signing_keys_dir() + "/test-ed25519.pem";

struct SignedManifests : ::testing::Test {
    std::optional<testing::ScopedAppData> appdata;
    std::optional<testing::DevServer> server;

    void SetUp() override {
        if (run_shell("command -v xvfb-run >/dev/null 2>&1").status != 0)
            GTEST_SKIP() << "xvfb-run is not installed";
        if (auto taken = testing::ports_taken({kInstancePort})) GTEST_SKIP() << *taken;
        appdata.emplace();
        server.emplace(service_arguments());
    }
    virtual std::vector<std::string> service_arguments() const { return {"--sign-key", kKey}; }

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
    // The newest signed_at the launcher took for the game, as launcher.cfg keeps it.
    std::string replay_mark(const char* game) const {
        return get_text(load_config(data_dir() / "launcher.cfg"), "signed", game, "none");
    }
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

// A site folder made by zumbra-publish with the test key, served as it is.
struct SignedSite : SignedManifests {
    fs::path site;
    fs::path build;

    std::vector<std::string> service_arguments() const override {
        return {"--site-dir", site.string()};
    }

    void SetUp() override {
        // The folder must exist before the service starts serving it.
        holder.emplace();
        site = holder->path / "site";
        build = holder->path / "build";
        fs::create_directories(site);
        testing::write_file(build / "kestro" / "ZumbraKestro.exe", "#!/bin/sh\n");
        testing::write_file(build / "varnik" / "ZumbraVarnik.exe", "#!/bin/sh\n");
        SignedManifests::SetUp();
    }

    // zumbra-publish with the arguments; its standard error.
    std::string publish(std::vector<std::string> args) {
        std::string command = quoted(build_paths::publish_exe);
        for (const std::string& arg : args) command += " " + quoted(arg);
        const fs::path errors = holder->path / "publish-stderr.txt";
        testing::ShellRun run = run_shell(command + " 2>" + quoted(errors.string()));
        EXPECT_EQ(run.status, 0) << read_file(errors);
        return read_file(errors);
    }
    std::string publish_game(const std::string& id, const std::string& version) {
        return publish({"game", "--id", id, "--version", version, "--from", (build / id).string(),
                        "--site", site.string(), "--base-url", server->base_url(), "--sign-key",
                        kKey});
    }
    // The manifest of a game and its signature, as they are in the site now.
    std::pair<std::string, std::string> take(const std::string& name) const {
        const fs::path path = site / "launcher" / name;
        return {read_file(path), read_file(fs::path(path) += ".sig")};
    }
    void put(const std::string& name, const std::pair<std::string, std::string>& files) const {
        const fs::path path = site / "launcher" / name;
        testing::write_file(path, files.first);
        testing::write_file(fs::path(path) += ".sig", files.second);
    }

    std::optional<testing::TempDir> holder;
};

TEST_F(SignedSite, AManifestCountsOnlyAtItsOwnGamesAddressAndOnlyOnce) {
    publish_game("kestro", "1.0");
    const auto kestro_1_0 = take("latest.json");
    publish_game("varnik", "2.0");
    ASSERT_EQ(run_launcher(build_paths::signed_launcher_exe),
              "status: Open Beta 1.0 is installed. Have fun! | button: PLAY\n");
    const std::string mark = replay_mark("kestro");
    ASSERT_NE(mark, "none");

    // Varnik's genuine manifest, signed after kestro's, copied to kestro's address.
    put("latest.json", take("varnik.json"));
    {
        SCOPED_TRACE("another game's manifest");
        EXPECT_EQ(run_launcher(build_paths::signed_launcher_exe),
                  kUnreachable + " | button: RETRY\n");
        EXPECT_EQ(installed(), "1.0");
        EXPECT_EQ(read_file(install_dir("kestro") / "ZumbraKestro.exe"), "#!/bin/sh\n");
        EXPECT_FALSE(fs::exists(install_dir("kestro") / "ZumbraVarnik.exe"));
        EXPECT_EQ(replay_mark("kestro"), mark);
        EXPECT_FALSE(asked_for("/builds/varnik-2.0.zip"));
    }

    // The genuine one back, then a newer build; the older manifest replayed is refused.
    put("latest.json", kestro_1_0);
    publish_game("kestro", "1.1");
    ASSERT_EQ(run_launcher(build_paths::signed_launcher_exe),
              "status: Open Beta 1.1 is installed. Have fun! | button: PLAY\n");
    const std::string newer_mark = replay_mark("kestro");
    EXPECT_GT(std::stoll(newer_mark), std::stoll(mark))
        << "a manifest that replaces another is signed after it, so the old one can't return";
    put("latest.json", kestro_1_0);
    {
        SCOPED_TRACE("a replayed manifest");
        server->control("requests/clear");
        EXPECT_EQ(run_launcher(build_paths::signed_launcher_exe),
                  kUnreachable + " | button: RETRY\n");
        EXPECT_EQ(installed(), "1.1");
        EXPECT_EQ(replay_mark("kestro"), newer_mark);
        EXPECT_FALSE(asked_for("/builds/kestro-1.0.zip"));
    }
}

// The launcher took a manifest signed a day ahead of this machine's clock (another signer, or
// this one before its clock went back): what this machine publishes next is still taken.
TEST_F(SignedSite, ASignerWhoseClockIsBehindStillPublishesWhatLaunchersTake) {
    publish_game("kestro", "1.0");
    nlohmann::json ahead = *parse_json(read_file(site / "launcher" / "latest.json"));
    const std::int64_t tomorrow = ahead["signed_at"].get<std::int64_t>() + 86400;
    ahead["signed_at"] = tomorrow;
    ahead["expires"] = tomorrow + 86400;
    const std::string bytes = ahead.dump(2) + "\n";
    put("latest.json", {bytes, tools::signature_line(tools::load_signing_key(kKey), bytes)});
    ASSERT_EQ(run_launcher(build_paths::signed_launcher_exe),
              "status: Open Beta 1.0 is installed. Have fun! | button: PLAY\n");
    ASSERT_EQ(replay_mark("kestro"), std::to_string(tomorrow));

    const std::string said = publish_game("kestro", "1.1");
    EXPECT_NE(said.find("warning: signed_at is " + std::to_string(tomorrow + 1)), std::string::npos)
        << said;
    EXPECT_NE(said.find("check the clock"), std::string::npos) << said;
    EXPECT_EQ(run_launcher(build_paths::signed_launcher_exe),
              "status: Open Beta 1.1 is installed. Have fun! | button: PLAY\n");
    EXPECT_EQ(installed(), "1.1");
    EXPECT_EQ(replay_mark("kestro"), std::to_string(tomorrow + 1));
}

}  // namespace
}  // namespace zumbra
