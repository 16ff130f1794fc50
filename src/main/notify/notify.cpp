#include "main/notify/notify.h"

#include "core/catalogue/catalogue.h"
#include "core/version/version.h"
#include "main/app/launcher_app.h"
#include "main/update/manifest.h"

namespace zumbra {

void announce_new_version(LauncherApp& app, const Manifest& manifest) {
    if (app.selected_game != "kestro") return;
    if (!get_bool(app.config, "win", "notify", false)) return;
    const std::string& version = manifest.game;
    std::string notified = get_text(app.config, "win", "notified", "");
    if (notified.empty()) {
        // The first version seen is the baseline, not news.
        set_text(app.config, "win", "notified", version);
        save_config(app.config);
        return;
    }
    if (version == notified || !version_newer_signed_fields(version, notified)) return;
    // Stored before showing, so a notification that fails is not retried for this version.
    set_text(app.config, "win", "notified", version);
    save_config(app.config);
    app.effects.show_notification("Zumbra Kestro " + version_label("kestro", version) + " is out",
                                  app.game_running ? "It installs when you close the game."
                                                   : "Open the launcher to play it.");
}

}  // namespace zumbra
