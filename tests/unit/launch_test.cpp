// Starting a game and watching it: the decisions with recorded effects, then real game
// processes (the demo game under the games' file names) started the way the launcher starts
// them.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/catalogue/catalogue.h"
#include "core/locations/locations.h"
#include "core/platform/platform.h"
#include "main/app/launcher_app.h"
#include "main/frame/frame.h"
#include "main/launch/launch.h"
#include "main/status/status.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_file;
using testing::ScopedAppData;
using testing::TestApp;
using testing::write_file;

// The three escaped bytes are the UTF-8 form of the right arrow. The space after them also ends
// the last hex escape, which would otherwise take in any hex digit that followed.
const char* const kCouldNotStart = "The game couldn't start. Try Settings \xE2\x86\x92 Repair.";

// Member order matters: appdata comes first, so the private folder is in place before the test app
// is built and until after it is destroyed. The reference app has to follow t, which it points
// into.
struct LaunchTest : ::testing::Test {
    ScopedAppData appdata;
    TestApp t;
    LauncherApp& app = t.app;

    // Offers and installs the same version, 1.0, so the selected game counts as up to date and its
    // button reads PLAY.
    void select(const std::string& game) {
        app.selected_game = game;
        app.manifest = Manifest{.game = "1.0"};
        app.installed_version = "1.0";
    }
    void quit_on_play(bool on) {
        set_raw(app.config, "launcher", "quit_on_play", on ? "true" : "false");
    }
};

// A game the launcher watches, for the tables: its id and the id of its stand-in handle.
struct Watched {
    const char* game;
    std::int64_t process;
};

// Makes a new handle for each call, because the app takes ownership of the one it is given. The
// handle carries just an id with no process behind it, so releases can be told apart by number.
std::optional<LaunchedGame> launched(const std::optional<Watched>& watched) {
    if (!watched) return std::nullopt;
    return LaunchedGame{watched->game, platform::Process::stand_in(watched->process)};
}

// Follows a successful start through the app's state and the recorded effects. The window must
// neither hide nor close at once: launch_game sets a time for it, and a later frame acts on that
// time.
TEST_F(LaunchTest, StartsTheGameThenHidesOrQuits) {
    struct Case {
        std::string game;
        bool quit_on_play;
        std::optional<Watched> earlier;  // a game started before
        const char* starting;
        std::optional<std::string> kept;  // the game whose process stays watched
        std::vector<std::int64_t> released;
    };
    // The new process has id 7 in these rows. Kestro's handle is released straight after the
    // start, while Varnik's and Olumbra's stay watched. An earlier game's handle is given up
    // first, so the last row releases 5 and then 7.
    const Case cases[] = {
        {"kestro", false, std::nullopt, "Starting Zumbra Kestro...", std::nullopt, {7}},
        {"varnik", true, std::nullopt, "Starting Zumbra Varnik...", "varnik", {}},
        {"olumbra", false, Watched{"varnik", 5}, "Starting Zumbra Olumbra...", "olumbra", {5}},
        {"kestro", true, Watched{"olumbra", 5}, "Starting Zumbra Kestro...", std::nullopt, {5, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game + (c.quit_on_play ? " quitting" : " hiding"));
        TestApp fresh;
        LauncherApp& a = fresh.app;
        a.selected_game = c.game;
        a.launched_game = launched(c.earlier);
        set_raw(a.config, "launcher", "quit_on_play", c.quit_on_play ? "true" : "false");
        std::size_t spawned_before = fresh.log->spawned.size();
        // Empties the commands queued while the app was built, so the check after the launch sees
        // those of the launch alone.
        take_window_commands(fresh.ui);

        launch_game(a, Manifest{.game = "1.0"}, fresh.start);

        EXPECT_EQ(a.manifest, Manifest{.game = "1.0"});
        ASSERT_EQ(fresh.log->started.size(), 1u);
        const auto& start = fresh.log->started[0];
        EXPECT_EQ(start.program, install_dir(c.game) / find_game(c.game).exe_name);
        EXPECT_EQ(start.args, std::vector<std::string>{"--launcher=3.1.2"});
        EXPECT_EQ(start.folder, install_dir(c.game));
        EXPECT_EQ(a.status_text, c.starting);
        // The next poll is due later than either the quit at 1.5 s or the hide at 2 s.
        EXPECT_EQ(a.next_poll_at, fresh.start + 4s);
        EXPECT_EQ(fresh.log->released, c.released);
        if (c.kept) {
            ASSERT_TRUE(a.launched_game);
            EXPECT_EQ(a.launched_game->game_id, *c.kept);
            EXPECT_EQ(a.launched_game->process.id(), 7);
        } else {
            EXPECT_FALSE(a.launched_game);
        }
        EXPECT_TRUE(take_window_commands(fresh.ui).empty()) << "the window stays at first";
        EXPECT_FALSE(a.window_hidden) << "the start is drawn";
        EXPECT_EQ(fresh.log->spawned.size(), spawned_before);
        if (c.quit_on_play) {
            // Exactly one of the two times is set: quit_at for a launcher that quits on play,
            // hide_at for one that stays in the tray.
            EXPECT_EQ(a.quit_at, fresh.start + 1500ms);
            EXPECT_FALSE(a.hide_at);
        } else {
            EXPECT_FALSE(a.quit_at);
            EXPECT_EQ(a.hide_at, fresh.start + 2s);
        }
    }
}

// Frames as the window runs them: drawn ones end with the repaint pacing.
bool run_frame(TestApp& t, std::chrono::milliseconds since_start) {
    // The app's clock is moved together with the frame time, so code that asks the clock and code
    // that is handed now agree on the moment.
    TimePoint now = t.start + since_start;
    *t.clock = now;
    // When frame_begin returns false nothing is drawn, and frame_end must then be left out. The
    // result tells the caller whether this frame was drawn.
    bool drawn = frame_begin(t.app, now, false);
    if (drawn) frame_end(t.app, now);
    return drawn;
}

TEST_F(LaunchTest, ShowsTheStartThenHidesToTheTrayTwoSecondsLater) {
    select("kestro");
    launch_game(app, *app.manifest, t.start);
    take_window_commands(t.ui);

    // The last of these times is one millisecond before the hide is due, which pins the limit from
    // below; the frame at 2000 ms pins it from above.
    for (auto at : {0ms, 1200ms, 1999ms}) {
        SCOPED_TRACE(at.count());
        // Clears the deadline left by earlier steps, so the one read at 1200 ms was asked for by
        // that frame.
        take_repaint_deadline(t.ui);
        EXPECT_TRUE(run_frame(t, at)) << "the start is drawn until the window goes";
        GameStatus status = compute_status(app);
        EXPECT_EQ(status.status, "Starting Zumbra Kestro...");
        EXPECT_EQ(status.label, "PLAY");
        EXPECT_FALSE(app.window_hidden);
        EXPECT_TRUE(take_window_commands(t.ui).empty());
        if (at == 1200ms) {
            // Without a frame requested for this moment an idle window might not wake up in time
            // to hide itself.
            EXPECT_EQ(take_repaint_deadline(t.ui), t.start + 2s) << "a frame is due";
        }
    }
    // The frame that finds the hide due isn't drawn. It marks the window hidden, clears hide_at
    // and queues one Hide command, and the frame at 3500 ms must not queue another.
    EXPECT_FALSE(run_frame(t, 2000ms));
    EXPECT_TRUE(app.window_hidden);
    EXPECT_FALSE(app.hide_at);
    EXPECT_EQ(take_window_commands(t.ui), std::vector{WindowCommand::Hide});
    EXPECT_FALSE(run_frame(t, 3500ms)) << "the launcher waits in the tray";
    EXPECT_TRUE(take_window_commands(t.ui).empty());
}

TEST_F(LaunchTest, BringingTheWindowBackCancelsThePendingHide) {
    struct Case {
        const char* name;
        WorkerMessage show;
    };
    const Case cases[] = {
        {"tray icon or a second start", ShowWindow{}},
        {"an update line", UpdateRequested{"kestro"}},
        {"the tray menu's Open", TrayMenu{0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp fresh;
        LauncherApp& a = fresh.app;
        a.manifest = Manifest{.game = "1.0"};
        a.installed_version = "1.0";
        // Building the app may already have handed work to threads. Remembering the count lets the
        // test pick out what the launch itself added.
        std::size_t spawned_before = fresh.log->spawned.size();
        launch_game(a, *a.manifest, fresh.start);
        // Whatever the start handed to threads runs to its end, in whatever time it takes.
        std::vector<std::function<void()>> from_start(
            fresh.log->spawned.begin() + static_cast<std::ptrdiff_t>(spawned_before),
            fresh.log->spawned.end());

        EXPECT_TRUE(run_frame(fresh, 500ms));
        // The message waits in the channel until the frame at 1000 ms takes it, well before the
        // hide would be due at 2000 ms.
        ASSERT_TRUE(a.sender.send(c.show));
        EXPECT_TRUE(run_frame(fresh, 1000ms));
        // Drops what showing the window queued, so the count at the end covers the later frames.
        take_window_commands(fresh.ui);
        // The launch's work runs here, after the window was brought back, so a late hide coming
        // from that work would be caught as well.
        for (auto& work : from_start) work();
        for (auto at : {2000ms, 3500ms, 5000ms}) EXPECT_TRUE(run_frame(fresh, at));

        EXPECT_FALSE(a.window_hidden);
        EXPECT_FALSE(a.hide_at);
        auto commands = take_window_commands(fresh.ui);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), WindowCommand::Hide), 0);
    }
}

// A refusal has two forms. When the selected game itself runs, the status line stays as it was;
// when another game runs, the line names that game. In neither case is a process started or a hide
// or quit carried out.
TEST_F(LaunchTest, StartsNothingWhileThisOrAnotherGameRuns) {
    struct Case {
        const char* name;
        std::string selected;
        std::uint16_t held_port;          // 0: none
        std::optional<Watched> launched;  // watched process, reported as still running
        const char* status;
    };
    // A game is found running by its port or by its watched process. The rows cover both ways, for
    // the selected game and for another one: port 47731 belongs to Kestro and 47733 to Olumbra.
    const Case cases[] = {
        {"this game holds its port", "kestro", 47731, std::nullopt, "Up to date."},
        {"this game's process runs", "varnik", 0, Watched{"varnik", 3}, "Up to date."},
        {"varnik from an earlier launch", "kestro", 0, Watched{"varnik", 3},
         "Zumbra Varnik is still running. Close it first: one Zumbra game at a time."},
        {"olumbra's port held", "varnik", 47733, std::nullopt,
         "Zumbra Olumbra is still running. Close it first: one Zumbra game at a time."},
        {"kestro's port held", "olumbra", 47731, std::nullopt,
         "Zumbra Kestro is still running. Close it first: one Zumbra game at a time."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp fresh;
        LauncherApp& a = fresh.app;
        a.selected_game = c.selected;
        a.launched_game = launched(c.launched);
        a.status_text = "Up to date.";
        if (c.held_port) fresh.log->ports_in_use.insert(c.held_port);
        // Just the process with id 3 counts as running, so the port rows, which watch no process,
        // depend on the held port alone.
        a.effects.process_running = [](const platform::Process& p) { return p.id() == 3; };

        launch_game(a, Manifest{.game = "2.0"}, fresh.start);

        // The manifest handed to launch_game is stored before the start is refused, so the app
        // knows version 2.0 even though nothing was started.
        EXPECT_EQ(a.manifest, Manifest{.game = "2.0"}) << "the manifest is current either way";
        EXPECT_TRUE(fresh.log->started.empty());
        EXPECT_EQ(a.status_text, c.status);
        EXPECT_FALSE(a.window_hidden);
        EXPECT_FALSE(a.quit_at);
    }
}

TEST_F(LaunchTest, FailedStartAsksForARepairAndKeepsTheWindow) {
    select("olumbra");
    app.launched_game = launched(Watched{"varnik", 5});  // ended, but still the last one started
    // With no process to hand out, the recorded start effect reports a failure.
    t.log->next_process = std::nullopt;
    launch_game(app, *app.manifest, t.start);
    EXPECT_EQ(app.status_text, kCouldNotStart);
    EXPECT_EQ(compute_status(app).status, kCouldNotStart) << "the line keeps it in view";
    EXPECT_FALSE(app.window_hidden);
    EXPECT_FALSE(app.quit_at);
    // A failed start must leave the earlier handle alone: it is replaced and released once a new
    // game has really started, so Varnik with id 5 is still the watched one here.
    EXPECT_TRUE(t.log->released.empty());
    ASSERT_TRUE(app.launched_game);
    EXPECT_EQ(app.launched_game->game_id, "varnik");
}

// ---- Real game processes -------------------------------------------------------------------

fs::path built_demo_game() {
    // Falls back to the current folder when the variable isn't set.
    const char* dir = std::getenv("ZUMBRA_BUILD_DIR");
    return fs::path(dir ? dir : ".") / "zumbra-demogame";
}

// The demo game installed as the game's executable, with its version marker.
void install_demo_game(const std::string& game) {
    fs::path exe = install_dir(game) / find_game(game).exe_name;
    fs::create_directories(exe.parent_path());
    fs::copy_file(built_demo_game(), exe, fs::copy_options::overwrite_existing);
    // The marker holds the same version that select() puts into the app, so the files on disk and
    // the app's state agree.
    write_file(install_dir(game) / "version.txt", "1.0");
}

pid_t pid_of(const platform::Process& process) {
    return static_cast<pid_t>(process.id());
}

// Checks at once and then every 20 ms, for up to 20 s. A condition that comes true early costs
// little time, and the long limit matters just on a slow machine or in a failing test.
template <class Condition>
bool eventually(Condition condition) {
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms))
        if (condition()) return true;
    return false;
}

// Files under /proc report no size, so they are read to their end.
std::string read_proc(pid_t pid, const char* name) {
    // Arguments and environment entries are separated by zero bytes, which a std::string keeps. A
    // file that can't be opened gives an empty string.
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An ended process keeps its folder under /proc until its parent has waited for it. The folder's
// absence therefore proves that the process was reaped as well as ended.
bool process_gone(pid_t pid) {
    return !fs::exists("/proc/" + std::to_string(pid));
}

// Whoever gives a handle up, and however (moving it on, assigning over it, dropping it, a
// release), the process runs on and is reaped when it ends; a stand-in with the same id never
// reaches it.
TEST(ProcessHandle, GivingItUpLeavesTheProcessRunningAndReapsIt) {
    std::vector<pid_t> pids;
    // Holds a reference to the list, so processes started later are covered too, and its
    // destructor also runs when an ASSERT leaves the test early.
    struct Cleanup {
        std::vector<pid_t>& pids;
        ~Cleanup() {
            for (pid_t pid : pids) ::kill(pid, SIGKILL);
        }
    } cleanup{pids};
    auto start = [&] {
        // The id is noted right away, since a handle that has been given up can no longer tell it.
        auto process = platform::start_process("/bin/sleep", {"30"}, {});
        if (process) pids.push_back(pid_of(*process));
        return process;
    };
    // The three starts run in this order, so pids[0], pids[1] and pids[2] belong to first, second
    // and third.
    auto first = start(), second = start(), third = start();
    ASSERT_TRUE(first && second && third);
    // kill() with an id of 0 or below signals a whole group of processes, the test itself among
    // them, so the id is checked before it is used.
    ASSERT_GT(pids[0], 0);

    platform::Process moved = std::move(*first);
    EXPECT_FALSE(first->valid()) << "a moved-from handle holds nothing";
    EXPECT_FALSE(platform::process_running(*first));
    EXPECT_TRUE(platform::process_running(moved));
    {
        platform::Process stand_in = platform::Process::stand_in(pids[0]);
        EXPECT_FALSE(platform::process_running(stand_in));
        platform::kill_process(std::move(stand_in));
        EXPECT_FALSE(platform::process_running(platform::Process::stand_in(pids[0])));
    }
    EXPECT_TRUE(platform::process_running(moved)) << "a stand-in reaches no real process";

    moved = std::move(*second);  // gives up the first
    platform::release_process(std::move(*third));
    // These three handles were emptied by the moves above. Destroying an empty handle must do no
    // harm.
    first.reset();
    second.reset();
    third.reset();
    {
        platform::Process dropped = std::move(moved);  // gives up the second when it goes
    }
    // No handle to any of the three processes is left by now, so the reaping checked here can't
    // depend on someone still holding one.
    for (pid_t pid : pids) {
        EXPECT_FALSE(process_gone(pid)) << "still running";
        ::kill(pid, SIGTERM);
        EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << "reaped, no zombie";
    }
}

struct GameProcessTest : LaunchTest {
    std::vector<pid_t> pids;  // every game started, stopped at the end whatever happens
    void SetUp() override {
        Effects real = system_effects();
        // Wraps the real start to note each process id for TearDown. The lambda keeps its own copy
        // of the real effects, as the local variable is gone once SetUp returns.
        app.effects.start_process = [this, real](const fs::path& program,
                                                 const std::vector<std::string>& args,
                                                 const fs::path& folder) {
            auto process = real.start_process(program, args, folder);
            if (process) pids.push_back(pid_of(*process));
            return process;
        };
        // The handles are real in these tests, so the effects that question and release them must
        // be the real ones too.
        app.effects.process_running = real.process_running;
        app.effects.release_process = real.release_process;
        app.effects.port_in_use = real.port_in_use;
        quit_on_play(true);  // nothing to hide here
    }
    void TearDown() override {
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
    }
};

TEST_F(GameProcessTest, WatchesTheVarnikItStartedUntilItEndsAndReapsIt) {
    install_demo_game("varnik");
    select("varnik");
    launch_game(app, *app.manifest, t.start);
    ASSERT_EQ(app.status_text, "Starting Zumbra Varnik...");
    ASSERT_TRUE(app.launched_game);
    pid_t pid = pid_of(app.launched_game->process);
    ASSERT_GT(pid, 0);

    // Exactly one argument, the install folder as working folder, the launcher's environment.
    // The kernel fills in the arguments a moment after the new program has taken over.
    std::string cmdline;
    EXPECT_TRUE(eventually([&] { return !(cmdline = read_proc(pid, "cmdline")).empty(); }));
    // Each argument ends with a zero byte, the last one included. Comparing the whole text
    // therefore also proves that there is no further argument.
    EXPECT_EQ(cmdline, (install_dir("varnik") / "ZumbraVarnik.exe").string() + '\0' +
                           "--launcher=3.1.2" + '\0');
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), install_dir("varnik"));
    std::string environment = read_proc(pid, "environ");
    // The zero byte at the end makes the whole value match; without it a longer path that begins
    // the same way would pass.
    EXPECT_NE(environment.find("APPDATA=" + appdata.data().string() + '\0'), std::string::npos);
    EXPECT_TRUE(is_game_running(app));

    // One game at a time: the first game's PLAY is refused while this one runs.
    select("kestro");
    launch_game(app, *app.manifest, t.start);
    EXPECT_EQ(app.status_text,
              "Zumbra Varnik is still running. Close it first: one Zumbra game at a time.");
    // The refused launch must not have started a second process behind the message.
    EXPECT_EQ(pids.size(), 1u);

    ::kill(pid, SIGTERM);
    // is_game_running asks about the selected game, so Varnik has to be selected again before
    // waiting for its end.
    select("varnik");
    EXPECT_TRUE(eventually([&] { return !is_game_running(app); }));
    EXPECT_TRUE(process_gone(pid)) << "no zombie stays";
    EXPECT_FALSE(is_game_running(app)) << "an ended handle keeps answering";
    select("kestro");
    EXPECT_FALSE(other_running_game(app));
}

TEST_F(GameProcessTest, KestroIsSeenByItsPortAndReapedWithoutAWatch) {
    auto free_check = platform::listen_loopback(47731);
    if (!free_check) GTEST_SKIP() << "127.0.0.1:47731 is held by another program";
    // The port was taken just to see whether it is free. It must be let go before the demo game
    // starts, or the game couldn't listen on it.
    free_check.reset();

    install_demo_game("kestro");
    select("kestro");
    launch_game(app, *app.manifest, t.start);
    ASSERT_EQ(app.status_text, "Starting Zumbra Kestro...");
    EXPECT_FALSE(app.launched_game) << "the first game is known by its port only";
    ASSERT_EQ(pids.size(), 1u);

    // The game opens its port a moment after it starts, so the first look may come too early.
    EXPECT_TRUE(eventually([&] { return is_game_running(app); }));
    select("varnik");
    EXPECT_EQ(other_running_game(app), "Zumbra Kestro");

    ::kill(pids[0], SIGTERM);
    // The app gave up its handle at the start, so the process has to be reaped without the app
    // asking about it.
    EXPECT_TRUE(eventually([&] { return process_gone(pids[0]); })) << "reaped, no zombie";
    select("kestro");
    EXPECT_FALSE(is_game_running(app));
}

TEST_F(GameProcessTest, APortHeldByAnotherProgramLooksLikeTheGame) {
    auto held = platform::listen_loopback(47733);
    if (!held) GTEST_SKIP() << "127.0.0.1:47733 is held by another program";
    select("olumbra");
    // Nothing was started here: any program listening on 47733 makes Olumbra count as running.
    EXPECT_TRUE(is_game_running(app));
    select("kestro");
    EXPECT_EQ(other_running_game(app), "Zumbra Olumbra");
    // PLAY from the tray has to meet the same refusal as a direct launch.
    main_action(app, t.start, ActionFrom::TrayPlay);
    EXPECT_EQ(app.status_text,
              "Zumbra Olumbra is still running. Close it first: one Zumbra game at a time.");
    held.reset();
    EXPECT_FALSE(other_running_game(app));
}

TEST_F(GameProcessTest, AGameThatCannotStartAsksForARepair) {
    // Only the start is real here: a port some other test or program holds must not matter.
    app.effects.port_in_use = [](std::uint16_t) { return false; };
    struct Case {
        const char* name;
        std::string content;  // empty: no file at all
        fs::perms mode;
    };
    // The content chooses what stands at the executable's path: nothing for an empty text, a
    // folder for a single slash, and otherwise a file with that text.
    const Case cases[] = {
        {"missing file", "", fs::perms::none},
        {"not executable", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write},
        {"not a program", "just some text\n", fs::perms::owner_all},
        {"a folder", "/", fs::perms::owner_all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row from an empty install folder, so a file or folder from the row before
        // can't decide the result.
        fs::remove_all(install_dir("varnik"));
        fs::create_directories(install_dir("varnik"));
        fs::path exe = install_dir("varnik") / "ZumbraVarnik.exe";
        if (c.content == "/")
            fs::create_directory(exe);
        else if (!c.content.empty())
            write_file(exe, c.content);
        // Setting permissions on a path that doesn't exist would throw, so the row without a file
        // skips it.
        if (!c.content.empty()) fs::permissions(exe, c.mode);
        select("varnik");
        // Puts back an ordinary line, so the failure text checked below must come from this row's
        // start and not from the one before.
        app.status_text = "Up to date. Ready to play";
        app.launched_game.reset();

        launch_game(app, *app.manifest, t.start);
        EXPECT_EQ(app.status_text, kCouldNotStart);
        EXPECT_FALSE(app.launched_game);
        EXPECT_FALSE(app.window_hidden);
        EXPECT_FALSE(app.quit_at);
    }
    // The start has to notice a failure to run the program itself. Had any row returned a process
    // that ended at once, its id would be in this list.
    EXPECT_TRUE(pids.empty());
}

}  // namespace
}  // namespace zumbra
