// The settings panel in the real main screen: what its switches show and store, what its
// actions do (and refuse while busy), and when it closes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/locations/locations.h"
#include "core/platform/platform.h"
#include "core/text/path_text.h"
#include "main/app/launcher_app.h"
#include "main/frame/frame.h"
#include "main/ui/main_screen.h"
#include "main/ui/primitives.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "ui/imgui_harness.h"

namespace zumbra::ui {
namespace {

using testing::MouseState;
using testing::read_file;
using testing::write_file;

const char* const kSwitchKeys[] = {"quit_on_play", "notify",    "desktop",
                                   "startmenu",    "autostart", "tray_on_close"};

ImVec2 switch_row(int i) {
    return ImVec2(800, 81 + 32.0f * i + 15);
}
ImVec2 action_row(int j) {
    return ImVec2(800, 285 + 32.0f * j + 15);
}

class SettingsPanel : public testing::HarnessSuite {
  protected:
    testing::ScopedAppData appdata;
    std::unique_ptr<testing::TestApp> test = std::make_unique<testing::TestApp>();
    LauncherApp& app = test->app;

    void SetUp() override {
        app.settings_open = true;
        app.news = {NewsItem{"First", "2025-03-07", "Open Beta 1.4.2", "/updates/1", {}},
                    NewsItem{"Second", "2025-03-06", "Open Beta 1.4.1", "/updates/2", {}},
                    NewsItem{"Third", "2025-03-01", "Open Beta 1.4.0", "/updates/3", {}}};
        app.news_loaded = true;
    }
    void draw(MouseState mouse) {
        harness->frame(
            mouse, [&] { draw_main_screen(app, *test->clock); }, false);
    }
    void click(ImVec2 at) {
        draw({at, false});
        draw({at, true});
        draw({at, false});
        draw({ImVec2(-1000, -1000), false});
    }
    // Whether row i's box is painted ticked (filled with the accent colour) in the last frame.
    bool ticked(int i) {
        draw({ImVec2(-1000, -1000), false});
        float middle = 81 + 32.0f * i + 15;
        ImU32 accent = to_imgui(palette::accent);
        ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                if (v.col == accent && v.pos.x >= 561 && v.pos.x <= 579 && v.pos.y >= middle - 9 &&
                    v.pos.y <= middle + 9)
                    return true;
        return false;
    }
    std::string stored(const char* key) {
        const char* section = std::string_view(key) == "quit_on_play" ? "launcher" : "win";
        return get_text(load_config(data_dir() / "launcher.cfg"), section, key, "<none>");
    }
};

TEST_F(SettingsPanel, SwitchesShowTheirDefaultsAndStoreTheNegation) {
    const bool defaults[] = {false, false, true, true, false, false};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ticked(i), defaults[i]) << kSwitchKeys[i];

    // A value that is neither true nor false reads as the default.
    set_raw(app.config, "win", "desktop", "yes");
    set_raw(app.config, "win", "autostart", "yes");
    EXPECT_TRUE(ticked(2));
    EXPECT_FALSE(ticked(4));

    for (int i = 0; i < 6; ++i) {
        click(switch_row(i));
        EXPECT_EQ(stored(kSwitchKeys[i]), defaults[i] ? "false" : "true") << kSwitchKeys[i];
        EXPECT_EQ(ticked(i), !defaults[i]) << kSwitchKeys[i];
        EXPECT_TRUE(app.settings_open) << "a switch keeps the panel open";
    }
    click(switch_row(0));
    EXPECT_EQ(stored("quit_on_play"), "false");
}

TEST_F(SettingsPanel, OnlyTheDesktopSwitchesReapplyTheShortcuts) {
    // The Linux menu entry stands for the shortcuts; Windows' own are the platform tests' part.
    const std::optional<std::string> data_home = platform::env("XDG_DATA_HOME");
    if (!data_home) GTEST_SKIP() << "no XDG_DATA_HOME: not a Linux desktop";
    std::filesystem::path menu_entry =
        path_from_text(*data_home) / "applications" / "zumbra-kestro.desktop";
    std::filesystem::remove(menu_entry);  // deleted by hand since the start
    click(switch_row(0));                 // quit_on_play: the settings file only
    EXPECT_FALSE(std::filesystem::exists(menu_entry));
    click(switch_row(1));  // notify: a notification, no shortcuts
    EXPECT_FALSE(std::filesystem::exists(menu_entry));
    click(switch_row(5));  // tray_on_close: the shortcuts are applied again
    EXPECT_TRUE(std::filesystem::exists(menu_entry));
}

TEST_F(SettingsPanel, NotificationsSwitchedOnConfirmOncePerClick) {
    const std::pair<std::string, std::string> confirmation = {
        "Zumbra Launcher",
        "Notifications are on. You'll get one when a new Zumbra Kestro update is out."};
    click(switch_row(1));
    click(switch_row(1));  // off again: nothing
    click(switch_row(1));
    EXPECT_EQ(test->log->notifications,
              (std::vector<std::pair<std::string, std::string>>{confirmation, confirmation}));
    EXPECT_EQ(stored("notify"), "true");
}

TEST_F(SettingsPanel, ActionsCloseThePanelAndActOnTheSelectedGame) {
    app.selected_game = "varnik";
    ASSERT_FALSE(std::filesystem::exists(install_dir("varnik")));
    click(action_row(1));
    EXPECT_FALSE(app.settings_open);
    EXPECT_TRUE(std::filesystem::is_directory(install_dir("varnik"))) << "made before opening";
    EXPECT_EQ(test->log->opened, std::vector<std::string>{path_text(install_dir("varnik"))});

    write_file(install_dir("varnik") / "version.txt", "1.0");
    app.installed_version = "1.0";
    app.settings_open = true;
    click(action_row(3));
    EXPECT_FALSE(app.settings_open);
    EXPECT_TRUE(app.busy) << "the folder goes on a worker";
    test->log->spawned.back()();
    while (std::optional<WorkerMessage> message = app.receiver.try_receive())
        handle_message(app, std::move(*message), *test->clock);
    EXPECT_FALSE(std::filesystem::exists(install_dir("varnik")));
    EXPECT_EQ(app.installed_version, "");

    app.settings_open = true;
    app.status_text = "Up to date. Ready to play";
    click(action_row(0));
    EXPECT_FALSE(app.settings_open);
    EXPECT_EQ(app.status_text, "Checking for updates...");
}

TEST_F(SettingsPanel, RepairAndUninstallIgnoreClicksWhileBusy) {
    write_file(install_dir("kestro") / "version.txt", "1.0");
    app.installed_version = "1.0";
    app.manifest = Manifest{.game = "1.0", .url = "http://127.0.0.1:9/g.zip"};
    app.busy = true;
    std::size_t spawned = test->log->spawned.size();
    for (int j : {2, 3}) {
        click(action_row(j));
        EXPECT_TRUE(app.settings_open) << "row " << j;
    }
    EXPECT_EQ(test->log->spawned.size(), spawned) << "no repair started";
    EXPECT_TRUE(std::filesystem::exists(install_dir("kestro") / "version.txt"));

    click(action_row(1));  // still works while busy
    EXPECT_FALSE(app.settings_open);
    EXPECT_EQ(test->log->opened.size(), 1u);
}

TEST_F(SettingsPanel, ClosesOnAPressOutsideButNotOnThePanelOrTheGear) {
    // An empty part of the panel lying over the third patch-notes card: the panel takes the
    // click, the card beneath doesn't open.
    click(ImVec2(800, 445));
    EXPECT_TRUE(app.settings_open);
    EXPECT_TRUE(test->log->opened.empty());

    click(ImVec2(1045, 47));  // the gear flips it shut (the press there is not "outside")
    EXPECT_FALSE(app.settings_open);
    click(ImVec2(1045, 47));
    EXPECT_TRUE(app.settings_open);

    // A press anywhere else closes it, and what lies there still gets the click.
    click(ImVec2(200, 400));
    EXPECT_FALSE(app.settings_open);
    EXPECT_EQ(test->log->opened.size(), 1u) << "the first card under the pointer opened";
}

}  // namespace
}  // namespace zumbra::ui
