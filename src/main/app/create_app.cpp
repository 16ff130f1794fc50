/*
 * Assembles the launcher's state in dependency order. The message channel and effects come first
 * because the instance server, tray and account request are given them or work through them.
 * Config then picks the game, interrupted installs are recovered, and only after that are the
 * installed version and running state read. Update checks and the account load start last, and the
 * command line may finally open a panel.
 */
#include "main/app/create_app.h"

#include "assets/assets.h"
#include "build_config.h"
#include "core/catalogue/catalogue.h"
#include "core/desktop/desktop.h"
#include "core/image/image.h"
#include "core/install/install.h"
#include "core/locations/locations.h"
#include "core/shared/shared_files.h"
#include "main/account/account.h"
#include "main/app/launcher_app.h"
#include "main/frame/frame.h"
#include "main/launch/launch.h"
#include "main/startup/instance.h"
#include "main/status/status.h"
#include "main/tray/tray.h"
#include "main/update/manifest.h"
#include "main/update/update.h"

namespace zumbra {
namespace {

std::map<std::string, Texture> load_backgrounds(const UiContext& ui) {
    std::map<std::string, Texture> textures;
    for (const GameEntry& row : game_catalogue()) {
        auto picture = decode_image(assets::background(row.id));
        if (!picture) continue;  // that game falls back to the first game's picture
        Texture texture = upload_texture(ui, *picture, row.id);
        // A failed upload has id 0 and is left out, so every stored texture is usable.
        if (texture.id != 0) textures.emplace(row.id, texture);
    }
    return textures;
}

}  // namespace

LauncherApp create_app(AppStart start) {
    LauncherApp app;
    app.ui = start.ui;
    app.effects = std::move(start.effects);
    app.command_line = std::move(start.command_line);
    // Refers to the app's copy, because the one in start has just been moved from.
    const CommandLine& cl = app.command_line;
    TimePoint now = start.now;

    auto [sender, receiver] = make_channel<WorkerMessage>();
    app.sender = sender;
    app.receiver = std::move(receiver);
    if (start.listener)
        app.instance_port_bell = start_instance_server(
            app.workers, app.effects, std::move(*start.listener), app.sender, app.ui);
    app.ready_channel = std::move(start.ready_channel);
    // Stays null on an ordinary start, so code reading the flag must test the pointer first.
    if (app.ready_channel)
        app.previous_launcher_running = std::make_shared<std::atomic<bool>>(true);
    start_timer_thread(app);

    app.config = load_config(data_dir() / "launcher.cfg");
    std::string game = get_text(app.config, "launcher", "game", "kestro");
    // A saved id that is not in the catalogue falls back here, so later lookups by game id get a
    // known one.
    app.selected_game = is_catalogue_id(game) ? game : "kestro";
    app.backgrounds = load_backgrounds(app.ui);

    app.self_update_allowed = !has_flag(cl, "--no-self-update");
    app.own_program = platform::executable_path();
    app.manifest_key = build_manifest_key();
    app.shot_path = flag_value(cl, "--shot=");
    app.window_hidden = has_flag(cl, "--tray");
    // The first timed check can wait ten minutes because check_all_games runs below, while the
    // poll is due at once.
    app.next_check_at = now + std::chrono::seconds(600);
    app.next_poll_at = now;
    app.speed_sample_at = now;

    // Covers every game, not just the selected one, and comes before the version is read so that
    // the read sees the recovered install.
    for (const GameEntry& row : game_catalogue()) recover_interrupted_install(row.id);
    app.installed_version = read_installed_version(app.selected_game, exe_name(app));
    // Known before the first manifest arrives, so a launcher started while the game runs never
    // installs over it.
    app.game_running = is_game_running(app);
    app.tray_handle = create_tray(app.sender, app.ui, app.effects.exit_process);
    apply_desktop_integration(app.config);
    write_launcher_path();
    check_all_games(app);
    // With no stored id no request goes out; otherwise the name stays empty until the reply is
    // handled.
    load_account(app);
    if (has_flag(cl, "--update")) check_for_updates(app);

    // Without the flag this is empty and equals none of the names below, so no panel opens.
    auto open = flag_value(cl, "--open=");
    if (open == "settings") app.settings_open = true;
    if (open == "login") app.account_panel = panel::Login{};
    if (open == "signup") app.account_panel = panel::Signup{};
    return app;
}

}  // namespace zumbra
