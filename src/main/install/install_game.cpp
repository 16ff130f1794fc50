#include "main/install/install_game.h"

#include "core/catalogue/catalogue.h"
#include "core/install/install.h"
#include "core/locations/locations.h"
#include "core/platform/platform.h"
#include "main/update/manifest.h"

namespace zumbra {

void start_install(LauncherApp& app, TimePoint now) {
    if (!app.manifest || app.manifest->url.empty()) return;
    const Manifest& manifest = *app.manifest;
    InstallJob job{app.selected_game, manifest.url, manifest.sha256, manifest.game, exe_name(app)};
    job.size = manifest.size;
    app.busy = true;
    app.download_progress = Progress{0, manifest.size};
    app.download_speed = 0;
    app.speed_sample_at = now;
    app.speed_sample_bytes = 0;
    set_status(app, StatusKind::Note,
               "Downloading " + version_label(app.selected_game, job.version) + "...");

    app.effects.spawn([job = std::move(job), sender = app.sender, ui = app.ui] {
        // The first piece is reported at once, later ones at most every 250 ms.
        TimePoint reported = Clock::now() - std::chrono::seconds(1);
        auto progress = [&](std::uint64_t received, std::uint64_t total) {
            TimePoint now = Clock::now();
            if (now - reported < std::chrono::milliseconds(250)) return;
            reported = now;
            if (sender.send(DownloadProgress{received, total})) request_repaint(ui);
        };
        std::optional<InstallFailure> error = run_install(job, progress);
        if (sender.send(InstallFinished{job.game_id, std::move(error)})) request_repaint(ui);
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
    app.effects.spawn([game_id = app.selected_game, folder = install_dir(app.selected_game),
                       sender = app.sender, ui = app.ui] {
        platform::remove_tree(folder);
        if (sender.send(UninstallFinished{game_id})) request_repaint(ui);
    });
}

void handle_uninstall_finished(LauncherApp& app, const UninstallFinished& message) {
    app.busy = false;
    if (message.game_id == app.selected_game) app.installed_version.clear();
}

}  // namespace zumbra
