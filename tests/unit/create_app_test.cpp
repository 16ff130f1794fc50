// Building the state from the command line and the settings file.
#include <gtest/gtest.h>

#include "core/locations/locations.h"
#include "main/app/launcher_app.h"
#include "main/frame/frame.h"
#include "main/startup/instance.h"
#include "main/status/status.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

using testing::ScopedAppData;
using testing::TestApp;
using testing::write_file;

// The instance listener and the timer run on real threads; when the application ends they are
// stopped and joined, so neither holds on to the UI context nor to the port afterwards.
TEST(CreateApp, TheLongLivedThreadsEndWithTheApplication) {
    ScopedAppData appdata;
    auto log = std::make_shared<testing::EffectLog>();
    Effects effects = testing::recording_effects(log);
    auto real_threads = std::make_shared<int>(2);  // create_app starts these two first
    // `record` is copied while the lambda is being built, before the assignment, so it holds the
    // recording spawn and not this lambda. The first two calls start real threads; later work is
    // recorded and doesn't run.
    effects.spawn = [real_threads, record = effects.spawn](WorkerWork work) {
        if (*real_threads == 0) return record(std::move(work));
        --*real_threads;
        return system_effects().spawn(std::move(work));
    };
    // Port 0 lets the system pick a free one. The number is read before the listener is moved into
    // the application, because the test needs it again at the end.
    auto listener = platform::listen_loopback(0);
    ASSERT_TRUE(listener);
    const std::uint16_t port = platform::local_port(*listener);
    UiContext ui = make_ui_context({});
    // Watches the shared context without keeping it alive.
    std::weak_ptr<UiShared> ui_alive = ui.shared;
    // Held in an optional so that the application can be destroyed in the middle of the test.
    auto app = std::make_optional(create_app(AppStart{ui, CommandLine{{"zumbra-launcher"}}, effects,
                                                      std::move(listener), Clock::now()}));
    // Gives up the test's own reference; from here on the context lives through the application
    // and its workers.
    ui = {};
    // Both real threads must have been started, or the checks after the reset would prove nothing
    // about them.
    ASSERT_EQ(*real_threads, 0);

    hand_over(port, false);
    std::optional<WorkerMessage> message;
    // The timer thread sends into the same queue. Ticks are thrown away until another message
    // comes or the queue is empty; an empty queue leaves `message` without a value, and the next
    // round tries again.
    ASSERT_TRUE(testing::eventually([&] {
        while ((message = app->receiver.try_receive()) && std::holds_alternative<Tick>(*message)) {
        }
        return message.has_value();
    }));
    EXPECT_TRUE(std::holds_alternative<ShowWindow>(*message)) << "the listener serves the port";

    app.reset();
    log->spawned.clear();  // recorded work that never ran holds the context too
    // Checked at once, without waiting: the threads must be joined by the time the reset returns.
    EXPECT_TRUE(ui_alive.expired()) << "a worker outlived the application";
    EXPECT_TRUE(platform::listen_loopback(port)) << "the port is free once the listener has ended";
}

TEST(CreateApp, ReadsTheCommandLine) {
    ScopedAppData appdata;
    TestApp t(
        {"zumbra-launcher", "--tray", "--no-self-update", "--open=login", "--shot=/tmp/x.png"});
    EXPECT_TRUE(t.app.window_hidden);
    EXPECT_FALSE(t.app.self_update_allowed);
    EXPECT_TRUE(std::holds_alternative<panel::Login>(t.app.account_panel));
    EXPECT_EQ(t.app.shot_path, "/tmp/x.png");
    EXPECT_FALSE(t.app.settings_open);

    TestApp plain;
    EXPECT_FALSE(plain.app.window_hidden);
    EXPECT_TRUE(plain.app.self_update_allowed);
    EXPECT_TRUE(std::holds_alternative<panel::Closed>(plain.app.account_panel));
    EXPECT_EQ(plain.app.status_text, "Checking for updates...");

    EXPECT_TRUE(TestApp({"l", "--open=settings"}).app.settings_open);
    EXPECT_TRUE(
        std::holds_alternative<panel::Signup>(TestApp({"l", "--open=signup"}).app.account_panel));
    // The panel name is matched with its case, so "Login" opens nothing.
    EXPECT_TRUE(
        std::holds_alternative<panel::Closed>(TestApp({"l", "--open=Login"}).app.account_panel));
}

TEST(CreateApp, SelectsTheSavedGameWhenItIsACatalogueId) {
    struct Case {
        const char* saved;
        const char* selected;
    };
    const Case cases[] = {{"game=\"varnik\"", "varnik"},
                          {"game=olumbra", "olumbra"},
                          {"game=\"Varnik\"", "kestro"},
                          {"game=\"\"", "kestro"}};
    for (const Case& c : cases) {
        // A fresh data folder for each row, so no row sees the settings of the one before.
        ScopedAppData appdata;
        // The game is accepted quoted or bare. A name in the wrong case or an empty one selects
        // kestro, as if nothing had been saved.
        write_file(data_dir() / "launcher.cfg", std::string("[launcher]\n") + c.saved + "\n");
        EXPECT_EQ(TestApp().app.selected_game, c.selected) << c.saved;
    }
}

TEST(CreateApp, ReadsTheInstalledVersionAndMakesTheBackgrounds) {
    ScopedAppData appdata;
    // The selection has to be on disk before TestApp is built, since the installed version is read
    // for the selected game.
    write_file(data_dir() / "launcher.cfg", "[launcher]\ngame=\"olumbra\"\n");
    write_file(exe_path("olumbra", "ZumbraOlumbra.exe"), "binary");
    write_file(install_dir("olumbra") / "version.txt", "0.7.1\n");
    TestApp t;
    EXPECT_EQ(t.app.installed_version, "0.7.1");
    // The pictures are made for all three games in catalogue order, whichever game is selected.
    EXPECT_EQ(*t.uploaded, (std::vector<std::string>{"kestro", "varnik", "olumbra"}));
    EXPECT_EQ(t.app.backgrounds.size(), 3u);
    EXPECT_FALSE(t.app.manifest);
}

TEST(CreateApp, KnowsTheGameRunsBeforeTheFirstManifestArrives) {
    // A launcher started while the game runs must not install over it, even when the update
    // check answers before the first running poll.
    ScopedAppData appdata;
    write_file(install_dir("kestro") / "ZumbraKestro.exe", "game");
    write_file(install_dir("kestro") / "version.txt", "1.0");
    // The taken port is what marks the game as running. It has to be in place before the state is
    // built, because game_running is checked straight after construction with no step in between.
    TestApp t({"zumbra-launcher"}, [](testing::EffectLog& log) { log.ports_in_use = {47731}; });
    EXPECT_TRUE(t.app.game_running);
    // Building the state already spawned work, so the count is compared before and after the step.
    std::size_t spawned = t.log->spawned.size();
    // Version 2.0 against the installed 1.0 offers an update, and the digest has the 64 digits of
    // a SHA-256, so the running game is what holds the download back. Sent through the
    // application's own channel, it reaches controller_step like a worker's answer.
    ASSERT_TRUE(t.app.sender.send(ManifestChecked{
        "kestro",
        Manifest{.game = "2.0", .url = "http://127.0.0.1:9/g.zip", .sha256 = std::string(64, 'a')},
        false}));
    controller_step(t.app, t.start);
    EXPECT_FALSE(t.app.busy);
    EXPECT_EQ(t.log->spawned.size(), spawned) << "no download started";
    EXPECT_EQ(compute_status(t.app).label, "IN GAME");
}

}  // namespace
}  // namespace zumbra
