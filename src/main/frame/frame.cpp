/*
 * Drives the launcher frame by frame: frame_begin handles the queued worker messages, runs
 * whatever has come due and says whether to draw, and frame_end asks for the next frame. Waiting
 * is done with deadlines kept in LauncherApp and compared with the frame's time, so the UI thread
 * doesn't sleep here. A deadline is only noticed when a frame runs, which is why repaints are
 * requested for the near ones and a timer worker keeps sending Tick.
 */
#include "main/frame/frame.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/text/path_text.h"
#include "core/text/utf8.h"
#include "main/account/account.h"
#include "main/app/launcher_app.h"
#include "main/install/install_game.h"
#include "main/launch/launch.h"
#include "main/news/news.h"
#include "main/selfupdate/self_update.h"
#include "main/status/status.h"
#include "main/tray/tray.h"
#include "main/update/manifest.h"
#include "main/update/update.h"

namespace zumbra {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Joins the lambdas' call operators into one overload set, from which std::visit picks by message
// type. A message type without a matching lambda doesn't compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Clang 14 (the fuzz build) doesn't deduce an aggregate's arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void handle_update_requested(LauncherApp& app, const UpdateRequested& request, TimePoint now) {
    show_window(app);
    select_game(app, request.game_id, now);
    set_status(app, StatusKind::Note,
               "A new version is out: it installs when the game has closed...");
    // Brings the next poll close, because a poll that sees the game go from running to closed is
    // what starts the install in run_periodic_checks.
    app.next_poll_at = now + milliseconds(500);
    check_for_updates(app);
}

void run_periodic_checks(LauncherApp& app, TimePoint now) {
    if (now >= app.next_check_at) {
        // Skipped, not postponed, while something is busy.
        app.next_check_at = now + seconds(600);
        if (!app.busy) check_all_games(app);
    }
    // Unlike the check above, a poll that falls due while busy is kept: next_poll_at stays in the
    // past, so the first frame after the work ends polls at once.
    if (now >= app.next_poll_at && !app.busy) {
        app.next_poll_at = now + milliseconds(1500);
        bool running = is_game_running(app);
        // Only a change counts, so the account is reloaded once per closed game and not at every
        // poll.
        if (running != app.game_running) {
            app.game_running = running;
            if (!running) {
                load_account(app);  // the game may have logged in or out
                // Any difference in version installs, an older build in the manifest or an empty
                // installed_version included.
                if (app.manifest && app.manifest->game != app.installed_version)
                    start_install(app, now);
            }
        }
    }
    // launch_game sets one of these two after a start: quit_at 1.5 s ahead, or hide_at 2 s ahead.
    if (app.hide_at && now >= *app.hide_at) hide_window(app);
    if (app.quit_at && now >= *app.quit_at) app.effects.exit_process(0);
}

// A deadline that falls between two idle frames gets a frame of its own.
void repaint_by(LauncherApp& app, const std::optional<TimePoint>& deadline, TimePoint now) {
    if (!deadline) return;
    // Rounded up so the frame doesn't come too early: 1.2 ms left asks for 2 ms, where 1 ms could
    // find the deadline not yet due. A deadline already past asks for 0.
    request_repaint_after(
        app.ui, std::chrono::ceil<milliseconds>(std::max(*deadline - now, Clock::duration{})));
}

// Pictures are dropped when the command line has no --shot=. Otherwise the first one decides the
// exit code, 0 when saved and 1 when not, and the returns keep it at one picture even if
// exit_process comes back.
void deliver_screenshots(LauncherApp& app) {
    for (Image& image : take_screenshots(app.ui)) {
        auto path = flag_value(app.command_line, "--shot=");
        if (!path) continue;
        // Cleared so that an older error isn't reported as this one's. If it is still 0 after a
        // failed save, the encoding gets the blame.
        errno = 0;
        if (!save_image(image, path_from_text(*path))) {
            const char* reason =
                errno != 0 ? std::strerror(errno) : "the picture could not be encoded";
            std::fprintf(stderr, "shot not saved: %s: %s\n", path->c_str(), reason);
            std::fflush(stderr);
            app.effects.exit_process(1);
            return;
        }
        GameStatus status = compute_status(app);
        // One line, whatever the texts on the screen came to hold.
        std::printf("shot saved: %s | status: %s | button: %s\n", path->c_str(),
                    printable_text(status.status, kMessageTextChars).c_str(),
                    printable_text(status.label, kShortTextChars).c_str());
        std::fflush(stdout);
        app.effects.exit_process(0);
        return;
    }
}

}  // namespace

// The message belongs to this function, so its contents can be moved into the handlers. Tick needs
// no handling: the repaint request sent along with it has already brought the frame.
void handle_message(LauncherApp& app, WorkerMessage message, TimePoint now) {
    std::visit(Overloaded{
                   [&](ManifestChecked& m) { handle_manifest_checked(app, std::move(m), now); },
                   [&](NewsLoaded& m) { handle_news_loaded(app, std::move(m)); },
                   [&](NewsImage& m) { handle_news_image(app, std::move(m)); },
                   [&](DownloadProgress& m) { handle_download_progress(app, m, now); },
                   [&](InstallFinished& m) { handle_install_finished(app, std::move(m), now); },
                   [&](SelfUpdateFailed& m) { handle_self_update_failed(app, std::move(m)); },
                   [&](ApiReply& m) { handle_api_reply(app, std::move(m)); },
                   [&](ShowWindow&) { show_window(app); },
                   [&](UpdateRequested& m) { handle_update_requested(app, m, now); },
                   [&](TrayMenu& m) { handle_tray_menu(app, m, now); },
                   [&](Tick&) {},
                   [&](UninstallFinished& m) { handle_uninstall_finished(app, m); },
               },
               message);
}

void controller_step(LauncherApp& app, TimePoint now) {
    while (auto message = app.receiver.try_receive()) handle_message(app, std::move(*message), now);
    // Comes after the messages so that it sees their effects: an UninstallFinished clears busy,
    // and a poll that is due then runs in this same frame.
    run_periodic_checks(app, now);
}

bool frame_begin(LauncherApp& app, TimePoint now, bool close_requested) {
    controller_step(app, now);
    if (close_requested) handle_close_request(app);
    // Delivered here rather than after drawing, so that a screenshot of a window that is
    // hidden meanwhile still ends screenshot mode.
    deliver_screenshots(app);
    // A hidden window is still drawn while shot_path is set, because frame_end, which runs after
    // drawing, is what times the screenshot and asks for it.
    return !app.window_hidden || app.shot_path.has_value();
}

void frame_end(LauncherApp& app, TimePoint now) {
    // A frame was drawn and the port is held (taken before the window opened): a launcher
    // started by a self-update now says that it runs.
    if (app.ready_channel) report_running(app);
    // The longest wait until the next frame. The requests below can only shorten it, since the
    // earliest one wins: when idle with quit_at 300 ms away, the frame comes after 300 ms instead
    // of 1 s.
    request_repaint_after(app.ui, app.busy ? milliseconds(100) : seconds(1));
    // The end or the hide after a game start.
    repaint_by(app, app.quit_at, now);
    repaint_by(app, app.hide_at, now);
    if (app.shot_path) {
        // With no time set yet, the 4 s count from this drawn frame. Work that is still going on
        // then holds the picture back further, and the 200 ms requests below keep looking.
        if (!app.shot_at) app.shot_at = now + seconds(4);
        if (now >= *app.shot_at && !app.busy) {
            send_window_command(app.ui, WindowCommand::Screenshot);
            // Cleared so that the command goes out only once. The picture arrives later through
            // deliver_screenshot, and a following frame_begin saves it.
            app.shot_path.reset();
            app.shot_at = now;
        }
        request_repaint_after(app.ui, milliseconds(200));
    }
}

void start_timer_thread(LauncherApp& app) {
    // The worker gets copies of the sender and the context instead of a reference to app, so it
    // shares no launcher state with the UI thread. Stopping it doesn't take the full 1.5 s, as
    // stop_workers rings the bell that the wait listens to.
    start_worker(app.workers, app.effects,
                 [sender = app.sender, ui = app.ui](std::stop_token stop) {
                     while (wait_unless_stopped(stop, milliseconds(1500)))
                         if (!send_and_wake(sender, ui, Tick{})) return;
                 });
}

}  // namespace zumbra
