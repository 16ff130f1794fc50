#include "main/install/install_game.h"

#include "core/catalogue/catalogue.h"
#include "core/install/install.h"
#include "core/install/partial_download.h"
#include "core/locations/locations.h"
#include "core/platform/platform.h"
#include "main/app/launcher_app.h"
#include "main/update/manifest.h"

namespace zumbra {

void start_install(LauncherApp& app, TimePoint now) {
    if (!app.manifest || app.manifest->url.empty()) return;
    const Manifest& manifest = *app.manifest;
    InstallJob job{app.selected_game, manifest.url, manifest.sha256, manifest.game, exe_name(app)};
    job.size = manifest.size;
    job.pieces = manifest.pieces;
    app.busy = true;
    app.download_progress = Progress{0, manifest.size};
    app.download_speed = 0;
    app.speed_sample_at = now;
    app.speed_sample_bytes = 0;
    set_status(app, StatusKind::Note,
               "Downloading " + version_label(app.selected_game, job.version) + "...");

    start_worker(app.workers, app.effects,
                 [job = std::move(job), sender = app.sender, ui = app.ui](std::stop_token stop) {
                     // The first piece is reported at once, later ones at most every 250 ms.
                     TimePoint reported = Clock::now() - std::chrono::seconds(1);
                     bool first = true;
                     auto progress = [&](std::uint64_t received, std::uint64_t total) {
                         TimePoint now = Clock::now();
                         if (now - reported < std::chrono::milliseconds(250)) return;
                         reported = now;
                         send_and_wake(sender, ui, DownloadProgress{received, total, first});
                         first = false;
                     };
                     // A stop cuts the download off; the install then ends before the swap, with
                     // the old install kept.
                     HttpAgent agent = download_agent();
                     agent.stop = std::move(stop);
                     std::optional<InstallFailure> error;
                     try {
                         error = run_install(job, progress, agent);
                     } catch (...) {
                         // Out of memory, say: the install fails and says so, and busy ends.
                         error = InstallFailure{InstallError::WriteFailed};
                     }
                     send_and_wake(sender, ui, InstallFinished{job.game_id, std::move(error)});
                 });
}

void repair_game(LauncherApp& app, TimePoint now) {
    if (!app.manifest) return;
    start_install(app, now);
}

void uninstall_game(LauncherApp& app) {
    if (app.busy) return;
    // A big install takes long to delete; busy keeps installs and game switches away meanwhile.
    app.busy = true;
    start_worker(app.workers, app.effects,
                 [game_id = app.selected_game, folder = install_dir(app.selected_game),
                  sender = app.sender, ui = app.ui](std::stop_token) {
                     platform::remove_tree(folder);
                     // A download of the game kept for resuming goes with it.
                     discard_partial_download_unless(game_id, {}, {});
                     send_and_wake(sender, ui, UninstallFinished{game_id});
                 });
}

void handle_uninstall_finished(LauncherApp& app, const UninstallFinished& message) {
    app.busy = false;
    if (message.game_id == app.selected_game) app.installed_version.clear();
}

}  // namespace zumbra
