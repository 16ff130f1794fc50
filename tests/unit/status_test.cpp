// The main button and status line, PLAY and RETRY, and the two install messages.
#include <gtest/gtest.h>

#include "core/locations/locations.h"
#include "main/app/launcher_app.h"
#include "main/status/status.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ScopedAppData;
using testing::TestApp;

TEST(Status, RulesApplyInOrder) {
    // 36700160 bytes are 35 * 1048576, which the status line shows as "35 MB".
    const json kManifest = {{"game", "1.4.2"}, {"url", "u"}, {"size", 36700160}};
    // The defaults describe an idle launcher with nothing installed. kind stands last so that rows
    // can leave it out and count as a Note, the kind whose text gives way to the computed line
    // once the launcher is idle.
    struct Case {
        const char* name;
        bool busy = false;
        bool progress = false;
        bool running = false;
        json manifest;
        bool retry = false;
        std::string installed;
        std::string status_text = "Checking for updates...";
        GameStatus expected;
        StatusKind kind = StatusKind::Note;  // what status_text reports
    };
    // The retry row carries the status text "anything", so this sentence can only come from the
    // rule itself and not from text that was already there.
    const std::string kRetry =
        "Can't reach www.zumbra.example. Check your internet, then click RETRY.";
    // One row a case, as the rules read.
    // clang-format off
    const Case cases[] = {
        {"busy checking", true, false, true, kManifest, false, "", "Checking for updates...",
         {"CHECKING", false, "Checking for updates..."}},
        {"busy downloading", true, true, false, kManifest, false, "", "Downloading x",
         {"...", false, "Downloading x"}},
        {"running wins over the manifest", false, false, true, kManifest, true, "1.4.2", "",
         {"IN GAME", false, "Zumbra Kestro is running. Updates install after you close it."}},
        {"no manifest, retry", false, false, false, nullptr, true, "", "anything",
         {"RETRY", true, kRetry}},
        {"no manifest yet", false, false, false, nullptr, false, "", "Starting Zumbra Kestro...",
         {"CHECKING", false, "Checking for updates..."}},
        {"not installed", false, false, false, kManifest, false, "", "Up to date. Ready to play",
         {"INSTALL", true, "Open Beta 1.4.2 (35 MB)"}},
        {"older installed", false, false, false, kManifest, false, "1.4", "",
         {"UPDATE", true, "Open Beta 1.4.2 (35 MB)"}},
        {"game not text counts as empty", false, false, false, json{{"game", 3}, {"url", "u"}},
         false, "1.0", "", {"UPDATE", true, "Open Beta  (size unknown)"}},
        {"a check failure stays", false, false, false, kManifest, false, "1.4",
         "Couldn't check for updates. Check your internet and try again.",
         {"UPDATE", true, "Couldn't check for updates. Check your internet and try again."},
         StatusKind::Failed},
        {"an install failure stays", false, false, false, kManifest, false, "",
         "The download failed (HTTP 404). Check your internet and try again.",
         {"INSTALL", true, "The download failed (HTTP 404). Check your internet and try again."},
         StatusKind::Failed},
        {"a failed start stays", false, false, false, kManifest, false, "1.4",
         "The game couldn't start. Try Settings \xE2\x86\x92 Repair.",
         {"UPDATE", true, "The game couldn't start. Try Settings \xE2\x86\x92 Repair."},
         StatusKind::StartFailed},
        {"a kept install stays", false, false, false, kManifest, false, "1.4",
         "The download is missing the game's program, so the installed game was kept.",
         {"UPDATE", true,
          "The download is missing the game's program, so the installed game was kept."},
         StatusKind::KeptOldGame},
        {"a finished install gives way to the update", false, false, false, kManifest, false,
         "1.4", "Open Beta 1.4 is installed. Have fun!", {"UPDATE", true, "Open Beta 1.4.2 (35 MB)"},
         StatusKind::Installed},
        {"play", false, false, false, kManifest, false, "1.4.2", "Checking for updates...",
         {"PLAY", true, "Up to date. Ready to play"}},
        {"play keeps installed", false, false, false, kManifest, false, "1.4.2",
         "Open Beta 1.4.2 is installed. Have fun!",
         {"PLAY", true, "Open Beta 1.4.2 is installed. Have fun!"}, StatusKind::Installed},
        {"play keeps starting", false, false, false, kManifest, false, "1.4.2",
         "Starting Zumbra Kestro...", {"PLAY", true, "Starting Zumbra Kestro..."},
         StatusKind::Starting},
        {"play keeps a failed start", false, false, false, kManifest, false, "1.4.2",
         "The game couldn't start. Try Settings \xE2\x86\x92 Repair.",
         {"PLAY", true, "The game couldn't start. Try Settings \xE2\x86\x92 Repair."},
         StatusKind::StartFailed},
        {"play keeps a kept install", false, false, false, kManifest, false, "1.4.2",
         "The download is missing the game's program, so the installed game was kept.",
         {"PLAY", true,
          "The download is missing the game's program, so the installed game was kept."},
         StatusKind::KeptOldGame},
        {"play drops a check failure", false, false, false, kManifest, false, "1.4.2",
         "Couldn't check for updates. Check your internet and try again.",
         {"PLAY", true, "Up to date. Ready to play"}, StatusKind::Failed},
        {"play drops a note", false, false, false, kManifest, false, "1.4.2",
         "Updating the launcher to 3.1.3...", {"PLAY", true, "Up to date. Ready to play"}},
    };
    // clang-format on
    ScopedAppData appdata;
    // One app serves all the rows. That works because the loop assigns every input field a Case
    // holds before computing, so nothing carries over from the row before; a new input needs its
    // own assignment there.
    TestApp t;
    for (const Case& c : cases) {
        LauncherApp& app = t.app;
        app.busy = c.busy;
        // Only the presence of progress matters here, not its numbers: while busy, it turns the
        // label from "CHECKING" into "...".
        app.download_progress = c.progress ? std::optional(Progress{1, 2}) : std::nullopt;
        app.game_running = c.running;
        app.manifest = read_manifest(c.manifest);  // null reads as none
        app.retry_offered = c.retry;
        app.installed_version = c.installed;
        app.status_text = c.status_text;
        // The kind, not the wording, decides whether a text survives. With an update waiting,
        // Failed, StartFailed and KeptOldGame stay while Installed yields to the size line. Under
        // PLAY, Installed, Starting, StartFailed and KeptOldGame stay, while Failed and Note
        // become "Up to date. Ready to play".
        app.status_kind = c.kind;
        GameStatus got = compute_status(app);
        EXPECT_EQ(got.label, c.expected.label) << c.name;
        EXPECT_EQ(got.enabled, c.expected.enabled) << c.name;
        EXPECT_EQ(got.status, c.expected.status) << c.name;
    }
}

// Member order matters: appdata is built before the app and destroyed after it, app refers into t,
// and spawned_before is read only once t exists, so work spawned while the app was constructed is
// left out of the count.
struct StatusTest : ::testing::Test {
    ScopedAppData appdata;
    TestApp t;
    LauncherApp& app = t.app;
    std::size_t spawned_before = t.log->spawned.size();
    // Counts everything spawned since the fixture was built, a download as well as a check, and it
    // never goes back down. Tests therefore compare running totals or take their own starting
    // value.
    std::size_t checks_started() const { return t.log->spawned.size() - spawned_before; }
    // The start's checks have answered, so a check asked for now goes out at once.
    StatusTest() { app.checks_in_flight.clear(); }
};

// Walks one app through three states in turn: a manifest is present, a retry is offered, and
// neither. The expected counts are running totals, so the steps depend on their order.
TEST_F(StatusTest, MainActionChecksBeforePlayingAndRetries) {
    app.manifest = read_manifest(json{{"game", "1"}, {"url", "u"}});
    app.status_text = "Up to date. Ready to play";
    main_action(app, t.start, ActionFrom::TrayPlay);
    EXPECT_TRUE(app.busy);
    EXPECT_EQ(app.status_text, "Checking for updates...");
    EXPECT_EQ(checks_started(), 1u);
    main_action(app, t.start, ActionFrom::TrayPlay);
    EXPECT_EQ(checks_started(), 1u) << "nothing while busy";

    // Puts the app by hand into the state after an answer. Left busy, it would ignore the next
    // action, as the call just above shows.
    app.busy = false;
    app.checks_in_flight.clear();  // the check before playing has answered
    app.manifest.reset();
    app.retry_offered = true;
    // The offer is used up by the click: it starts one check and clears retry_offered, but leaves
    // busy unset. The next call therefore does nothing because no offer is left, not because the
    // app is busy.
    main_action(app, t.start, ActionFrom::TrayPlay);
    EXPECT_FALSE(app.retry_offered);
    EXPECT_FALSE(app.busy);
    EXPECT_EQ(checks_started(), 2u);
    main_action(app, t.start, ActionFrom::TrayPlay);
    EXPECT_EQ(checks_started(), 2u) << "no manifest, no retry: nothing";
}

// From the main button, an installed version that differs from the manifest's 1.4.2, the empty one
// included, starts the download at once. An equal version, or a click from the tray whatever is
// installed, goes through a check first.
TEST_F(StatusTest, MainButtonInstallsADifferentBuildWhileTheTrayChecksFirst) {
    struct Case {
        const char* installed;
        ActionFrom from;
        bool install;  // the download starts at once rather than a check before playing
    };
    const Case cases[] = {
        {"", ActionFrom::MainButton, true},       {"1.4.1", ActionFrom::MainButton, true},
        {"1.4.2", ActionFrom::MainButton, false}, {"", ActionFrom::TrayPlay, false},
        {"1.4.1", ActionFrom::TrayPlay, false},   {"1.4.2", ActionFrom::TrayPlay, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.installed) +
                     (c.from == ActionFrom::TrayPlay ? " tray" : " button"));
        app.manifest = read_manifest(json{{"game", "1.4.2"}, {"url", "http://127.0.0.1:9/b.zip"}});
        app.installed_version = c.installed;
        // Clears what the previous row's action left behind. A busy app would refuse the click,
        // and old progress or an old check in flight would blur which of the two paths this row
        // took.
        app.busy = false;
        app.download_progress.reset();
        app.checks_in_flight.clear();
        // The count runs on across the rows, so each row is measured from its own starting value.
        std::size_t before = checks_started();
        main_action(app, t.start, c.from);
        EXPECT_TRUE(app.busy);
        // Both paths spawn exactly one task, so the count can't tell them apart. The two checks
        // below do: a download sets progress and leaves no check in flight, and a check before
        // playing does the reverse.
        EXPECT_EQ(checks_started(), before + 1);
        EXPECT_EQ(app.download_progress.has_value(), c.install);
        EXPECT_EQ(app.checks_in_flight.count("kestro"), c.install ? 0u : 1u);
    }
}

TEST_F(StatusTest, MainActionRefusesWhileAGameRuns) {
    app.manifest = read_manifest(json{{"game", "1"}, {"url", "u"}});
    app.game_running = false;  // the poll has not seen it yet; the probe is asked now
    // With game_running false, the refusal can only come from asking for the ports at the moment
    // of the click.
    t.log->ports_in_use = {47731};
    main_action(app, t.start, ActionFrom::TrayPlay);
    EXPECT_FALSE(app.busy);
    EXPECT_EQ(checks_started(), 0u);

    // The selected game is now a different one from the game whose port is in use. The message
    // names the running game, which shows that the probe looks beyond the selected game.
    app.selected_game = "varnik";
    t.log->ports_in_use = {47733};
    main_action(app, t.start, ActionFrom::TrayPlay);
    EXPECT_EQ(app.status_text,
              "Zumbra Olumbra is still running. Close it first: one Zumbra game at a time.");
    EXPECT_EQ(checks_started(), 0u);
}

// Each call builds on the sample the one before it left, so the order and the times of the calls
// are part of the test.
TEST_F(StatusTest, DownloadProgressSmoothsTheRateAndEstimatesTimeLeft) {
    app.manifest = read_manifest(json{{"game", "1.4.2"}, {"url", "u"}, {"size", 36700160}});
    app.busy = true;
    app.speed_sample_at = t.start;
    // Nothing received yet is written as "size unknown", the same words a missing total gets, and
    // no time left is shown while the rate is zero.
    handle_download_progress(app, {0, 0}, t.start);
    EXPECT_EQ(app.status_text,
              "Downloading Open Beta 1.4.2: size unknown / 35 MB \xC2\xB7 0.0 MB/s");
    EXPECT_EQ(app.download_progress->total, 36700160u) << "total 0 falls back to the manifest";

    // This early call must not move the sample point either. The next rate is taken from the
    // start, 2097152 bytes over 1 s; measured from here it would be 1048576 bytes over 0.9 s.
    handle_download_progress(app, {1048576, 0}, t.start + 100ms);
    EXPECT_EQ(app.download_speed, 0) << "samples less than 0.2 s apart leave the rate alone";
    handle_download_progress(app, {2097152, 0}, t.start + 1s);  // 2 MiB in 1 s
    // The first measured rate is taken whole. Averaged with the initial zero it would show half
    // the true speed.
    EXPECT_DOUBLE_EQ(app.download_speed, 2097152);
    // 34603008 bytes remain at 2097152 a second, which is 16.5 s and is shown as 0:16.
    EXPECT_EQ(app.status_text,
              "Downloading Open Beta 1.4.2: 2 MB / 35 MB \xC2\xB7 2.0 MB/s \xC2\xB7 0:16 left");
    handle_download_progress(app, {3145728, 0}, t.start + 2s);  // 1 MiB in 1 s
    // Later rates count half the old value and half the new one: 2 MiB/s followed by 1 MiB/s gives
    // 1.5 MiB/s.
    EXPECT_DOUBLE_EQ(app.download_speed, 0.5 * 2097152 + 0.5 * 1048576);

    app.manifest->size = 0;                                     // as when the manifest tells none
    // The new sample is also 1.5 MiB/s, so the average stays where it was. The 4.5 MiB received
    // are shown as 4 MB.
    handle_download_progress(app, {4718592, 0}, t.start + 3s);  // 1.5 MiB in 1 s
    EXPECT_EQ(app.status_text, "Downloading Open Beta 1.4.2: 4 MB / size unknown \xC2\xB7 1.5 MB/s")
        << "no time left without a total";
}

// A resumed download reports the kept bytes in a first call whose third field is true. That call
// moves the sample point to those bytes instead of counting them as speed.
TEST_F(StatusTest, AResumedDownloadStartsTheBarAtTheKeptBytesWithoutASpeedJump) {
    app.manifest = read_manifest(json{{"game", "1.4.2"}, {"url", "u"}, {"size", 36700160}});
    app.busy = true;
    app.speed_sample_at = t.start;
    app.speed_sample_bytes = 0;
    // Without the flag, these 20 MiB would count as received within one second and show as 20
    // MB/s.
    handle_download_progress(app, {20971520, 36700160, true}, t.start + 1s);  // 20 MiB kept
    EXPECT_EQ(app.download_progress->received, 20971520u);
    EXPECT_EQ(app.download_speed, 0) << "kept bytes took no time now";
    // Measured from the kept bytes: 22020096 - 20971520 is 1048576 bytes in one second. The
    // 14680064 bytes still to come then take 14 s.
    handle_download_progress(app, {22020096, 36700160}, t.start + 2s);  // 1 MiB in 1 s
    EXPECT_DOUBLE_EQ(app.download_speed, 1048576);
    EXPECT_EQ(app.status_text,
              "Downloading Open Beta 1.4.2: 21 MB / 35 MB \xC2\xB7 1.0 MB/s \xC2\xB7 0:14 left");
}

TEST_F(StatusTest, InstallFinishedEndsBusyAndReadsTheVersionBack) {
    app.busy = true;
    app.download_progress = Progress{5, 10};
    // The finished game is not the selected one. Busy and progress are shared by all games and
    // must end anyway, or the button would stay blocked, while the status line belongs to the
    // selected game and keeps its text.
    handle_install_finished(app, {"varnik", std::nullopt}, t.start);
    EXPECT_FALSE(app.busy);
    EXPECT_FALSE(app.download_progress);
    EXPECT_EQ(app.status_text, "Checking for updates...") << "another game: nothing else";

    testing::write_file(exe_path("kestro", "ZumbraKestro.exe"), "x");
    // The finish message carries no version, so the number shown afterwards has to be read back
    // from this file.
    testing::write_file(install_dir("kestro") / "version.txt", "1.4.2");
    handle_install_finished(app, {"kestro", std::nullopt}, t.start);
    EXPECT_EQ(app.installed_version, "1.4.2");
    EXPECT_EQ(app.status_text, "Open Beta 1.4.2 is installed. Have fun!");

    EXPECT_EQ(app.status_kind, StatusKind::Installed);

    handle_install_finished(app, {"kestro", InstallFailure{InstallError::SwapFailed}}, t.start);
    EXPECT_EQ(app.status_text, "Couldn't finish installing. Is the game still open?");
    EXPECT_EQ(app.status_kind, StatusKind::Failed);
    // A missing program gets a kind of its own because compute_status keeps a KeptOldGame text
    // under PLAY, where it drops a Failed one.
    handle_install_finished(app, {"kestro", InstallFailure{InstallError::ProgramMissing}}, t.start);
    EXPECT_EQ(app.status_kind, StatusKind::KeptOldGame);
}

}  // namespace
}  // namespace zumbra
