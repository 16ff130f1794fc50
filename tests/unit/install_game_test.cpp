// Starting, repairing and removing installs from the UI thread.
#include <gtest/gtest.h>

#include "core/install/partial_download.h"
#include "core/locations/locations.h"
#include "main/app/launcher_app.h"
#include "main/frame/frame.h"
#include "main/install/install_game.h"
#include "main/status/status.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

using nlohmann::json;

// Calls the install, repair and uninstall functions as the UI thread would, and checks that they
// just set state and spawn a worker. The log keeps each worker without running it, so a test can
// look at the busy state first and then call the worker on its own thread. The worker's answer
// comes back through the app's receiver, and the app's state changes when handle_message gets it.
// Fixture members are built in order: the data folder, the app, then the count of workers spawned
// at start.
struct InstallGame : ::testing::Test {
    testing::ScopedAppData appdata;
    testing::TestApp t;
    LauncherApp& app = t.app;
    // Start spawns work of its own, such as the timer; subtracting it lets workers() begin at 0 in
    // each test.
    std::size_t spawned_before = t.log->spawned.size();
    std::size_t workers() const { return t.log->spawned.size() - spawned_before; }
};

// A null, an empty and a numeric url each leave the launcher idle with no worker, though the
// manifest is otherwise usable.
TEST_F(InstallGame, StartNeedsAUrlAndThenHoldsBusy) {
    for (json url : {json(), json(""), json(7)}) {
        app.manifest = read_manifest(json{{"game", "1.4.2"}, {"url", url}, {"size", 1000}});
        start_install(app, t.start);
        EXPECT_FALSE(app.busy) << url;
        EXPECT_FALSE(app.download_progress) << url;
    }
    EXPECT_EQ(workers(), 0u);

    app.manifest =
        read_manifest(json{{"game", "1.4.2"}, {"url", "http://127.0.0.1:9/b.zip"}, {"size", 1000}});
    // A speed left from an earlier download, which the new one must reset to 0.
    app.download_speed = 5;
    start_install(app, t.start);
    EXPECT_TRUE(app.busy);
    // The worker hasn't run, so these values come from start_install itself: 0 bytes received, and
    // the total from the manifest's size.
    EXPECT_EQ(app.download_progress->received, 0u);
    EXPECT_EQ(app.download_progress->total, 1000u);
    EXPECT_EQ(app.download_speed, 0);
    EXPECT_EQ(app.status_text, "Downloading Open Beta 1.4.2...");
    EXPECT_EQ(workers(), 1u);
}

TEST_F(InstallGame, AWorkerAlwaysEndsWithOneInstallFinished) {
    app.manifest = read_manifest(json{{"game", "1.4.2"}, {"url", "http://127.0.0.1:9/b.zip"}});
    start_install(app, t.start);
    // Runs the worker here to its end, so all its messages are queued before the loop below
    // empties the receiver.
    t.log->spawned.back()();  // nothing listens on port 9
    std::vector<WorkerMessage> got;
    while (auto m = app.receiver.try_receive()) got.push_back(std::move(*m));
    // Exactly one message, even on failure: busy ends when the finish is handled, so a worker that
    // sent none would leave the launcher stuck.
    ASSERT_EQ(got.size(), 1u);
    auto* finished = std::get_if<InstallFinished>(&got[0]);
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->game_id, "kestro");
    ASSERT_TRUE(finished->error);
    EXPECT_EQ(finished->error->code, InstallError::Download);
    EXPECT_EQ(finished->error->download.code, DownloadError::NotStarted);
    EXPECT_FALSE(finished->error->download.transport_error.empty());
}

TEST_F(InstallGame, RepairNeedsAManifestAndLeavesTheFilesToTheWorker) {
    testing::write_file(exe_path("kestro", "ZumbraKestro.exe"), "x");
    // No manifest has been set yet, so there is nothing to download: the call returns without busy
    // or a worker.
    repair_game(app, t.start);
    EXPECT_FALSE(app.busy);
    EXPECT_EQ(workers(), 0u);

    app.manifest = read_manifest(json{{"game", "1.4.2"}, {"url", "http://127.0.0.1:9/b.zip"}});
    app.installed_version = "1.4.2";
    repair_game(app, t.start);
    EXPECT_TRUE(app.busy) << "installed at the same version: downloaded again anyway";
    EXPECT_EQ(workers(), 1u);
    EXPECT_TRUE(std::filesystem::exists(exe_path("kestro", "ZumbraKestro.exe")))
        << "nothing slow happens on the calling thread";
}

// Follows one uninstall through its stages: the call sets busy, the worker deletes and answers,
// and handling the answer clears the version. Between the stages the old version is still shown as
// installed.
TEST_F(InstallGame, UninstallDeletesOnAWorkerWhileBusy) {
    namespace fs = std::filesystem;
    testing::write_file(exe_path("kestro", "ZumbraKestro.exe"), "x");
    testing::write_file(install_dir("kestro") / "sub" / "data.bin", "y");
    testing::write_file(data_dir() / "download.zip", "partial");
    // A download of the game kept for resuming goes with it.
    testing::write_file(partial_download_path(), "kept");
    // The record names kestro, which ties the kept download to the game being removed; the plain
    // download.zip has no such tie and stays.
    ASSERT_TRUE(write_partial_record(
        {"kestro", "http://127.0.0.1:9/b.zip", std::string(64, 'a'), 100, "\"v\""}));
    app.manifest = read_manifest(json{{"game", "1.4.2"}, {"url", "http://127.0.0.1:9/b.zip"}});
    app.installed_version = "1.4.2";
    app.status_text = "Up to date. Ready to play";

    uninstall_game(app);
    EXPECT_TRUE(app.busy);
    EXPECT_EQ(workers(), 1u);
    EXPECT_TRUE(fs::exists(install_dir("kestro") / "sub" / "data.bin"))
        << "nothing is deleted on the calling thread";
    GameStatus shown = compute_status(app);
    EXPECT_EQ(shown.label, "CHECKING");
    EXPECT_FALSE(shown.enabled);
    // Busy is already set, so the second call does nothing.
    uninstall_game(app);
    EXPECT_EQ(workers(), 1u) << "one deletion at a time";

    t.log->spawned.back()();
    EXPECT_FALSE(fs::exists(install_dir("kestro")));
    EXPECT_TRUE(fs::exists(data_dir() / "download.zip")) << "nothing else changes";
    EXPECT_FALSE(fs::exists(partial_download_path()));
    EXPECT_FALSE(fs::exists(partial_record_path()));
    std::optional<WorkerMessage> message = app.receiver.try_receive();
    ASSERT_TRUE(message);
    auto* finished = std::get_if<UninstallFinished>(&*message);
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->game_id, "kestro");
    EXPECT_EQ(app.installed_version, "1.4.2") << "the version is forgotten only on the message";

    // This step ends busy and clears the version, which turns the button from CHECKING to INSTALL.
    handle_message(app, std::move(*message), t.start);
    EXPECT_FALSE(app.busy);
    EXPECT_EQ(app.installed_version, "");
    EXPECT_EQ(app.status_text, "Up to date. Ready to play") << "the status line is left alone";
    EXPECT_EQ(compute_status(app).label, "INSTALL");

    // Nothing installed: the worker still answers, without an error.
    uninstall_game(app);
    t.log->spawned.back()();
    message = app.receiver.try_receive();
    ASSERT_TRUE(message);
    EXPECT_TRUE(std::holds_alternative<UninstallFinished>(*message));

    // An answer about a game no longer selected only ends the busy state.
    app.installed_version = "1.4.2";
    // The app is still busy from the second uninstall, whose answer was taken out but never
    // handled. An answer for varnik ends that, while kestro's version stays.
    handle_message(app, UninstallFinished{"varnik"}, t.start);
    EXPECT_FALSE(app.busy);
    EXPECT_EQ(app.installed_version, "1.4.2");
}

}  // namespace
}  // namespace zumbra
