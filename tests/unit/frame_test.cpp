// The per-frame controller with a pinned monotonic clock: message order, periodic checks,
// close handling, repaint pacing and screenshot mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/locations/locations.h"
#include "core/text/path_text.h"
#include "main/app/launcher_app.h"
#include "main/frame/frame.h"
#include "main/install/install_game.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

using namespace std::chrono_literals;
using testing::ScopedAppData;
using testing::TestApp;

// Drives the launcher's frame functions by hand and checks what each call leaves behind: app
// state, logged effects, window commands and repaint requests. Times are offsets from the test
// app's start, so periodic work falls due at an exact millisecond without waiting. Worker messages
// enter through the app's sender and controller_step takes them out again. Spawned work is
// recorded in the log and runs when a test calls it or puts the real spawn in place. The app data
// folder is declared before the app, so it exists when the app is built and outlives it.
struct FrameTest : ::testing::Test {
    ScopedAppData appdata;
    TestApp t;
    LauncherApp& app = t.app;
    TimePoint at(std::chrono::milliseconds since_start) { return t.start + since_start; }
    // A failed ASSERT in a helper returns from the helper alone, so the calling test goes on to
    // its own checks.
    void post(WorkerMessage m) { ASSERT_TRUE(app.sender.send(std::move(m))); }
    // Counts since the app was built, so the probe made during start is included and the tests
    // begin at 1, not 0.
    std::size_t kestro_probes() const {
        return std::count(t.log->probes.begin(), t.log->probes.end(), 47731);
    }
};

// Busy ends halfway through the queue, which makes the order visible: the same kind of request is
// refused before SelfUpdateFailed and obeyed after it, all within one controller_step.
TEST_F(FrameTest, HandlesEveryQueuedMessageInOrderBeforeThePeriodicChecks) {
    app.busy = true;  // an update of the launcher itself is running
    app.window_hidden = true;
    post(UpdateRequested{"varnik"});  // busy: no switch, only the waiting text
    post(SelfUpdateFailed{"no launcher in the zip"});
    post(UpdateRequested{"olumbra"});
    post(Tick{});
    controller_step(app, at(0ms));

    EXPECT_EQ(app.selected_game, "olumbra") << "the second request came after busy ended";
    EXPECT_FALSE(app.busy);
    EXPECT_FALSE(app.self_update_running);
    EXPECT_FALSE(app.window_hidden);
    // Read back from the file on disk, so the switch has been saved and not just made in memory.
    EXPECT_EQ(get_text(load_config(app.config.path), "launcher", "game", ""), "olumbra");
    // The poll ran in the same frame, after the messages made the launcher idle, and it was
    // pushed back by the update request's half-second.
    EXPECT_EQ(std::count(t.log->probes.begin(), t.log->probes.end(), 47733), 1);
    EXPECT_EQ(app.next_poll_at, at(500ms));
    // The Tick was taken in the same step too; nothing is left over for a later frame.
    EXPECT_FALSE(app.receiver.try_receive());
}

// Kestro is already selected, so the request needs no switch and the check starts in the same
// step. The poll moves to half a second after the request.
TEST_F(FrameTest, UpdateRequestedForTheSelectedGameChecksAtOnce) {
    post(UpdateRequested{"kestro"});
    controller_step(app, at(0ms));
    EXPECT_EQ(app.status_text, "Checking for updates...");
    EXPECT_EQ(app.next_poll_at, at(500ms));

    // With busy set, a request for another game changes nothing but the status text; the selection
    // stays where it was.
    app.busy = true;
    post(UpdateRequested{"varnik"});
    controller_step(app, at(1s));
    EXPECT_EQ(app.selected_game, "kestro") << "no switch while busy";
    EXPECT_EQ(app.status_text, "A new version is out: it installs when the game has closed...");
}

// Checks fall due every 600 s. A due time that passes while busy is used up: the step at 600 s
// moves the next one to 1200 s without checking.
TEST_F(FrameTest, BackgroundCheckIsSkippedNotPostponedWhileBusy) {
    EXPECT_EQ(app.next_check_at, at(600s));
    app.busy = true;
    controller_step(app, at(600s));
    EXPECT_EQ(app.next_check_at, at(1200s)) << "the due check is dropped, the next is 600 s on";
    app.busy = false;
    // Idle again one second later. A postponed check would run here and move the next one to 1201
    // s; it stays at 1200 s.
    controller_step(app, at(601s));
    EXPECT_EQ(app.next_check_at, at(1200s));
}

// Unlike the background check, a poll that falls due while busy is kept: it stays overdue and runs
// in the first idle step.
TEST_F(FrameTest, RunningPollFollowsTheGameAndPausesWhileBusy) {
    EXPECT_EQ(kestro_probes(), 1u) << "asked once at start, before any manifest can arrive";
    controller_step(app, at(0ms));
    EXPECT_EQ(kestro_probes(), 2u);
    EXPECT_FALSE(app.game_running);

    // The port is taken from now on, but the poll at 0 ms set the next one for 1500 ms, so the
    // step at 1000 ms can't notice it.
    t.log->ports_in_use.insert(47731);
    controller_step(app, at(1000ms));
    EXPECT_EQ(kestro_probes(), 2u) << "next poll only 1.5 s later";
    controller_step(app, at(1500ms));
    EXPECT_TRUE(app.game_running);

    app.busy = true;
    t.log->ports_in_use.clear();
    controller_step(app, at(10s));
    EXPECT_TRUE(app.game_running) << "no poll while busy";
    app.busy = false;
    // The last poll ran at 1500 ms, so the next has been due since 3000 ms. Had the busy step at
    // 10 s pushed it on by 1.5 s, this step would come too early.
    controller_step(app, at(10100ms));
    EXPECT_FALSE(app.game_running) << "noticed at the first poll after busy ends";
}

TEST_F(FrameTest, AnUninstallOnARealThreadEndsInTheFrameLoop) {
    for (int i = 0; i < 200; ++i)
        testing::write_file(
            install_dir("kestro") / "data" / std::to_string(i % 10) / (std::to_string(i) + ".bin"),
            std::string(4096, 'x'));
    app.installed_version = "1.4.2";
    // Must come before uninstall_game: the test app's own spawn just records the work, and busy
    // would then never end in the loop below.
    app.effects.spawn = system_effects().spawn;
    uninstall_game(app);
    EXPECT_TRUE(app.busy);
    const auto deadline = Clock::now() + 60s;
    // Frame time advances 100 ms a round while about 10 ms really pass. The wall-clock deadline
    // keeps a lost message from hanging the test; it then fails on the busy check after the loop.
    for (auto frame = 0ms; app.busy && Clock::now() < deadline; frame += 100ms) {
        controller_step(app, at(frame));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(app.busy);
    EXPECT_EQ(app.installed_version, "");
    EXPECT_FALSE(std::filesystem::exists(install_dir("kestro")));
}

// The quit time has to shorten the idle wait as well: a frame ending at 1200 ms would otherwise
// ask for the next one at 2200 ms, 700 ms too late.
TEST_F(FrameTest, QuitDeadlineEndsTheProcess) {
    app.quit_at = at(1500ms);
    // Clears requests left from start, so the deadline seen below can come from frame_end alone.
    take_repaint_deadline(t.ui);
    *t.clock = at(1200ms);
    frame_end(app, at(1200ms));
    EXPECT_EQ(peek_repaint_deadline(t.ui), at(1500ms)) << "due before the next idle frame";
    controller_step(app, at(1499ms));
    EXPECT_TRUE(t.log->exits.empty());
    // The limit is inclusive: nothing happens at 1499 ms, and at 1500 ms the exit is recorded with
    // status 0.
    controller_step(app, at(1500ms));
    EXPECT_EQ(t.log->exits, std::vector<int>{0});
}

TEST_F(FrameTest, CloseHidesToTheTrayOnlyWhenAskedAndIdle) {
    struct Case {
        const char* tray_on_close;
        bool busy;
        bool hides;
    };
    // The setting must read exactly "true"; "yes" counts as off. Busy also prevents hiding, even
    // with the setting on.
    const Case cases[] = {{"true", false, true},
                          {"true", true, false},
                          {"false", false, false},
                          {"yes", false, false}};
    for (const Case& c : cases) {
        TestApp fresh;
        set_raw(fresh.app.config, "win", "tray_on_close", c.tray_on_close);
        fresh.app.busy = c.busy;
        // Empties the commands queued during start, so that Hide is the one command found below.
        take_window_commands(fresh.ui);
        // The last argument is the close request. The result says whether to draw: false once
        // hidden, true when the launcher is exiting instead.
        bool draw = frame_begin(fresh.app, fresh.start, true);
        EXPECT_EQ(fresh.app.window_hidden, c.hides) << c.tray_on_close << c.busy;
        EXPECT_EQ(draw, !c.hides);
        EXPECT_EQ(fresh.log->exits.size(), c.hides ? 0u : 1u);
        if (c.hides) {
            EXPECT_EQ(take_window_commands(fresh.ui), std::vector{WindowCommand::Hide});
        }
    }
}

// Each item brings the window back first, whatever else it does. Play adds a check and busy,
// unless the game runs; the check item adds a check without busy.
TEST_F(FrameTest, TrayMenuShowsTheWindowThenPlaysOrChecks) {
    struct Case {
        const char* name;
        std::uint8_t item;
        bool game_runs;
        bool busy;  // main_action went ahead
        const char* status;
        bool check_started;
    };
    const char* const kIdle = "Up to date. Ready to play";
    const Case cases[] = {
        {"Open", 0, false, false, kIdle, false},
        {"Play", 1, false, true, "Checking for updates...", true},
        {"Play while the game runs", 1, true, false, kIdle, false},
        {"Check for updates", 2, false, false, "Checking for updates...", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The callback fills the log before the app is built, so the probe made at start already
        // finds the game's port in use. The --tray option makes the launcher start hidden.
        TestApp fresh({"zumbra-launcher", "--tray"}, [&](testing::EffectLog& log) {
            if (c.game_runs) log.ports_in_use.insert(47731);
        });
        LauncherApp& a = fresh.app;
        // Manifest and installed version agree, so Play has nothing to install and goes on to a
        // check.
        a.manifest = Manifest{.game = "1.0"};
        a.installed_version = "1.0";
        a.status_text = kIdle;
        a.checks_in_flight.clear();  // the start's checks have answered
        std::size_t spawned = fresh.log->spawned.size();
        take_window_commands(fresh.ui);

        ASSERT_TRUE(a.sender.send(TrayMenu{c.item}));
        controller_step(a, fresh.start);

        EXPECT_FALSE(a.window_hidden);
        EXPECT_EQ(take_window_commands(fresh.ui),
                  (std::vector{WindowCommand::Show, WindowCommand::Restore, WindowCommand::Focus}));
        EXPECT_EQ(a.busy, c.busy);
        EXPECT_EQ(a.status_text, c.status);
        // A started check shows twice: as one more spawned worker and as the game's entry among
        // the checks in flight.
        EXPECT_EQ(fresh.log->spawned.size(), spawned + (c.check_started ? 1 : 0));
        EXPECT_EQ(a.checks_in_flight.count("kestro"), c.check_started ? 1u : 0u);
    }
}

TEST_F(FrameTest, ALauncherStartedByASelfUpdateReportsOnceItsWindowWasDrawn) {
    testing::TempDir temp;
    // The previous program is looked for beside this path with ".old" added, so both must lie in
    // the temporary folder.
    app.own_program = temp.path / "zumbra-launcher";
    const std::filesystem::path previous = temp.path / "zumbra-launcher.old";
    testing::write_file(previous, "the previous launcher");
    // The app gets the writing end. The test keeps the reading end and plays the previous
    // launcher, which waits for the ready line.
    auto channel = platform::create_pipe();
    ASSERT_TRUE(channel);
    app.ready_channel = std::move(channel->second);
    app.previous_launcher_running = std::make_shared<std::atomic<bool>>(true);
    const std::size_t spawned_before = t.log->spawned.size();

    frame_begin(app, at(0ms), false);
    EXPECT_EQ(platform::read_within(channel->first, 64, 0ms), std::nullopt) << "not yet drawn";
    frame_end(app, at(0ms));
    EXPECT_EQ(platform::read_within(channel->first, 64, 0ms), "ready 3.1.2\n");
    frame_end(app, at(100ms));
    EXPECT_EQ(platform::read_within(channel->first, 64, 0ms), std::nullopt) << "once";
    // Reporting also spawned one worker, which removes the old program. It hasn't run yet, because
    // the log just keeps it.
    ASSERT_EQ(t.log->spawned.size(), spawned_before + 1);

    // The previous launcher may still need its program until it has ended.
    std::thread waiting(t.log->spawned.back());
    // Long enough for a worker that didn't wait to have deleted the file. Until the join below,
    // checks must not be fatal: returning with a joinable thread would end the whole test program.
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(std::filesystem::exists(previous));
    // Closing the reading end is how the worker learns that the previous launcher has gone.
    channel->first = platform::File();  // it ends
    waiting.join();
    EXPECT_FALSE(std::filesystem::exists(previous));
    EXPECT_FALSE(app.previous_launcher_running->load()) << "self-updates may start again";
}

// Three paces: one second when idle, 100 ms when busy, and no request at all when hidden. Each
// take clears the deadline, so every check sees the latest frame's request alone.
TEST_F(FrameTest, RepaintPacing) {
    take_repaint_deadline(t.ui);
    *t.clock = at(0ms);
    ASSERT_TRUE(frame_begin(app, at(0ms), false));
    frame_end(app, at(0ms));
    EXPECT_EQ(take_repaint_deadline(t.ui), at(1s));

    app.busy = true;
    frame_begin(app, at(0ms), false);
    frame_end(app, at(0ms));
    EXPECT_EQ(take_repaint_deadline(t.ui), at(100ms));

    // Busy is still set here, so hidden wins over the 100 ms pace.
    app.window_hidden = true;
    EXPECT_FALSE(frame_begin(app, at(0ms), false)) << "nothing is drawn while hidden";
    EXPECT_EQ(take_repaint_deadline(t.ui), std::nullopt);
}

TEST(ScreenshotMode, WaitsFourSecondsAndForIdleThenPrintsTheLineAndEnds) {
    ScopedAppData appdata;
    auto shot = appdata.dir.path / "shot.png";
    TestApp t({"zumbra-launcher", "--shot=" + path_text(shot)});
    LauncherApp& app = t.app;
    // Acts like the real loop: the clock and the time passed in agree, and frame_end is skipped
    // when frame_begin says not to draw.
    auto frame = [&](std::chrono::milliseconds ms) {
        *t.clock = t.start + ms;
        if (frame_begin(app, t.start + ms, false)) frame_end(app, t.start + ms);
    };
    // Taking empties the queue, so each call counts the requests made since the previous call.
    auto screenshot_requested = [&] {
        auto commands = take_window_commands(t.ui);
        return std::count(commands.begin(), commands.end(), WindowCommand::Screenshot);
    };

    frame(0ms);
    // The four seconds run from the first frame, and repaints come every 200 ms meanwhile so the
    // due time isn't slept through.
    EXPECT_EQ(app.shot_at, t.start + 4s);
    EXPECT_EQ(take_repaint_deadline(t.ui), t.start + 200ms);
    frame(3999ms);
    EXPECT_EQ(screenshot_requested(), 0);
    app.busy = true;
    // Due at exactly 4000 ms but held back by busy; the request goes out in the first idle frame,
    // at 4100 ms.
    frame(4000ms);
    EXPECT_EQ(screenshot_requested(), 0) << "never while busy";
    app.busy = false;
    frame(4100ms);
    EXPECT_EQ(screenshot_requested(), 1);
    EXPECT_FALSE(app.shot_path);
    frame(4300ms);
    EXPECT_EQ(screenshot_requested(), 0) << "only once";

    // The picture arrives separately from the request, two pixels wide: red, then blue. The next
    // frame_begin saves it, prints the line and exits.
    deliver_screenshot(t.ui, Image{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}});
    ::testing::internal::CaptureStdout();
    frame(4400ms);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "shot saved: " + path_text(shot) +
                       " | status: Checking for updates... | button: CHECKING\n");
    EXPECT_EQ(t.log->exits, std::vector<int>{0});
    std::string bytes = testing::read_file(shot);
    auto image = decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2u);
    // Four bytes a pixel, so index 4 + 2 is the second pixel's blue channel.
    EXPECT_EQ(image->rgba[4 + 2], 255) << "second pixel is blue";
}

TEST(ScreenshotMode, AShotThatCannotBeWrittenIsReportedAndEndsWithStatusOne) {
    ScopedAppData appdata;
    // The "missing" folder is never created, and saving doesn't create it either, so the write has
    // to fail.
    auto shot = appdata.dir.path / "missing" / "shot.png";
    TestApp t({"zumbra-launcher", "--shot=" + path_text(shot)});
    deliver_screenshot(t.ui, Image{1, 1, {0, 0, 0, 255}});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // A delivered picture is handled at the start of the frame, without waiting for the four
    // seconds.
    frame_begin(t.app, t.start, false);
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing claims it was saved";
    EXPECT_EQ(errors, "shot not saved: " + path_text(shot) + ": No such file or directory\n");
    EXPECT_EQ(t.log->exits, std::vector<int>{1});
    EXPECT_FALSE(std::filesystem::exists(shot));
}

// Without --shot there is no path to save to, so a picture must neither be reported nor end the
// launcher.
TEST(ScreenshotMode, ImagesWithoutTheOptionAreDropped) {
    ScopedAppData appdata;
    TestApp t;
    deliver_screenshot(t.ui, Image{1, 1, {0, 0, 0, 255}});
    frame_begin(t.app, t.start, false);
    EXPECT_TRUE(t.log->exits.empty());
}

TEST(TimerThread, TicksEveryOneAndAHalfSecondsAndWakesTheHiddenLauncher) {
    ScopedAppData appdata;
    TestApp t({"zumbra-launcher", "--tray"});
    ASSERT_TRUE(t.app.window_hidden);
    // create_app hands the timer to spawn first.
    ASSERT_FALSE(t.log->spawned.empty());
    std::function<void()> timer = t.log->spawned.front();
    // Drains messages left from start, which could otherwise pass for the first Tick.
    while (t.app.receiver.try_receive()) {
    }
    take_repaint_deadline(t.ui);

    // Taken before the thread starts, so the time measured can't be shorter than the timer's own
    // wait. Tick 1 must come no earlier than 1.5 s and tick 2 no earlier than 3 s; the 30 s limit
    // just stops a hang.
    auto begun = std::chrono::steady_clock::now();
    std::thread running(timer);
    auto until = begun + 30s;
    for (int tick = 1; tick <= 2; ++tick) {
        SCOPED_TRACE(tick);
        std::optional<WorkerMessage> message;
        while (!(message = t.app.receiver.try_receive()) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        if (!message) {
            // Not an ASSERT: the loop must be left normally, so that the receiver is closed and
            // the thread joined.
            ADD_FAILURE() << "no Tick arrived";
            break;
        }
        EXPECT_TRUE(std::holds_alternative<Tick>(*message));
        EXPECT_GE(std::chrono::steady_clock::now() - begun, tick * 1500ms);
        // Nothing else asks for frames while the window is hidden: the timer must.
        while (!peek_repaint_deadline(t.ui) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        // Taking the deadline clears it, so the second Tick has to ask for a repaint of its own.
        EXPECT_TRUE(take_repaint_deadline(t.ui)) << "no repaint requested after the Tick";
    }
    t.app.receiver.close();  // the timer's next send fails and it ends
    running.join();
}

TEST(TimerThread, TicksUntilTheUiHasGone) {
    ScopedAppData appdata;
    // Held in an optional so the app can be destroyed in mid-test, as when the UI ends before its
    // timer.
    std::optional<TestApp> t(std::in_place);
    auto log = t->log;
    // create_app hands the timer to spawn first; run it here once the receiver is gone.
    ASSERT_FALSE(log->spawned.empty());
    // Copied out before the reset, so the function outlives the app that spawned it.
    std::function<void()> timer = log->spawned.front();
    t.reset();
    timer();  // returns after its first send fails
}

}  // namespace
}  // namespace zumbra
