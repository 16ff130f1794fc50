// Announcing new versions of the first game: once per version, only forward, only when asked.
#include <gtest/gtest.h>

#include "core/locations/locations.h"
#include "main/app/launcher_app.h"
#include "main/notify/notify.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

using Notification = std::pair<std::string, std::string>;

// Runs announce_new_version over a table of settings, stored versions and offered versions. Each
// row gets its own app data folder and TestApp, then checks the version kept in the config, the
// copy in launcher.cfg and the notifications logged.
TEST(AnnounceNewVersion, OncePerNewerVersionOfTheFirstGame) {
    struct Case {
        const char* name;
        std::string selected;
        const char* notify;
        std::string notified;
        std::string version;
        bool running;
        std::string notified_after;
        std::optional<Notification> shown;
    };
    const Notification to_play{"Zumbra Kestro Open Beta 1.10 is out",
                               "Open the launcher to play it."};
    // Versions compare part by part as numbers: 1.10 follows 1.4 because 10 is greater than 4,
    // while 1.4.0 equals 1.4 and changes nothing. An empty stored version takes 1.4 as its
    // baseline silently. When the game or the setting rules an announcement out, the stored
    // version stays as it was too.
    const Case cases[] = {
        {"baseline", "kestro", "true", "", "1.4", false, "1.4", std::nullopt},
        {"1.10 after 1.4", "kestro", "true", "1.4", "1.10", false, "1.10", to_play},
        {"while the game runs", "kestro", "true", "1.4", "1.10", true, "1.10",
         Notification{"Zumbra Kestro Open Beta 1.10 is out",
                      "It installs when you close the game."}},
        {"prototype numbering", "kestro", "true", "1.4", "12.1", false, "12.1",
         Notification{"Zumbra Kestro Prototype 12.1 is out", "Open the launcher to play it."}},
        {"1.4.0 after 1.4", "kestro", "true", "1.4", "1.4.0", false, "1.4", std::nullopt},
        {"1.9 after 2.0", "kestro", "true", "2.0", "1.9", false, "2.0", std::nullopt},
        {"same version", "kestro", "true", "1.4", "1.4", false, "1.4", std::nullopt},
        {"another game selected", "varnik", "true", "1.4", "1.10", false, "1.4", std::nullopt},
        {"notifications off", "kestro", "false", "1.4", "1.10", false, "1.4", std::nullopt},
        {"notify neither true nor false", "kestro", "yes", "1.4", "1.10", false, "1.4",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedAppData appdata;
        testing::TestApp t;
        LauncherApp& app = t.app;
        app.selected_game = c.selected;
        app.game_running = c.running;
        set_raw(app.config, "win", "notify", c.notify);
        // The baseline row leaves the key out altogether instead of storing an empty text.
        if (!c.notified.empty()) set_text(app.config, "win", "notified", c.notified);

        announce_new_version(app, Manifest{.game = c.version});

        EXPECT_EQ(get_text(app.config, "win", "notified", ""), c.notified_after);
        // Reloading from disk shows that the new version was saved and not just changed in memory;
        // otherwise a restart would announce it again.
        if (c.notified_after != c.notified) {
            EXPECT_EQ(get_text(load_config(data_dir() / "launcher.cfg"), "win", "notified", ""),
                      c.notified_after)
                << "saved before anything is shown";
        }
        // Comparing whole lists catches an unwanted or repeated notification as well as a missing
        // one.
        std::vector<Notification> expected;
        if (c.shown) expected.push_back(*c.shown);
        EXPECT_EQ(t.log->notifications, expected);
    }
}

}  // namespace
}  // namespace zumbra
