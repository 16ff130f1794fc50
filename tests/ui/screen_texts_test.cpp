// The words each screen shows, read from what the real drawing code paints in a headless frame:
// the main button and status line in each state, the footer, the header, the tabs, the patch
// notes' heading and messages, the settings panel and every face of the account dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "build_config.h"
#include "main/app/launcher_app.h"
#include "main/ui/main_screen.h"
#include "main/ui/primitives.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "ui/imgui_harness.h"

namespace zumbra::ui {
namespace {

// The raw bytes are the UTF-8 form of the middle dot, with three spaces on either side. Texts are
// compared whole, so the spacing counts: the header and the news lines put two spaces around their
// dot and the settings panel only one, which is why they don't use this constant.
const std::string kDot = "   \xC2\xB7   ";

// Each test puts a headless app into some state by setting its fields directly, has painted() draw
// it, then looks the result up: at() where the place matters, shows() where only the words do.
class ScreenTexts : public testing::HarnessSuite {
  protected:
    // Declared before the app because members are built in order: the scoped data folder has to be
    // in place when TestApp starts up, and has to outlast it.
    testing::ScopedAppData appdata;
    std::unique_ptr<testing::TestApp> test = std::make_unique<testing::TestApp>();
    // Bound once, to the app the fixture was built with. A test that replaces `test` has to go
    // through test->app from then on.
    LauncherApp& app = test->app;

    void SetUp() override { app.checks_in_flight.clear(); }

    // The texts of one frame of the app's main screen (after a settling one, for dialogs that
    // measure themselves).
    std::vector<PaintedText> painted(LauncherApp& shown) {
        // The pointer sits far outside the window with its button up, so no hover or press can
        // affect what is painted.
        auto draw = [&] {
            harness->frame(
                {ImVec2(-1000, -1000), false}, [&] { draw_main_screen(shown, *test->clock); },
                false);
        };
        draw();
        std::vector<PaintedText> texts;
        // Recording starts only after the first draw, so the settling frame's texts never reach
        // the list.
        record_painted_texts(&texts);
        draw();
        // The recorder was handed the address of a local vector, so it has to be detached before
        // this function returns.
        record_painted_texts(nullptr);
        return texts;
    }

    // The text painted at this anchor and size, or "(nothing)".
    static std::string at(const std::vector<PaintedText>& texts, ImVec2 where, float size) {
        // Coordinates and size are compared exactly, without tolerance, and the first match wins.
        // A text moved by one pixel gives "(nothing)", which a failure message tells apart from an
        // empty text.
        for (const PaintedText& t : texts)
            if (t.at.x == where.x && t.at.y == where.y && t.size == size) return t.text;
        return "(nothing)";
    }
    // The whole text has to match, not a part of it; its place and size are ignored.
    static bool shows(const std::vector<PaintedText>& texts, const std::string& text) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const PaintedText& t) { return t.text == text; });
    }
};

const ImVec2 kButtonCentre(929, 585), kStatusAt(46, 556), kFooterAt(46, 604);

TEST_F(ScreenTexts, MainButtonStatusLineAndFooterInEachState) {
    // The size is 35 * 1048576 bytes, which the status line shows as "35 MB".
    const Manifest manifest{.game = "1.4.2", .url = "http://127.0.0.1:9/b.zip", .size = 36700160};
    const std::string launcher =
        "Launcher " + std::string(build::LAUNCHER_VERSION) + " (" + build::PLATFORM_NAME + ")";
    struct Case {
        const char* what;
        std::function<void(LauncherApp&)> set;
        std::string label, status, footer;
    };
    const Case cases[] = {
        {"nothing known yet", [](LauncherApp&) {}, "CHECKING", "Checking for updates...",
         "Installed: nothing yet" + kDot + "Newest: checking..." + kDot + launcher},
        {"the check failed", [](LauncherApp& a) { a.retry_offered = true; }, "RETRY",
         "Can't reach www.zumbra.example. Check your internet, then click RETRY.",
         "Installed: nothing yet" + kDot + "Newest: checking..." + kDot + launcher},
        {"not installed", [&](LauncherApp& a) { a.manifest = manifest; }, "INSTALL",
         "Open Beta 1.4.2 (35 MB)",
         "Installed: nothing yet" + kDot + "Newest: Open Beta 1.4.2" + kDot + launcher},
        {"an older build",
         [&](LauncherApp& a) {
             // The installed 1.4.1 differs from the manifest's 1.4.2, so the button offers UPDATE;
             // the next case makes the two equal and gets PLAY.
             a.manifest = manifest;
             a.installed_version = "1.4.1";
         },
         "UPDATE", "Open Beta 1.4.2 (35 MB)",
         "Installed: Open Beta 1.4.1" + kDot + "Newest: Open Beta 1.4.2" + kDot + launcher},
        {"up to date",
         [&](LauncherApp& a) {
             a.manifest = manifest;
             a.installed_version = "1.4.2";
         },
         "PLAY", "Up to date. Ready to play",
         "Installed: Open Beta 1.4.2" + kDot + "Newest: Open Beta 1.4.2" + kDot + launcher},
        {"downloading",
         [&](LauncherApp& a) {
             a.manifest = manifest;
             a.busy = true;
             a.download_progress = Progress{1048576, 36700160};
             // The text is set by hand and expected back unchanged, so this case checks that the
             // line shows status_text, not how the amounts or the speed are worked out.
             a.status_text = "Downloading Open Beta 1.4.2: 1 MB / 35 MB \xC2\xB7 0.5 MB/s";
         },
         "...", "Downloading Open Beta 1.4.2: 1 MB / 35 MB \xC2\xB7 0.5 MB/s",
         "Installed: nothing yet" + kDot + "Newest: Open Beta 1.4.2" + kDot + launcher},
        {"the game runs",
         [&](LauncherApp& a) {
             a.manifest = manifest;
             a.installed_version = "1.4.2";
             // The versions match as in "up to date", so this flag alone turns PLAY into IN GAME.
             a.game_running = true;
         },
         "IN GAME", "Zumbra Kestro is running. Updates install after you close it.",
         "Installed: Open Beta 1.4.2" + kDot + "Newest: Open Beta 1.4.2" + kDot + launcher},
        {"the game is starting",
         [&](LauncherApp& a) {
             a.manifest = manifest;
             a.installed_version = "1.4.2";
             // Only the status line changes here: game_running is still false, so the button stays
             // at PLAY.
             set_status(a, StatusKind::Starting, "Starting Zumbra Kestro...");
         },
         "PLAY", "Starting Zumbra Kestro...",
         "Installed: Open Beta 1.4.2" + kDot + "Newest: Open Beta 1.4.2" + kDot + launcher},
    };
    for (const Case& c : cases) {
        // A new app for each case keeps flags such as busy or game_running from leaking into the
        // next one.
        test = std::make_unique<testing::TestApp>();
        // SetUp cleared only the fixture's first app, so each replacement needs the same.
        test->app.checks_in_flight.clear();
        c.set(test->app);
        std::vector<PaintedText> texts = painted(test->app);
        EXPECT_EQ(at(texts, kButtonCentre, 30), c.label) << c.what;
        EXPECT_EQ(at(texts, kStatusAt, 18), c.status) << c.what;
        EXPECT_EQ(at(texts, kFooterAt, 13), c.footer) << c.what;
    }
}

TEST_F(ScreenTexts, HeaderTabsAndPatchNotes) {
    std::vector<PaintedText> texts = painted(app);
    // The edition is the system the launcher was built for: "LINUX EDITION", "WINDOWS EDITION".
    const std::string edition =
        "FREE TO PLAY  \xC2\xB7  " + testing::upper(build::PLATFORM_NAME) + " EDITION";
    for (const std::string& text :
         {std::string("Zumbra Kestro"), edition, std::string("Website"), std::string("Log in"),
          std::string("Patch notes"), std::string("Zumbra Varnik"), std::string("Zumbra Olumbra"),
          std::string("LATEST UPDATES"), std::string("Loading patch notes...")})
        EXPECT_TRUE(shows(texts, text)) << text;

    // Loaded with an empty list is how a failed fetch looks; before this flag is set, the same
    // empty list reads "Loading patch notes...".
    app.news_loaded = true;
    EXPECT_EQ(at(painted(app), ImVec2(32, 330), 16), "Couldn't load the patch notes.");
    // The last field is the missing image, which brings up the "No preview image" text.
    app.news = {NewsItem{"Harbour lights", "2025-03-07", "Open Beta 1.4.2", "/updates/1-4-2",
                         std::nullopt}};
    texts = painted(app);
    EXPECT_TRUE(shows(texts, "Harbour lights"));
    EXPECT_TRUE(shows(texts, "Open Beta 1.4.2  \xC2\xB7  2025-03-07"));
    EXPECT_TRUE(shows(texts, "No preview image for this update"));
}

TEST_F(ScreenTexts, SettingsPanel) {
    app.settings_open = true;
    std::vector<PaintedText> texts = painted(app);
    for (const char* text :
         {"Quit the launcher when the game starts (off: it waits in the tray)", "Desktop shortcut",
          "Start menu shortcut", "Closing the window keeps it in the tray", "Check for updates",
          "Open the game folder", "Repair (download the game again)", "Uninstall the game"})
        EXPECT_TRUE(shows(texts, text)) << text;
    EXPECT_TRUE(shows(texts, "Launcher " + std::string(build::LAUNCHER_VERSION) + " \xC2\xB7 " +
                                 build::PLATFORM_NAME + " edition"));
}

TEST_F(ScreenTexts, EveryFaceOfTheAccountDialog) {
    struct Case {
        AccountPanel face;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {panel::Login{},
         {"Log in", "Log in once here and the game starts logged in.", "Create an account",
          "Forgot your password? (website)", "Close"}},
        {panel::Signup{},
         {"New account", "Create account", "Back",
          "No email needed. You get a recovery code: write it down, it's the only way to reset "
          "your password."}},
        {panel::RecoveryCode{"ABCD-EFGH"},
         {"Your recovery code", "ABCD-EFGH", "Copy", "I wrote it down"}},
        {panel::Account{},
         {"Your account", "Logged in as Ana. The game starts logged in with this account.",
          "Account page on www.zumbra.example", "Log out", "Close"}},
    };
    // The account face needs the name for "Logged in as Ana"; the other faces are drawn with the
    // same session set.
    app.account_id = "u1";
    app.account_name = "Ana";
    for (const Case& c : cases) {
        // One app goes through all the faces, and painted()'s settling frame lets the dialog
        // measure itself anew for each.
        app.account_panel = c.face;
        std::vector<PaintedText> texts = painted(app);
        // Only the listed texts are required, so an extra one on a face doesn't fail. The number
        // in the message is the variant's index, not the row in this table.
        for (const std::string& text : c.texts)
            EXPECT_TRUE(shows(texts, text)) << text << " (face " << c.face.index() << ")";
    }
}

}  // namespace
}  // namespace zumbra::ui
