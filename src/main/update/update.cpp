#include "main/update/update.h"

#include "build_config.h"
#include "core/catalogue/catalogue.h"
#include "core/install/partial_download.h"
#include "core/locations/locations.h"
#include "core/net/fetch_json.h"
#include "core/text/ascii.h"
#include "core/version/version.h"
#include "main/app/launcher_app.h"
#include "main/install/install_game.h"
#include "main/launch/launch.h"
#include "main/news/news.h"
#include "main/notify/notify.h"
#include "main/selfupdate/self_update.h"
#include "main/startup/command_line.h"
#include "main/update/manifest.h"

namespace zumbra {
namespace {

// Step one of every arrival: a newer launcher, announced by the first game's manifest.
void consider_launcher_update(LauncherApp& app, const Manifest& manifest) {
    app.manifests["kestro"] = manifest;
    const std::string& newest = manifest.launcher;  // empty reads as 0: never newer
    if (!app.self_update_allowed || app.busy || app.self_update_running) return;
    if (app.previous_launcher_running && app.previous_launcher_running->load()) return;
    if (app.launcher_restore_pending) {
        // A failed release still sits at the program's path: that comes first.
        app.busy = true;
        app.self_update_running = true;
        start_launcher_restore(app);
        return;
    }
    if (!version_newer_signed_fields(newest, build::LAUNCHER_VERSION)) return;
    const std::string& url = manifest.launcher_url;
    const std::string& sha256 = manifest.launcher_sha256;
    // Without a digest the new launcher couldn't be checked; the banner offers the download
    // page instead. A release that failed once fails again: it waits for another one.
    if (url.empty() || sha256.empty() || ascii_lower(sha256) == app.refused_launcher_sha256) return;
    app.busy = true;
    app.self_update_running = true;
    set_status(app, StatusKind::Note, "Updating the launcher to " + newest + "...");
    start_self_update(app, url, sha256, newest);
}

// The game's manifest at url, on a worker. With a key the manifest's exact bytes must come with
// a valid signature beside them (url + ".sig", fetched with the same "t="), and be in date.
std::optional<Manifest> fetch_manifest(const std::string& url,
                                       const std::optional<std::vector<std::uint8_t>>& key,
                                       std::stop_token stop) {
    if (!key) {
        std::optional<nlohmann::json> document = fetch_json(url, stop);
        return document ? read_manifest(*document) : std::nullopt;
    }
    constexpr std::size_t kMaxSignature = 1024;
    long long seconds = unix_now();
    std::optional<std::string> bytes = fetch_body(url, seconds, kMaxFetchedJson, stop);
    if (!bytes || stop.stop_requested()) return std::nullopt;
    std::optional<std::string> signature = fetch_body(url + ".sig", seconds, kMaxSignature, stop);
    if (!signature) return std::nullopt;
    return read_signed_manifest(*bytes, *signature, *key, unix_now());
}

// The decisions themselves, once the check's bookkeeping is done.
void decide_on_manifest(LauncherApp& app, ManifestChecked message, TimePoint now) {
    // Another game's manifest served at this game's address, or a signed manifest older than
    // one taken before (a replay), counts as no answer: neither can put another game's build in
    // this game's folder, roll a game or the launcher back, or move this game's replay mark.
    bool usable = message.result.has_value() && is_manifest_of(*message.result, message.game_id) &&
                  accept_signed_at(app, message.game_id, *message.result);
    if (usable && message.game_id == "kestro") consider_launcher_update(app, *message.result);

    if (message.game_id != app.selected_game) {
        if (usable) app.manifests[message.game_id] = *message.result;
        return;
    }
    if (message.play_after) {
        app.busy = false;
        if (!usable) {
            set_status(app, StatusKind::Failed,
                       "Couldn't check for updates. Check your internet and try again.");
            return;
        }
        if (message.result->game != app.installed_version)
            apply_manifest(app, *message.result, now);
        else
            launch_game(app, *message.result, now);
        return;
    }
    if (usable)
        apply_manifest(app, *message.result, now);
    else if (!app.manifest)
        app.retry_offered = true;  // silent: the main button offers RETRY
}

}  // namespace

void start_manifest_check(LauncherApp& app, std::string_view game_id, bool play_after) {
    // Requests that pile up while a check runs (a flood of "update" lines, say) become one
    // more check once it has answered.
    auto [in_flight, fresh] = app.checks_in_flight.try_emplace(std::string(game_id));
    if (!fresh) {
        in_flight->second.again = true;
        in_flight->second.play_after = in_flight->second.play_after || play_after;
        return;
    }
    std::string url = website_base() + std::string(find_game(game_id).manifest_path);
    start_worker(
        app.workers, app.effects,
        [url, game = std::string(game_id), play_after, key = app.manifest_key, sender = app.sender,
         ui = app.ui](std::stop_token stop) {
            std::optional<Manifest> result = fetch_manifest(url, key, stop);
            if (stop.stop_requested()) return;
            send_and_wake(sender, ui, ManifestChecked{game, std::move(result), play_after});
        });
}

void check_all_games(LauncherApp& app) {
    for (const GameEntry& row : game_catalogue()) start_manifest_check(app, row.id, false);
    start_news_load(app);
}

void check_for_updates(LauncherApp& app) {
    if (app.busy) return;
    set_status(app, StatusKind::Note, "Checking for updates...");
    start_manifest_check(app, app.selected_game, false);
}

void select_game(LauncherApp& app, std::string_view game_id, TimePoint) {
    if (app.busy || game_id == app.selected_game || !is_catalogue_id(game_id)) return;
    app.selected_game = std::string(game_id);
    set_text(app.config, "launcher", "game", app.selected_game);
    save_config(app.config);
    auto cached = app.manifests.find(app.selected_game);
    app.manifest = cached == app.manifests.end() ? std::nullopt : std::optional(cached->second);
    app.installed_version = read_installed_version(app.selected_game, exe_name(app));
    app.game_running = is_game_running(app);
    app.retry_offered = false;
    set_status(app, StatusKind::Note, "Checking for updates...");
    start_manifest_check(app, app.selected_game, false);
    start_news_load(app);
}

void handle_manifest_checked(LauncherApp& app, ManifestChecked message, TimePoint now) {
    std::optional<CheckInFlight> follow_up;
    if (auto it = app.checks_in_flight.find(message.game_id); it != app.checks_in_flight.end()) {
        if (it->second.again) follow_up = it->second;
        app.checks_in_flight.erase(it);
    }
    std::string game = message.game_id;
    decide_on_manifest(app, std::move(message), now);
    if (follow_up) start_manifest_check(app, game, follow_up->play_after);
}

void apply_manifest(LauncherApp& app, const Manifest& manifest, TimePoint now) {
    app.manifest = manifest;
    app.manifests[app.selected_game] = manifest;
    if (app.selected_game == "kestro") {
        announce_new_version(app, manifest);
        if (manifest.exe_as_sent) {
            set_text(app.config, "launcher", "exe", *manifest.exe_as_sent);
            save_config(app.config);
        }
    }
    // A download kept for resuming is of no use once the manifest names another build.
    if (!app.busy)
        discard_partial_download_unless(app.selected_game, manifest.url, manifest.sha256);
    app.installed_version = read_installed_version(app.selected_game, exe_name(app));
    app.retry_offered = false;
    if (!app.busy && !app.game_running && app.installed_version != manifest.game)
        start_install(app, now);
}

}  // namespace zumbra
