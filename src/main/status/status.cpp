/*
 * Decides what the main button says and does, and keeps the status text current while a download
 * runs and when an install ends. compute_status only reads the app, while the handlers change it
 * and leave a text and a kind through set_status. The kind then decides whether compute_status
 * still shows that text once the launcher is no longer busy. Button label and action are worked
 * out separately from the same fields, so a change to one needs the matching change in the other.
 */
#include "main/status/status.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "build_config.h"
#include "core/catalogue/catalogue.h"
#include "core/locations/locations.h"
#include "core/text/utf8.h"
#include "main/app/launcher_app.h"
#include "main/install/install_game.h"
#include "main/install/install_messages.h"
#include "main/launch/launch.h"
#include "main/update/manifest.h"
#include "main/update/update.h"

namespace zumbra {
namespace {

// " · M:SS left" while the rate is known and bytes are still due.
std::string time_left(std::uint64_t received, std::uint64_t total, double speed) {
    // Also keeps the unsigned subtraction below from wrapping, and covers an unknown total of 0.
    if (received >= total || speed <= 1000) return {};
    double seconds = static_cast<double>(total - received) / speed;
    // Converting a double that doesn't fit is undefined, so the range is settled first; the
    // negated test also turns NaN into 0.
    std::uint64_t whole = !(seconds > 0) ? 0
                          : seconds >= 18446744073709551615.0
                              ? std::numeric_limits<std::uint64_t>::max()
                              : static_cast<std::uint64_t>(seconds);
    char buffer[64];
    // Minutes never roll over into hours: 3725 s reads "62:05 left".
    std::snprintf(buffer, sizeof buffer, " \xC2\xB7 %llu:%02llu left",
                  static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
    return buffer;
}

}  // namespace

GameStatus compute_status(const LauncherApp& app) {
    // Comes first so that the text of a running check or download is shown unchanged and the
    // button stays disabled.
    if (app.busy) return {app.download_progress ? "..." : "CHECKING", false, app.status_text};
    const GameEntry& game = find_game(app.selected_game);
    if (app.game_running)
        return {
            "IN GAME", false,
            std::string(game.display_name) + " is running. Updates install after you close it."};
    if (!app.manifest) {
        if (app.retry_offered)
            return {"RETRY", true,
                    std::string("Can't reach ") + build::WEBSITE_HOST_NAME +
                        ". Check your internet, then click RETRY."};
        return {"CHECKING", false, "Checking for updates..."};
    }
    const std::string& newest = app.manifest->game;
    const std::string& text = app.status_text;
    const StatusKind kind = app.status_kind;
    // The empty test matters when the manifest's version is empty too, since the two would
    // otherwise count as equal. Any difference offers UPDATE, not just a newer version.
    if (app.installed_version.empty() || app.installed_version != newest) {
        // Failure messages of the last install or check stay in view.
        bool keep = kind == StatusKind::Failed || kind == StatusKind::KeptOldGame ||
                    kind == StatusKind::StartFailed;
        return {app.installed_version.empty() ? "INSTALL" : "UPDATE", true,
                keep ? text
                     : version_label(app.selected_game, newest) + " (" +
                           size_text(app.manifest->size) + ")"};
    }
    // A Failed text isn't kept here: once the versions match, it gives way to "Up to date".
    bool keep = kind == StatusKind::Installed || kind == StatusKind::KeptOldGame ||
                kind == StatusKind::Starting || kind == StatusKind::StartFailed;
    return {"PLAY", true, keep ? text : "Up to date. Ready to play"};
}

void main_action(LauncherApp& app, TimePoint now, ActionFrom from) {
    // Must stay the same test as the one for INSTALL and UPDATE in compute_status, or the button
    // would do something other than its label says.
    if (from == ActionFrom::MainButton && app.manifest &&
        (app.installed_version.empty() || app.installed_version != app.manifest->game)) {
        start_install(app, now);
        return;
    }
    if (app.busy || is_game_running(app)) return;
    if (auto other = other_running_game(app)) {
        set_status(app, StatusKind::Note,
                   *other + " is still running. Close it first: one Zumbra game at a time.");
        return;
    }
    if (app.manifest) {
        app.busy = true;
        set_status(app, StatusKind::Note, "Checking for updates...");
        start_manifest_check(app, app.selected_game, true);
    } else if (app.retry_offered) {
        // With no manifest and no retry on offer, compute_status falls back to a disabled
        // CHECKING, so this path needs no busy flag.
        app.retry_offered = false;
        start_manifest_check(app, app.selected_game, false);
    }
}

void handle_download_progress(LauncherApp& app, DownloadProgress progress, TimePoint now) {
    // Starts the measurement at the bytes already reported, so they don't count as speed.
    if (progress.first) {
        app.speed_sample_bytes = progress.received;
        app.speed_sample_at = now;
    }
    double elapsed = std::chrono::duration<double>(now - app.speed_sample_at).count();
    // Reports that come sooner leave the sample alone, so their bytes add up until the interval is
    // long enough to measure.
    if (elapsed > 0.2) {
        // A count below the sample gives 0 instead of a wrapped, huge difference.
        double gained = progress.received > app.speed_sample_bytes
                            ? static_cast<double>(progress.received - app.speed_sample_bytes)
                            : 0.0;
        double rate = gained / elapsed;
        // Averages out jumps: 2,000,000 followed by a measured 1,000,000 gives 1,500,000. The
        // first rate is taken whole, as averaging it with 0 would halve it.
        app.download_speed = app.download_speed > 0 ? 0.5 * app.download_speed + 0.5 * rate : rate;
        app.speed_sample_at = now;
        app.speed_sample_bytes = progress.received;
    }
    std::uint64_t total = progress.total != 0 ? progress.total
                          : app.manifest      ? app.manifest->size
                                              : 0;
    app.download_progress = Progress{progress.received, total};
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", app.download_speed / 1048576.0);
    std::string version = app.manifest ? app.manifest->game : std::string();
    set_status(app, StatusKind::Note,
               "Downloading " + version_label(app.selected_game, version) + ": " +
                   size_text(progress.received) + " / " + size_text(total) + " \xC2\xB7 " + rate +
                   " MB/s" + time_left(progress.received, total, app.download_speed));
}

void handle_install_finished(LauncherApp& app, InstallFinished finished, TimePoint) {
    // Cleared before the game is compared, so an install that ends after another game was selected
    // still frees the button.
    app.busy = false;
    app.download_progress.reset();
    if (finished.game_id != app.selected_game) return;
    // Read again after a failure as well, so the label follows what is found installed.
    app.installed_version = read_installed_version(app.selected_game, exe_name(app));
    if (!finished.error) {
        set_status(
            app, StatusKind::Installed,
            version_label(app.selected_game, app.installed_version) + " is installed. Have fun!");
        return;
    }
    // A transport error goes into the text as the transport worded it.
    set_status(app,
               finished.error->code == InstallError::ProgramMissing ? StatusKind::KeptOldGame
                                                                    : StatusKind::Failed,
               printable_text(install_error_text(*finished.error), kMessageTextChars));
}

}  // namespace zumbra
