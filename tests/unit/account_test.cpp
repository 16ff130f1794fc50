// The files shared with the first game and the account session's own decisions, without the
// web service: the exact file text, what a save keeps, what a load reads, and which replies
// may change the session.
#include <gtest/gtest.h>

#include <optional>

#include "core/platform/platform.h"
#include "core/shared/shared_files.h"
#include "main/account/account.h"
#include "main/app/launcher_app.h"
#include "main/frame/frame.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::ScopedAppData;
using testing::TestApp;
using testing::write_file;

// Spelled out rather than taken from shared_folder(), so a wrong folder shows.
fs::path game_folder(const ScopedAppData& appdata) {
    return appdata.data() / "Godot" / "app_userdata" / "Zumbra Kestro";
}

TEST(SharedFiles, StartWritesTheLauncherPathWithNoLineEnd) {
    ScopedAppData appdata;
    fs::path file = game_folder(appdata) / "launcher_path.txt";
    write_file(file, std::string(5000, 'x'));  // an older, longer path goes entirely
    TestApp t;
    auto executable = platform::executable_path();
    ASSERT_TRUE(executable);
    EXPECT_EQ(read_file(file), executable->string());
    EXPECT_EQ(shared_folder(), game_folder(appdata));
}

TEST(SharedFiles, SavingTheAccountWritesExactTextAndKeepsTheGamesOwn) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // nothing: no file yet
        std::string id, token;
        std::string after;
    };
    const Case cases[] = {
        {"logged in", std::nullopt, "7f3a90c1", "abc",
         "[account]\n\nid=\"7f3a90c1\"\ntoken=\"abc\"\n\n"},
        {"logged out", "[account]\nid=\"7f3a90c1\"\ntoken=\"abc\"\n", "", "",
         "[account]\n\nid=\"\"\ntoken=\"\"\n\n"},
        {"escapes", std::nullopt, "a\\b", "to\"k\nen",
         "[account]\n\nid=\"a\\\\b\"\ntoken=\"to\\\"k\\nen\"\n\n"},
        {"the game's sections and keys",
         "[settings]\nvolume=0.8\n; the game's note\nname=\"Kim\"\n[account]\nid=\"old\"\n"
         "token=\"old\"\nremember=true\n",
         "7f3a90c1", "abc",
         "[account]\n\nid=\"7f3a90c1\"\nremember=true\ntoken=\"abc\"\n\n"
         "[settings]\n\nname=\"Kim\"\nvolume=0.8\n\n"},
        // The game may keep any bytes in its own sections: they come back as they were.
        {"bytes that aren't UTF-8, logging in",
         "[settings]\nname=\"\xff\"\n[\xfe\xc3]\n\x80key=\xc3\x28 end\n[account]\nid=\"old\"\n"
         "note=\xe2\x82\n",
         "7f3a90c1", "abc",
         "[account]\n\nid=\"7f3a90c1\"\nnote=\xe2\x82\ntoken=\"abc\"\n\n"
         "[settings]\n\nname=\"\xff\"\n\n[\xfe\xc3]\n\n\x80key=\xc3\x28 end\n\n"},
        {"bytes that aren't UTF-8, logging out",
         "[account]\nid=\"7f3a90c1\"\ntoken=\"abc\"\n[settings]\nname=\"\xff\"\n", "", "",
         "[account]\n\nid=\"\"\ntoken=\"\"\n\n[settings]\n\nname=\"\xff\"\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAppData appdata;
        fs::path file = game_folder(appdata) / "account.cfg";
        if (c.before) write_file(file, *c.before);
        TestApp t;
        t.app.account_name = "Kim";
        save_account(t.app, c.id, c.token);
        EXPECT_EQ(read_file(file), c.after);
        // The session in memory follows even when the file could not be written.
        EXPECT_EQ(t.app.account_id, c.id);
        EXPECT_EQ(t.app.account_token, c.token);
        EXPECT_EQ(t.app.account_name, c.id.empty() ? "" : "Kim");
        for (const std::string& name : testing::file_names(file.parent_path()))
            EXPECT_FALSE(name.ends_with(".tmp")) << name << " stays behind";
    }
}

TEST(SharedFiles, LoadingReadsTheFileAndChecksOnlyAWholeSession) {
    ConfigFile quoted;
    set_text(quoted, "account", "id", "u\\1");
    set_text(quoted, "account", "token", "a\"b\nc");
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string id, token;
        bool checked;  // a "me" request went out
    };
    const Case cases[] = {
        {"quoted with escapes", format_config(quoted), "u\\1", "a\"b\nc", true},
        {"written by the game without quotes", "[account]\nid=7f3a\ntoken=abc.def\"\n", "7f3a",
         "abc.def\"", true},
        {"an id without a token", "[account]\nid=\"7f3a\"\ntoken=\"\"\n", "7f3a", "", false},
        {"another section", "[other]\nid=\"7f3a\"\ntoken=\"abc\"\n", "", "", false},
        {"bytes that aren't UTF-8 elsewhere in the file",
         "[settings]\nname=\"\xff\"\n[account]\nid=\"7f3a\"\ntoken=\"abc\"\n", "7f3a", "abc", true},
        {"no file", std::nullopt, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAppData appdata;
        TestApp t;
        t.app.account_id = "earlier";
        t.app.account_name = "Earlier";
        if (c.file) write_file(game_folder(appdata) / "account.cfg", *c.file);
        std::size_t spawned = t.log->spawned.size();
        load_account(t.app);
        EXPECT_EQ(t.app.account_id, c.id);
        EXPECT_EQ(t.app.account_token, c.token);
        EXPECT_EQ(t.app.account_name, "");
        EXPECT_EQ(t.log->spawned.size(), spawned + (c.checked ? 1 : 0));
    }
}

TEST(Account, LoadingAgainAsksOnlyWhileTheNameIsUnknown) {
    ScopedAppData appdata;
    TestApp t;
    write_file(shared_folder() / "account.cfg", "[account]\nid=\"u1\"\ntoken=\"t1\"\n");
    load_account(t.app);
    std::size_t spawned = t.log->spawned.size();
    load_account(t.app);  // still no name: the last check got no answer
    EXPECT_EQ(t.log->spawned.size(), spawned + 1);
    t.app.account_name = "Kim";
    load_account(t.app);
    EXPECT_EQ(t.log->spawned.size(), spawned + 1);
    EXPECT_EQ(t.app.account_name, "Kim");
}

// The game may log in or out while it runs; the launcher reads the file again when it sees the
// selected game end, not while it runs.
TEST(Account, TheFileIsReadAgainWhenTheGameEnds) {
    struct Case {
        const char* name;
        std::string written;  // by the game while it ran
        std::string id;
        bool checked;  // a "me" request went out for the new session
    };
    const Case cases[] = {
        {"logged out in the game", "[account]\nid=\"\"\ntoken=\"\"\n", "", false},
        {"logged in as another player", "[account]\nid=\"u2\"\ntoken=\"t2\"\n", "u2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAppData appdata;
        write_file(shared_folder() / "account.cfg", "[account]\nid=\"u1\"\ntoken=\"t1\"\n");
        TestApp t;
        ASSERT_EQ(t.app.account_id, "u1");
        t.app.account_name = "Kim";  // the check at start answered
        t.log->ports_in_use.insert(47731);
        controller_step(t.app, t.start);
        ASSERT_TRUE(t.app.game_running);

        write_file(shared_folder() / "account.cfg", c.written);
        std::size_t spawned = t.log->spawned.size();
        controller_step(t.app, t.start + std::chrono::milliseconds(1500));
        EXPECT_EQ(t.app.account_id, "u1") << "not while the game runs";

        t.log->ports_in_use.clear();
        controller_step(t.app, t.start + std::chrono::milliseconds(3000));
        EXPECT_FALSE(t.app.game_running);
        EXPECT_EQ(t.app.account_id, c.id);
        EXPECT_EQ(t.app.account_name, "");
        EXPECT_EQ(t.log->spawned.size(), spawned + (c.checked ? 1 : 0));
    }
}

TEST(Account, RepliesChangeOnlyTheSessionTheyAreAbout) {
    ScopedAppData appdata;
    TestApp t;
    save_account(t.app, "new", "t2");
    // Answers about a session that has since been replaced.
    handle_api_reply(t.app, ApiReply{ApiKind::Me, 401, json::object(), "old", "t1"});
    handle_api_reply(t.app, ApiReply{ApiKind::Me, 200, {{"name", "Old"}}, "old", "t1"});
    EXPECT_EQ(t.app.account_id, "new");
    EXPECT_EQ(t.app.account_name, "");
    EXPECT_EQ(get_text(read_account_file(), "account", "token", ""), "t2");

    handle_api_reply(t.app, ApiReply{ApiKind::Me, 500, json::object(), "new", "t2"});
    EXPECT_EQ(t.app.account_id, "new");
    handle_api_reply(t.app, ApiReply{ApiKind::Me, 200, {{"name", "Nova"}}, "new", "t2"});
    EXPECT_EQ(t.app.account_name, "Nova");
}

TEST(Account, ALogInReplyNeedsASessionAndFallsBackToTheNameTyped) {
    ScopedAppData appdata;
    TestApp t;
    t.app.account_panel = panel::Login{};
    t.app.name_input = "Kim";
    t.app.password_input = "secret1";
    t.app.account_busy = true;
    // A 200 that carries no session (a proxy's page arrives as an empty object) is no log-in.
    handle_api_reply(t.app, ApiReply{ApiKind::Login, 200, json::object(), "", ""});
    EXPECT_EQ(t.app.account_message, "Server problem (200)");
    EXPECT_EQ(t.app.account_id, "");
    EXPECT_EQ(t.app.password_input, "secret1");
    EXPECT_TRUE(std::holds_alternative<panel::Login>(t.app.account_panel));
    EXPECT_FALSE(t.app.account_busy);

    handle_api_reply(
        t.app, ApiReply{ApiKind::Login, 200, {{"id", "u1"}, {"token", "t1"}, {"name", 7}}, "", ""});
    EXPECT_EQ(t.app.account_id, "u1");
    EXPECT_EQ(t.app.account_name, "Kim");
    EXPECT_EQ(t.app.password_input, "");
    EXPECT_TRUE(std::holds_alternative<panel::Closed>(t.app.account_panel));
}

}  // namespace
}  // namespace zumbra
