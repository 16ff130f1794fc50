// The whole state of the running launcher. Owned by the UI thread; workers never touch it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/config/config_file.h"
#include "main/app/effects.h"
#include "main/app/messages.h"
#include "main/app/ui_context.h"
#include "main/app/workers.h"
#include "main/startup/command_line.h"

namespace zumbra {

// A game process the launcher started and keeps watching (second and third game only).
struct LaunchedGame {
    std::string game_id;
    platform::Process process;
};

// Faces of the account overlay.
namespace panel {
struct Closed {};
struct Login {};
struct Signup {};
struct RecoveryCode {
    std::string code;
};
struct Account {};
}  // namespace panel
using AccountPanel =
    std::variant<panel::Closed, panel::Login, panel::Signup, panel::RecoveryCode, panel::Account>;

// One patch-notes entry as the panel shows it.
struct NewsItem {
    std::string title;
    std::string date;
    std::string v;
    std::string url = "/updates/";
    std::optional<Texture> image;
};

// A manifest check under way, and whether another was asked for meanwhile.
struct CheckInFlight {
    bool again = false;
    bool play_after = false;  // of the one asked for meanwhile
};

// What the status line reports, which decides whether it stays when the main button changes.
enum class StatusKind : std::uint8_t {
    Note,         // checking, downloading, waiting: gives way to the button's own line
    Failed,       // a check or an install failed: stays while an install is offered
    KeptOldGame,  // an install refused a build and kept the installed game: stays throughout
    Installed,    // an install finished: stays while PLAY is offered
    Starting,     // the game is being started: stays while PLAY is offered
    StartFailed,  // the game couldn't be started: stays throughout
};

struct Progress {
    std::uint64_t received = 0;
    std::uint64_t total = 0;  // 0 = unknown
};

struct LauncherApp {
    // Infrastructure
    UiContext ui;
    MessageSender sender;
    MessageReceiver receiver;
    Effects effects;
    CommandLine command_line;
    ConfigFile config;
    std::optional<platform::TrayIcon> tray_handle;  // the tray icon; nothing without one

    // Game and update state
    std::string selected_game = "kestro";
    std::string installed_version;
    std::optional<Manifest> manifest;  // of the selected game; absent when none is known
    std::map<std::string, Manifest> manifests;
    std::map<std::string, CheckInFlight> checks_in_flight;  // by game id; at most one each
    std::string status_text = "Checking for updates...";
    StatusKind status_kind = StatusKind::Note;  // what status_text reports
    bool busy = false;
    bool self_update_running = false;
    bool self_update_allowed = true;
    // The launcher's own program, as the system named it at start (a self-update renames it
    // meanwhile); nothing when the system can't tell.
    std::optional<std::filesystem::path> own_program;
    // The digest of a launcher release that failed (lower case): never started again until the
    // manifest names another one.
    std::string refused_launcher_sha256;
    // A failed release is still at the program's path: putting the previous program back is
    // tried again at the next look at the launcher's release.
    bool launcher_restore_pending = false;
    // Ends the instance listener and so lets go of the port; nothing without a listener.
    std::shared_ptr<platform::Socket> instance_port_bell;
    // Started by a self-update: the channel on which this launcher reports, once it holds the
    // instance port and has drawn its window, that it runs.
    std::optional<platform::File> ready_channel;
    // Started by a self-update: true until the previous launcher has ended. It may still undo
    // this launcher meanwhile, so this one doesn't replace itself in the while.
    std::shared_ptr<std::atomic<bool>> previous_launcher_running;
    // The key every manifest must be signed with, from the build; none: manifests aren't signed.
    // A key of the wrong size verifies nothing.
    std::optional<std::vector<std::uint8_t>> manifest_key;
    bool retry_offered = false;
    bool game_running = false;
    std::optional<LaunchedGame> launched_game;
    std::optional<Progress> download_progress;
    double download_speed = 0;
    TimePoint speed_sample_at{};
    std::uint64_t speed_sample_bytes = 0;

    // Timers (monotonic)
    TimePoint next_check_at{};
    TimePoint next_poll_at{};
    std::optional<TimePoint> quit_at;
    std::optional<TimePoint> hide_at;  // the window goes to the tray then, unless shown meanwhile
    std::optional<TimePoint> shot_at;

    // Window and panels
    bool window_hidden = false;
    std::optional<std::string> shot_path;
    bool settings_open = false;
    AccountPanel account_panel = panel::Closed{};
    float account_panel_height = 420;
    std::map<std::string, Texture> backgrounds;

    // Patch notes
    std::vector<NewsItem> news;
    bool news_loaded = false;
    std::uint32_t news_generation = 0;
    bool news_list_in_flight = false;  // a loader hasn't sent its list yet
    bool news_load_again = false;      // a load was asked for meanwhile
    std::map<std::string, Texture> news_textures;

    // Account
    std::string account_id;
    std::string account_token;
    std::string account_name;
    std::string name_input;
    std::string password_input;
    std::string password_again_input;
    std::string account_message;
    bool account_busy = false;

    // Last, so it goes first: every worker is stopped and joined while the state is still whole.
    Workers workers;
};

// Sets the status line and what it reports, together.
inline void set_status(LauncherApp& app, StatusKind kind, std::string text) {
    app.status_kind = kind;
    app.status_text = std::move(text);
}

}  // namespace zumbra
