// The main screen turns clicks into the right calls: gear, header links, account button, the
// launcher banner and the game tabs (which ignore clicks while busy).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/catalogue/catalogue.h"
#include "main/app/launcher_app.h"
#include "main/startup/command_line.h"
#include "main/ui/main_screen.h"
#include "main/ui/primitives.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "ui/imgui_harness.h"

namespace zumbra::ui {
namespace {

using testing::ImGuiHarness;
using testing::MouseState;

// The harness is shared by the suite, but gtest builds a new fixture, and so a new app, for each
// test. appdata is declared before test, so it is in place before the app is constructed and goes
// away after it.
class MainScreen : public testing::HarnessSuite {
  protected:
    testing::ScopedAppData appdata;
    std::unique_ptr<testing::TestApp> test = std::make_unique<testing::TestApp>();
    LauncherApp& app = test->app;

    // Draws through test->app, not the app reference, so it follows a test that replaces the
    // TestApp. The false keeps the harness from opening its canvas window around a screen that
    // opens its own.
    void draw(MouseState mouse) {
        harness->frame(
            mouse, [&] { draw_main_screen(test->app, *test->clock); }, false);
    }
    // Hover, press and release at the point, with settling frames around it.
    void click(ImVec2 at) {
        // ImGui finds the hovered window from the previous frame's layout, so the first frame only
        // gets the screen laid out under the mouse. The last frame parks the mouse off the screen,
        // so no hover carries over into the next click.
        draw({at, false});
        draw({at, false});
        draw({at, true});
        draw({at, false});
        draw({ImVec2(-1000, -1000), false});
    }
};

// Walks the header links from right to left, with labels in that order. A link is its text width
// plus 28 wide, and 18 separates neighbours: a first label 60 wide spans 916 to 1004, giving
// centre 960, and the next link ends at 898. The index must be below labels.size(), because the
// loop has no other end.
ImVec2 header_link_centre(int index_from_right, const std::vector<std::string>& labels) {
    float right = 1004;
    for (int i = 0;; ++i) {
        float left = right - (text_size(labels[i], 17).x + 28);
        if (i == index_from_right) return ImVec2((left + right) / 2, 47);
        right = left - 18;
    }
}

TEST_F(MainScreen, GearFlipsSettings) {
    click(ImVec2(1045, 47));
    EXPECT_TRUE(app.settings_open);
    click(ImVec2(1045, 47));
    EXPECT_FALSE(app.settings_open);
}

TEST_F(MainScreen, HeaderLinksOpenTheSelectedGamesPages) {
    const GameEntry& game = find_game(app.selected_game);
    // The labels must match what the header shows, since the widths of the first two decide where
    // the third one lies.
    std::vector<std::string> labels = {"Website", "Log in", "Patch notes"};
    click(header_link_centre(0, labels));
    click(header_link_centre(2, labels));
    std::vector<std::string> expected = {std::string(game.website_url) + "/",
                                         std::string(game.updates_page_url)};
    EXPECT_EQ(test->log->opened, expected);
}

TEST_F(MainScreen, AccountButtonOpensTheMatchingPanel) {
    struct Case {
        std::string account_id;
        std::string account_name;
        std::string label;
        bool opens_account;
    };
    // The account id alone decides which panel opens; an id without a name shows "..." and still
    // opens the account. The label must match the drawn one for the click to land on the button.
    const Case cases[] = {
        {"", "", "Log in", false},
        {"u1", "", "\xF0\x9F\x91\xA4 ...", true},
        {"u1", "Ana", "\xF0\x9F\x91\xA4 Ana", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        app.account_panel = panel::Closed{};
        app.account_id = c.account_id;
        app.account_name = c.account_name;
        // A leftover message is planted so that the check below proves the click clears it.
        app.account_message = "old message";
        click(header_link_centre(1, {"Website", c.label}));
        EXPECT_EQ(std::holds_alternative<panel::Account>(app.account_panel), c.opens_account);
        EXPECT_EQ(std::holds_alternative<panel::Login>(app.account_panel), !c.opens_account);
        EXPECT_TRUE(app.account_message.empty());
    }
}

TEST_F(MainScreen, BannerShowsOnlyForANewerLauncher) {
    struct Case {
        const char* newest;  // nullptr = no "launcher" field
        bool self_update_running;
        bool opens;
    };
    const Case cases[] = {
        {"3.1.10", false, true}, {"3.1.10", true, false}, {"3.1.2.0", false, false},
        {nullptr, false, false}, {"4", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newest ? c.newest : "(none)");
        test->log->opened.clear();
        app.manifests["kestro"] = Manifest{.launcher = c.newest ? c.newest : ""};
        app.self_update_running = c.self_update_running;
        click(ImVec2(550, 102));
        std::vector<std::string> expected;
        if (c.opens) expected.push_back(website_base() + "/download/");
        EXPECT_EQ(test->log->opened, expected);
    }
}

// The catalogue needs at least three games. The first click is ignored, so the selection stays on
// the first game, where the app starts; the second, at x 527, reaches index 2.
TEST_F(MainScreen, TabsSwitchGamesOnlyWhenNotBusy) {
    const GameCatalogue& games = game_catalogue();
    app.busy = true;
    click(ImVec2(127 + 200, 152));
    EXPECT_EQ(app.selected_game, games[0].id);

    app.busy = false;
    click(ImVec2(127 + 400, 152));
    EXPECT_EQ(app.selected_game, games[2].id);
}

TEST_F(MainScreen, MainButtonInstallsADifferentBuildAndOtherwiseChecksFirst) {
    const ImVec2 kMainButton(929, 585);
    struct Case {
        const char* name;
        std::optional<Manifest> manifest;
        std::string installed;
        bool retry_offered;
        bool expect_worker;   // a manifest check or an install was started
        bool expect_busy;     // PLAY's check and an install hold busy; RETRY does not
        bool expect_install;  // the install shows its progress bar
    };
    const Manifest kManifest{.game = "1.4.2", .url = "http://127.0.0.1:9/b.zip"};
    // An installed 1.4.2 equals the manifest's game version, so the click only starts a check.
    // 1.4.1 or an empty version differs from it and goes straight to an install.
    const Case cases[] = {
        {"up to date: check, then play", kManifest, "1.4.2", false, true, true, false},
        {"older build: install", kManifest, "1.4.1", false, true, true, true},
        {"not installed: install", kManifest, "", false, true, true, true},
        {"nothing known: retry", std::nullopt, "", true, true, false, false},
    };
    for (const Case& c : cases) {
        // Each case gets a new app, because a click can leave it busy or with a download under
        // way. The fixture's app reference still names the replaced object, so this test must use
        // only a.
        test = std::make_unique<testing::TestApp>();
        LauncherApp& a = test->app;
        a.manifest = c.manifest;
        a.installed_version = c.installed;
        a.retry_offered = c.retry_offered;
        a.checks_in_flight.clear();  // the start's checks have answered
        // Building the app may already have logged workers, so only growth beyond this count is
        // put down to the click.
        std::size_t spawned = test->log->spawned.size();
        click(kMainButton);
        EXPECT_EQ(test->log->spawned.size() > spawned, c.expect_worker) << c.name;
        EXPECT_EQ(a.busy, c.expect_busy) << c.name;
        EXPECT_EQ(a.download_progress.has_value(), c.expect_install) << c.name;
    }
}

}  // namespace
}  // namespace zumbra::ui
