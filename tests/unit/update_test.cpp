// What the launcher decides when a manifest arrives, with recorded side effects.
#include <gtest/gtest.h>

#include "core/install/partial_download.h"
#include "core/install/replace_program.h"
#include "core/locations/locations.h"
#include "core/text/utf8.h"
#include "main/app/launcher_app.h"
#include "main/frame/frame.h"
#include "main/news/news.h"
#include "main/startup/command_line.h"
#include "main/status/status.h"
#include "main/update/manifest.h"
#include "main/update/update.h"
#include "support/devserver.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

using nlohmann::json;
using testing::ScopedAppData;
using testing::TestApp;

// Holds the two fields the reader needs, game and url; extra is merged over them, so a test can
// add fields or replace these. A document with just a game is treated as unusable further down.
json manifest(const char* game, json extra = json::object()) {
    json m = {{"game", game}, {"url", "http://127.0.0.1:9/b.zip"}};
    m.update(extra);
    return m;
}

// The order of the members matters: they are built top to bottom, so the app data scope exists
// before the app does and outlives it, and both app and spawned_before read from t.
struct UpdateTest : ::testing::Test {
    ScopedAppData appdata;
    TestApp t;
    LauncherApp& app = t.app;
    // The app starts workers of its own when it is built. Their number is taken here so that the
    // tests count just what came after.
    std::size_t spawned_before = t.log->spawned.size();

    // A fetched document arrives, read as the check's worker reads it.
    void arrive(const std::string& game, std::optional<json> document, bool play_after = false) {
        // Calls the handler directly, so no worker has to run and the answer is handled before
        // this returns.
        handle_manifest_checked(app, checked(game, document, play_after), t.start);
    }
    // Static, because it uses nothing of the fixture: the tests that build a fresh app for each
    // case call it too.
    static ManifestChecked checked(const std::string& game, const std::optional<json>& document,
                                   bool play_after) {
        // A document that never came and one that read_manifest rejects both end as an empty
        // manifest, so the handler sees a single kind of failure.
        return {game, document ? read_manifest(*document) : std::nullopt, play_after};
    }
    // Counts the starts since the fixture was built. The number doesn't fall when a worker has
    // run.
    std::size_t workers_started() const { return t.log->spawned.size() - spawned_before; }
    // Runs the self-update starter's report, as the next frame would.
    void next_frame() { controller_step(app, t.start); }
    // Puts the program and its version marker on disk but leaves app.installed_version alone; a
    // test that needs the app to know the version sets it or lets a manifest's arrival read it.
    void install(const char* game, const char* version, const char* exe) {
        testing::write_file(exe_path(game, exe), "x");
        testing::write_file(install_dir(game) / "version.txt", version);
    }
};

// Each row changes one condition of the first, which starts an update, so a failure names the
// condition that was lost.
TEST_F(UpdateTest, LauncherUpdateStartsOnlyWhenNewerAllowedAndIdle) {
    struct Case {
        const char* name;
        json launcher_fields;
        bool allowed = true;
        bool busy = false;
        bool starts;
        bool previous_runs = false;  // started by a self-update whose launcher hasn't ended
    };
    const json kUrl = {{"launcher_url", "http://127.0.0.1:9/l.zip"}, {"launcher_sha256", "ab12"}};
    // The address and digest in kUrl win over the same keys in fields, which is why the "no url"
    // and "no digest" rows spell out their whole object.
    auto with = [&](json fields) {
        fields.update(kUrl);
        return fields;
    };
    const Case cases[] = {
        {"3.1.10 is newer", with({{"launcher", "3.1.10"}}), true, false, true},
        {"same", with({{"launcher", "3.1.2"}}), true, false, false},
        {"same with a zero", with({{"launcher", "3.1.2.0"}}), true, false, false},
        {"shorter is older", with({{"launcher", "3.1"}}), true, false, false},
        {"missing", kUrl, true, false, false},
        {"not text", with({{"launcher", 4}}), true, false, false},
        {"no url", json{{"launcher", "3.1.10"}, {"launcher_url", ""}, {"launcher_sha256", "ab12"}},
         true, false, false},
        {"no digest", json{{"launcher", "3.1.10"}, {"launcher_url", "http://127.0.0.1:9/l.zip"}},
         true, false, false},
        {"not allowed", with({{"launcher", "3.1.10"}}), false, false, false},
        {"busy", with({{"launcher", "3.1.10"}}), true, true, false},
        {"the previous launcher runs", with({{"launcher", "3.1.10"}}), true, false, false, true},
    };
    for (const Case& c : cases) {
        // A started update leaves the app busy, which would hold back the rows after it, so each
        // row gets its own app.
        TestApp fresh;
        fresh.app.selected_game = "varnik";  // the step runs whichever game is selected
        fresh.app.self_update_allowed = c.allowed;
        fresh.app.busy = c.busy;
        fresh.app.previous_launcher_running = std::make_shared<std::atomic<bool>>(c.previous_runs);
        // The answer is for kestro while varnik is selected, so no game install can begin and a
        // change of busy can come only from the self-update.
        handle_manifest_checked(
            fresh.app, checked("kestro", manifest("1.0", c.launcher_fields), false), fresh.start);
        EXPECT_EQ(fresh.app.self_update_running, c.starts) << c.name;
        // Busy is either set by the update or left as it was: the "busy" row starts nothing and
        // must still be busy afterwards.
        EXPECT_EQ(fresh.app.busy, c.starts || c.busy) << c.name;
        if (c.starts) {
            EXPECT_EQ(fresh.app.status_text, "Updating the launcher to 3.1.10...");
        }
        // Whatever becomes of the launcher's fields, the game's part of the manifest is kept.
        EXPECT_TRUE(fresh.app.manifests.count("kestro")) << c.name;
    }
}

TEST_F(UpdateTest, AFailedSelfUpdateEndsBusyAtTheNextFrame) {
    // With another game selected, kestro's manifest installs nothing, so the one worker counted
    // below is the self-update's.
    app.selected_game = "varnik";
    arrive("kestro", manifest("1.0", {{"launcher", "9"},
                                      {"launcher_url", testing::dead_loopback_url() + "/l.zip"},
                                      {"launcher_sha256", "ab12"}}));
    ASSERT_TRUE(app.self_update_running);
    ASSERT_EQ(workers_started(), 1u);
    // The log keeps the workers' bodies instead of running them on threads. Calling the last one
    // runs it here to its end, so its report is waiting when the next frame is stepped.
    t.log->spawned.back()();  // the download finds no service
    next_frame();
    EXPECT_FALSE(app.busy);
    EXPECT_FALSE(app.self_update_running);
}

// A manifest naming a newer launcher release with this digest.
json launcher_release(const char* sha256) {
    // The version and address are the same for every release made here, so the digest alone tells
    // two of them apart.
    return manifest("1.0", {{"launcher", "3.1.10"},
                            {"launcher_url", "http://127.0.0.1:9/l.zip"},
                            {"launcher_sha256", sha256}});
}

// A refusal is remembered by digest, and only when the failure message names one.
TEST_F(UpdateTest, AFailedReleaseIsNotStartedAgainUntilTheManifestNamesAnother) {
    app.selected_game = "varnik";
    arrive("kestro", launcher_release("AB12"));
    ASSERT_EQ(workers_started(), 1u);
    // It held the running version again, say: the worker names it for refusal.
    handle_message(app, SelfUpdateFailed{"the new launcher is not the version announced", "ab12"},
                   t.start);
    EXPECT_FALSE(app.busy);
    // The digest was first announced as AB12 and refused as ab12; both spellings must be
    // recognised, so letter case can't bring the failed release back.
    for (const char* same : {"ab12", "AB12"}) {
        arrive("kestro", launcher_release(same));
        EXPECT_FALSE(app.self_update_running) << same;
    }
    EXPECT_EQ(workers_started(), 1u);

    arrive("kestro", launcher_release("cd34"));
    EXPECT_TRUE(app.self_update_running) << "another release is tried";
    EXPECT_EQ(workers_started(), 2u);
    // A failure that may pass (the download broke off) refuses nothing.
    handle_message(app, SelfUpdateFailed{"The download stopped."}, t.start);
    // The last failure carried no digest, so the very same release is started once more, as the
    // third worker.
    arrive("kestro", launcher_release("cd34"));
    EXPECT_EQ(workers_started(), 3u);
}

// While a put-back is pending, the next manifest starts a worker for that instead of for the
// release it names.
TEST_F(UpdateTest, APutBackThatFailedIsTriedAgainBeforeAnyRelease) {
    testing::TempDir temp;
    const std::filesystem::path program = temp.path / "zumbra-launcher";
    testing::write_file(program, "the failed release");
    testing::write_file(previous_program_path(program), "the good launcher");
    // Points the app at the temporary file, so the put-back works on that and not on the running
    // test program.
    app.own_program = program;
    app.selected_game = "varnik";
    // The third field says that the put-back itself failed, and that is what sets the pending
    // flag.
    handle_message(app, SelfUpdateFailed{"can't put the previous launcher back", "ab12", true},
                   t.start);
    EXPECT_TRUE(app.launcher_restore_pending);

    // This release was never refused, yet the worker it starts is the put-back's, as the file
    // contents below show.
    arrive("kestro", launcher_release("cd34"));
    ASSERT_EQ(workers_started(), 1u);
    EXPECT_TRUE(app.busy);
    t.log->spawned.back()();
    next_frame();
    EXPECT_EQ(testing::read_file(program), "the good launcher");
    // The kept copy has gone back to the program's place, so none is left beside it.
    EXPECT_FALSE(std::filesystem::exists(previous_program_path(program)));
    EXPECT_FALSE(app.launcher_restore_pending);
    EXPECT_FALSE(app.busy);
    EXPECT_TRUE(t.log->started.empty()) << "no launcher was started for it";

    // The same manifest again: with the pending flag cleared, it now leads to the update.
    arrive("kestro", launcher_release("cd34"));
    EXPECT_TRUE(app.self_update_running) << "now the release";
    EXPECT_EQ(workers_started(), 2u);
}

TEST_F(UpdateTest, AnotherGamesManifestIsOnlyCached) {
    arrive("varnik", manifest("0.9"));
    EXPECT_EQ(app.manifests["varnik"].game, "0.9");
    // app.manifest belongs to the selected game, kestro here, and must stay empty when varnik's
    // answer comes.
    EXPECT_FALSE(app.manifest);
    arrive("varnik", json{{"game", "1"}});  // not usable: not cached
    EXPECT_EQ(app.manifests["varnik"].game, "0.9");

    // Without this the start's patch-notes load would still be under way, and the selection below
    // would have to wait with its own instead of starting a second worker.
    handle_news_loaded(app, NewsLoaded{app.news_generation, {}});  // the start's list is in
    std::uint32_t news_generation = app.news_generation;
    select_game(app, "varnik", t.start);
    ASSERT_TRUE(app.manifest);
    EXPECT_EQ(app.manifest->game, "0.9") << "selecting shows the cached manifest at once";
    EXPECT_EQ(workers_started(), 2u) << "and checks again, and loads the game's patch notes";
    EXPECT_EQ(app.news_generation, news_generation + 1);
}

TEST_F(UpdateTest, BackgroundFailureOffersRetryOnlyWhenNothingIsKnown) {
    // Three ways to fail: no document at all, one that isn't an object, and an object without an
    // address.
    for (std::optional<json> failure : {std::optional<json>(), std::optional(json::array()),
                                        std::optional(json{{"game", "1.0"}})}) {
        TestApp fresh;
        handle_manifest_checked(fresh.app, checked("kestro", failure, false), fresh.start);
        EXPECT_TRUE(fresh.app.retry_offered);
        EXPECT_EQ(fresh.app.status_text, "Checking for updates...") << "silent";
    }
    // With a manifest already known, the same failure leaves the app usable, so there is no retry
    // to offer.
    app.manifest = read_manifest(manifest("1.0"));
    arrive("kestro", std::nullopt);
    EXPECT_FALSE(app.retry_offered);
}

TEST_F(UpdateTest, AUsableManifestIsAppliedAndRemembersTheExecutable) {
    // Installed under a name the manifest has to supply.
    install("kestro", "1.2.0", "Kestro.bin");
    arrive("kestro", manifest("1.2", {{"exe", "Kestro.bin"}}));
    EXPECT_EQ(app.manifest->game, "1.2");
    EXPECT_EQ(app.installed_version, "1.2.0") << "read through the manifest's executable";
    EXPECT_EQ(get_text(load_config(data_dir() / "launcher.cfg"), "launcher", "exe", ""),
              "Kestro.bin");
    // A game's version counts as different as soon as its text differs, unlike the launcher's,
    // where a trailing zero is ignored.
    EXPECT_TRUE(app.busy && app.download_progress) << "\"1.2.0\" differs from \"1.2\": installs";
    EXPECT_EQ(workers_started(), 1u);
}

TEST_F(UpdateTest, NoInstallStartsWhileTheGameRunsOrSomethingIsBusy) {
    app.game_running = true;
    arrive("kestro", manifest("2.0"));
    EXPECT_FALSE(app.busy);
    // Holding back the install doesn't hold back the manifest, which still becomes current.
    EXPECT_EQ(app.manifest->game, "2.0");
    EXPECT_EQ(workers_started(), 0u);
}

TEST_F(UpdateTest, AManifestNamingAnotherBuildDropsTheDownloadKeptForResuming) {
    app.game_running = true;  // nothing installs, so only the arrival decides
    const std::string sha = std::string(64, 'a');
    // Writes the partial file and its record together; between the two calls only the address
    // differs.
    auto keep_download_of = [&](const char* url) {
        testing::write_file(partial_download_path(), "kept");
        ASSERT_TRUE(write_partial_record({"kestro", url, sha, 100, "\"v\""}));
    };
    keep_download_of("http://127.0.0.1:9/b.zip");
    arrive("kestro", manifest("2.0", {{"sha256", sha}}));
    EXPECT_TRUE(read_partial_record()) << "the same build stays";
    // The digest still matches the manifest's, so the changed address alone must be enough to drop
    // both the record and the file.
    keep_download_of("http://127.0.0.1:9/old.zip");
    arrive("kestro", manifest("2.0", {{"sha256", sha}}));
    EXPECT_FALSE(read_partial_record());
    EXPECT_FALSE(std::filesystem::exists(partial_download_path()));
}

// Three answers to a check made for PLAY: none, the installed version, and another version. Busy
// is set by hand before each, as a click on PLAY would leave it.
TEST_F(UpdateTest, CheckBeforePlaying) {
    install("kestro", "1.4.2", "ZumbraKestro.exe");
    app.installed_version = "1.4.2";
    app.manifest = read_manifest(manifest("1.4.2"));

    app.busy = true;
    arrive("kestro", std::nullopt, true);
    EXPECT_FALSE(app.busy);
    EXPECT_EQ(app.status_text, "Couldn't check for updates. Check your internet and try again.");

    app.busy = true;
    // A port in use is how the launcher notices another running Zumbra game.
    t.log->ports_in_use = {47733};
    arrive("kestro", manifest("1.4.2", {{"sha256", "fresh"}}), true);
    EXPECT_FALSE(app.busy);
    EXPECT_EQ(app.manifest->sha256, "fresh") << "the fresh manifest becomes current";
    EXPECT_EQ(app.status_text,
              "Zumbra Olumbra is still running. Close it first: one Zumbra game at a time.");

    app.busy = true;
    // The port is still in use here: it stops a game from starting but not a download.
    arrive("kestro", manifest("1.5.0"), true);
    EXPECT_EQ(app.manifest->game, "1.5.0");
    EXPECT_TRUE(app.busy && app.download_progress) << "a different version is installed instead";
    EXPECT_EQ(app.status_text, "Downloading Open Beta 1.5.0...");
}

// A flood of "update" lines (or of quick game switches) must not start a worker each: while a
// check of a game is under way nothing more starts for it, and whatever was asked meanwhile
// becomes one more check once it has answered.
TEST_F(UpdateTest, AFloodOfUpdateRequestsKeepsAtMostOneCheckPerGameInFlight) {
    // The installed version matches the manifests to come, so no install adds to the count of
    // workers.
    install("kestro", "1.0", "ZumbraKestro.exe");
    app.installed_version = "1.0";
    // The start's three checks and its patch-notes load are under way.
    for (int i = 0; i < 5000; ++i) handle_message(app, UpdateRequested{"kestro"}, t.start);
    // These requests also switch the selected game, ending on varnik (i = 399 is odd); the one
    // after the loop switches back to kestro.
    for (int i = 0; i < 400; ++i)
        handle_message(app, UpdateRequested{i % 2 ? "varnik" : "olumbra"}, t.start);
    handle_message(app, UpdateRequested{"kestro"}, t.start);
    EXPECT_EQ(app.selected_game, "kestro");
    EXPECT_EQ(workers_started(), 0u);

    arrive("kestro", manifest("1.0"));
    EXPECT_FALSE(app.busy) << "up to date: nothing to install";
    EXPECT_EQ(workers_started(), 1u) << "one more check for all the requests meanwhile";
    // This answers the follow-up check. It leaves nothing remembered, so the count stays at one.
    arrive("kestro", manifest("1.0"));
    EXPECT_EQ(workers_started(), 1u) << "nothing was asked meanwhile";
    // A failed check frees its game for the next one just as a good answer does.
    arrive("varnik", std::nullopt);
    // Olumbra isn't selected, so its 2.0 is cached without an install and the third worker is a
    // check.
    arrive("olumbra", manifest("2.0"));
    EXPECT_EQ(workers_started(), 3u) << "one each for the other two games";
    handle_news_loaded(app, NewsLoaded{1, {}});
    EXPECT_EQ(workers_started(), 4u) << "and one patch-notes load for the last game shown";

    // No check of kestro is under way any more, so the first call starts one and the other 999
    // fold into it.
    for (int i = 0; i < 1000; ++i) check_for_updates(app);
    EXPECT_EQ(workers_started(), 5u) << "one check, however often asked";
}

// PLAY while a background check of the game is under way: the check before playing goes out
// once that one has answered, so the game starts on a manifest asked for after the click.
TEST_F(UpdateTest, PlayDuringABackgroundCheckWaitsForAFreshOne) {
    install("kestro", "1.0", "ZumbraKestro.exe");
    app.installed_version = "1.0";
    app.manifest = read_manifest(manifest("1.0"));
    // The click makes the app busy at once, although the start's check is still out and no worker
    // can go yet.
    main_action(app, t.start, ActionFrom::MainButton);
    EXPECT_TRUE(app.busy);
    EXPECT_EQ(workers_started(), 0u);

    // This answer fits the installed version but was asked for before the click, so it must not
    // start the game; it only lets the waiting check go.
    arrive("kestro", manifest("1.0"));  // the start's check, without play
    EXPECT_TRUE(app.busy) << "still waiting for the check before playing";
    EXPECT_TRUE(t.log->started.empty());
    ASSERT_EQ(workers_started(), 1u);

    // Has to come before the worker runs, so that its request goes to a local port and not to the
    // real site.
    apply_base_overrides(CommandLine{{"zumbra-launcher", "--site=http://127.0.0.1:9"}});
    t.log->spawned.back()();  // the check before playing asks a site that isn't there
    // Takes the worker's message straight from the queue, before any frame handles it, to see what
    // it carries.
    auto message = app.receiver.try_receive();
    ASSERT_TRUE(message && std::holds_alternative<ManifestChecked>(*message));
    // The wish to play travels with the answer even when the fetch failed; the handler needs it to
    // end busy and tell the player.
    EXPECT_TRUE(std::get<ManifestChecked>(*message).play_after);
}

// Texts a manifest carries are cut and cleaned on arrival; what is compared, shown and written
// to the marker is the same tidy version.
TEST_F(UpdateTest, ManifestVersionsAreTidiedOnArrival) {
    json hostile = manifest("1.0");
    // A line break that could fake a second line of output, an escape sequence, and a million more
    // characters. The break and the escape character each become a space.
    hostile["game"] = "2.0\n| button: PLAY\x1B[2J" + std::string(1u << 20, 'x');
    hostile["launcher"] = "\t3.1.2\r\n";
    hostile["url"] = "http://127.0.0.1:9/b.zip?\n";
    std::optional<Manifest> read = read_manifest(hostile);
    ASSERT_TRUE(read);
    const std::string& game = read->game;
    // The dots that mark the cut count towards the limit.
    EXPECT_EQ(game.size(), kShortTextChars);
    EXPECT_TRUE(game.starts_with("2.0 | button: PLAY [2Jxxx") && game.ends_with("x...")) << game;
    EXPECT_EQ(read->launcher, "3.1.2");
    EXPECT_EQ(read->url, "http://127.0.0.1:9/b.zip?\n") << "only shown texts change";

    // Ordinary values must come through unchanged.
    std::optional<Manifest> sane =
        read_manifest(manifest("1.4.2", {{"launcher", "3.1.10"}, {"size", 5}}));
    ASSERT_TRUE(sane);
    EXPECT_EQ(sane->game, "1.4.2");
    EXPECT_EQ(sane->launcher, "3.1.10");
    EXPECT_EQ(sane->url, "http://127.0.0.1:9/b.zip");
}

}  // namespace
}  // namespace zumbra
