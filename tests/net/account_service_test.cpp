// The account session against the development web service: the check at start, the end of a
// session the service no longer knows, and what the player sees after log-in, sign-up and
// log-out replies, failures included.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/platform/platform.h"
#include "core/shared/shared_files.h"
#include "core/text/path_text.h"
#include "core/text/utf8.h"
#include "main/account/account.h"
#include "main/app/launcher_app.h"
#include "main/frame/frame.h"
#include "main/startup/command_line.h"
#include "main/webapi/api_request.h"
#include "support/build_paths.h"
#include "support/devserver.h"
#include "support/os_support.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

using nlohmann::json;
using testing::DevServer;
using testing::read_file;
using testing::write_file;

// The server is shared between tests while the fixture is built anew for each one. State at the
// service therefore has to be reset in SetUp, and the data folder comes fresh with the appdata
// member.
struct AccountService : testing::DevServerSuite {
    testing::ScopedAppData appdata;

    void SetUp() override {
        server->control("reset");
        // A test may leave the address pointing at a dead port or an echo path, so it is set again
        // here.
        use_api(server->base_url());
    }
    static void use_api(const std::string& base) {
        // Takes the same --api option as the real command line, so the tests need no second way to
        // set the address.
        apply_base_overrides(CommandLine{{"zumbra-launcher", "--api=" + base}});
    }
    // A session made directly with the service: its "id", "token" and "name".
    static json sign_up(const std::string& name, const std::string& password) {
        // Called directly, with empty id and token, so no app takes part and nothing is put into
        // an app's session. Tests that want the launcher to find the session save it themselves.
        ApiReply reply = perform_api_request(
            ApiRequest{server->base_url(), "", "", json{{"name", name}, {"password", password}},
                       "POST", "/v1/signup", ApiKind::Signup});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body;
    }
    static std::string account_file_text() { return read_file(shared_folder() / "account.cfg"); }
    // The last request handed to a worker, run here, and its reply handled as the frame loop
    // would.
    static void finish_request(testing::TestApp& t) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_FALSE(t.log->spawned.empty());
        // The work runs on the test's own thread and has posted its reply when it returns, so the
        // loop below can drain the channel without waiting.
        t.log->spawned.back()();
        while (std::optional<WorkerMessage> message = t.app.receiver.try_receive())
            handle_message(t.app, std::move(*message), *t.clock);
    }
    // What the account overlay does when the player submits a form.
    static void submit(testing::TestApp& t, const std::string& kind, const std::string& name,
                       const std::string& password) {
        // Set before sending, so that a later check for false proves the reply cleared it.
        t.app.account_busy = true;
        t.app.account_message = kind == "login" ? "Logging in..." : "Creating your account...";
        t.app.name_input = name;
        t.app.password_input = password;
        t.app.password_again_input = kind == "signup" ? password : "";
        // The kind is also the last part of the path: "login" posts to /v1/login. Any other text
        // counts as a sign-up here, so callers pass exactly "login" or "signup".
        send_api_request(t.app, kind == "login" ? ApiKind::Login : ApiKind::Signup, "POST",
                         "/v1/" + kind, json{{"name", name}, {"password", password}});
        finish_request(t);
    }
};

TEST_F(AccountService, StartChecksTheSavedSessionOnceAndFillsTheName) {
    json session = sign_up("mira_start", "secret12");
    // Measured before the session is saved: the work an app hands out at start with nobody logged
    // in. The session may add exactly one to it.
    std::size_t without_session = testing::TestApp().log->spawned.size();
    save_account_file(session["id"].get<std::string>(), session["token"].get<std::string>());
    // Drops the sign-up from the server's log, leaving the start check as the one request to find
    // below.
    server->control("requests/clear");

    testing::TestApp t;
    EXPECT_EQ(t.app.account_id, session["id"]);
    // The account file was saved with id and token alone, so the name has to come from the
    // service.
    EXPECT_EQ(t.app.account_name, "");
    EXPECT_EQ(t.log->spawned.size(), without_session + 1) << "one check, no more";
    finish_request(t);
    json requests = server->requests();
    ASSERT_EQ(requests.size(), 1u) << requests;
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/v1/me");
    // The credential is the id and the token joined by a dot: id "u1" with token "t1" would travel
    // as "Bearer u1.t1".
    EXPECT_EQ(
        requests[0]["headers"]["authorization"],
        "Bearer " + session["id"].get<std::string>() + "." + session["token"].get<std::string>());
    EXPECT_EQ(t.app.account_name, "mira_start");
}

TEST_F(AccountService, ASessionTheServiceDoesNotKnowEnds) {
    json session = sign_up("mira_gone", "secret12");
    // The id is real but the token isn't the one the service gave out, so the start check is
    // turned down.
    save_account_file(session["id"].get<std::string>(), "0123456789abcdef");
    testing::TestApp t;
    finish_request(t);
    // Ending a session empties the two keys and keeps the file.
    EXPECT_EQ(account_file_text(), "[account]\n\nid=\"\"\ntoken=\"\"\n\n");
    EXPECT_EQ(t.app.account_id, "");
    EXPECT_EQ(t.app.account_token, "");
    EXPECT_EQ(t.app.account_name, "");
}

TEST_F(AccountService, FailedLogInsShowWhatWentWrong) {
    struct Case {
        const char* name;
        const char* player;  // a name of its own, so no case counts towards another's limit
        std::function<void()> arrange;
        std::string message;
    };
    // Where the reply carries a usable error text or a known status the player reads a sentence;
    // where the body is a page or nested too deep the text falls back to the status number. The
    // last case gets no reply at all.
    const Case cases[] = {
        {"too many tries", "kim_many",
         [] {
             server->fault("/v1/login", {{"status", 429}});
         },
         "Too many tries. Wait a few minutes."},
        {"banned", "kim_banned",
         [] {
             sign_up("kim_banned", "secret12");
             server->control("ban", {{"name", "kim_banned"}, {"reason", "Cheating in ranked."}});
         },
         "This account is banned: Cheating in ranked."},
        {"wrong password", "kim_wrong", [] { sign_up("kim_wrong", "other-secret"); },
         "Wrong name or password."},
        {"a page instead of JSON", "kim_page",
         [] {
             server->fault("/v1/login", {{"status", 500}, {"html", true}});
         },
         "Server problem (500)"},
        {"100,000 nested arrays", "kim_nested",
         [] {
             server->fault("/v1/login", {{"status", 401}, {"nested", 100000}});
         },
         "Server problem (401)"},
        {"no service", "kim_offline", [] { use_api(testing::dead_loopback_url()); },
         "Can't reach the server. Check your internet."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset comes before arrange, or it would wipe the fault just set. The address is restored
        // first too, because sign_up inside arrange uses the server and a case may point the
        // launcher elsewhere.
        server->control("reset");
        use_api(server->base_url());
        c.arrange();
        testing::TestApp t;
        t.app.account_panel = panel::Login{};
        submit(t, "login", c.player, "secret12");
        EXPECT_EQ(t.app.account_message, c.message);
        EXPECT_FALSE(t.app.account_busy);
        // A failed log-in leaves the typed password in place, whereas a successful one empties the
        // field.
        EXPECT_EQ(t.app.password_input, "secret12");
        EXPECT_EQ(t.app.account_id, "");
        EXPECT_TRUE(std::holds_alternative<panel::Login>(t.app.account_panel));
        // The cases share one data folder, so a session file written by any of them would show up
        // here.
        EXPECT_FALSE(std::filesystem::exists(shared_folder() / "account.cfg"));
    }
}

TEST_F(AccountService, CredentialsOnlyTravelWhereTheTokenMay) {
    // Stands for the foreign origin. Its request log shows whether a redirect was followed.
    DevServer other;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::size_t requests_here;  // what this service receives
    };
    const Case cases[] = {
        // The address leads here, but it is plain http and not written as loopback.
        {"plain http to another machine",
         [] { use_api("http://[::ffff:127.0.0.1]:" + std::to_string(server->port)); }, 0},
        {"redirected to another origin",
         [&] {
             // Status 308 keeps the method and the body, so a client that followed it would post
             // the name and password again to the other server.
             for (const char* path : {"/v1/login", "/v1/signup"})
                 server->fault(path, {{"status", 308}, {"location", other.base_url() + path}});
         },
         1},
    };
    // Two cases with two forms each make four runs, and both servers are reset for each so the
    // request counts start at zero.
    for (const Case& c : cases) {
        for (const char* kind : {"login", "signup"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind);
            server->control("reset");
            other.control("reset");
            use_api(server->base_url());
            c.arrange();
            testing::TestApp t;
            t.app.account_panel = panel::Login{};
            submit(t, kind, "kim_clear", "secret12");
            // The player sees the same text as for an unreachable service, though in the redirect
            // case the server did answer.
            EXPECT_EQ(t.app.account_message, "Can't reach the server. Check your internet.");
            EXPECT_FALSE(t.app.account_busy);
            EXPECT_EQ(t.app.account_id, "");
            EXPECT_EQ(other.requests(), json::array());
            // 0 means the request was refused before it was sent; 1 means it went out once and
            // stopped at the redirect.
            EXPECT_EQ(server->requests().size(), c.requests_here);
        }
    }
}

// A 9 MB error text, line breaks and all, reaches the overlay as one short line.
TEST_F(AccountService, AHugeErrorTextEndsAsOneShortLine) {
    // The size sits in the base address, so the normal log-in form can be submitted unchanged.
    use_api(server->base_url() + "/_echo/error/9000000");
    testing::TestApp t;
    t.app.account_panel = panel::Login{};
    submit(t, "login", "kim_flood", "secret12");
    const std::string& message = t.app.account_message;
    // The sentence found twice with a space between shows that the text was joined into one line
    // before it was cut.
    EXPECT_TRUE(message.starts_with("Wrong name or password. Wrong name or password.")) << message;
    EXPECT_TRUE(message.ends_with("...")) << message;
    // The limit covers the closing dots as well.
    EXPECT_LE(message.size(), kMessageTextChars);
    EXPECT_EQ(message.find('\n'), std::string::npos);
    EXPECT_FALSE(t.app.account_busy);
}

TEST_F(AccountService, SignUpShowsTheRecoveryCodeAndLogInClosesTheOverlay) {
    testing::TestApp t;
    t.app.account_panel = panel::Signup{};
    submit(t, "signup", "nova_round", "secret12");
    // Points into the app's panel, so it is valid only until the panel changes. It is null when
    // another panel is open, and the ASSERT stops the test before it is read.
    auto* code = std::get_if<panel::RecoveryCode>(&t.app.account_panel);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->code.size(), 19u) << code->code;
    EXPECT_FALSE(t.app.account_busy);
    EXPECT_EQ(t.app.account_name, "nova_round");
    EXPECT_EQ(t.app.password_input, "");
    EXPECT_EQ(t.app.password_again_input, "");
    ASSERT_FALSE(t.app.account_id.empty());
    // Compares the whole file, so the session on disk has to match the one in memory and nothing
    // else may be in it.
    EXPECT_EQ(account_file_text(), "[account]\n\nid=\"" + t.app.account_id + "\"\ntoken=\"" +
                                       t.app.account_token + "\"\n\n");

    // Logging out ends the session at the service too.
    std::string id = t.app.account_id, token = t.app.account_token;
    t.app.account_busy = true;
    send_api_request(t.app, ApiKind::Logout, "POST", "/v1/logout", json::object());
    finish_request(t);
    EXPECT_EQ(t.app.account_id, "");
    // Sent with the old pair and without the app. A 401 proves the service dropped the session,
    // which the app's own empty fields couldn't show.
    EXPECT_EQ(perform_api_request(ApiRequest{server->base_url(), id, token, std::nullopt, "GET",
                                             "/v1/me", ApiKind::Me})
                  .status,
              401);

    t.app.account_panel = panel::Login{};
    submit(t, "login", "nova_round", "secret12");
    EXPECT_TRUE(std::holds_alternative<panel::Closed>(t.app.account_panel));
    EXPECT_EQ(t.app.account_name, "nova_round");
    EXPECT_EQ(t.app.password_input, "");
    // The new log-in must bring a new token, not revive the one that was logged out.
    EXPECT_NE(t.app.account_token, token);
    EXPECT_EQ(get_text(read_account_file(), "account", "token", ""), t.app.account_token);
}

TEST_F(AccountService, APlayerStaysLoggedInAcrossRestartsAndTheGameSeesTheAccount) {
    std::string id;
    {
        // The block destroys the first app before the second is built, so the account file is what
        // carries the session across.
        testing::TestApp first;
        first.app.account_panel = panel::Login{};
        // Creates the account at the service without logging this app in; the log-in below does
        // that and must lead to the same id.
        json session = sign_up("tova_keeps", "secret12");
        submit(first, "login", "tova_keeps", "secret12");
        id = first.app.account_id;
        ASSERT_EQ(id, session["id"]);
    }
    testing::TestApp restarted;
    EXPECT_EQ(restarted.app.account_id, id);
    EXPECT_EQ(restarted.app.account_name, "") << "known only once the service answers";
    finish_request(restarted);
    EXPECT_EQ(restarted.app.account_name, "tova_keeps");

    // The first game, started in this data folder, reads the session the launcher wrote.
    std::filesystem::path game = appdata.dir.path / "ZumbraKestro.exe";
    // The demo game gets the game's file name inside the data folder, so it looks for the session
    // where the launcher saved it.
    std::filesystem::copy_file(path_from_text(build_paths::demogame_exe), game);
    std::string out =
        testing::program_output(game, {"--port=0", "--seconds=0"}).value_or("(didn't start)");
    std::erase(out, '\r');  // Windows' line ends
    // The line end is part of the search, so id "u1" wouldn't be found in a line that ends in
    // "u12".
    EXPECT_NE(out.find("logged in as id " + id + "\n"), std::string::npos) << out;
}

TEST_F(AccountService, LogOutWithTheServiceDownStillLogsOut) {
    json session = sign_up("mira_offline", "secret12");
    save_account_file(session["id"].get<std::string>(), session["token"].get<std::string>());
    testing::TestApp t;
    // The start check has to finish while the service is still up, since the name it fills in is
    // what the log-out must clear.
    finish_request(t);
    ASSERT_EQ(t.app.account_name, "mira_offline");

    // Changed after the start check, so the log-out is the one request that fails.
    use_api(testing::dead_loopback_url());
    t.app.account_panel = panel::Account{};
    t.app.account_busy = true;
    send_api_request(t.app, ApiKind::Logout, "POST", "/v1/logout", json::object());
    // A request that can't connect still posts a reply, and handling that reply ends the session
    // on this side.
    finish_request(t);
    EXPECT_EQ(t.app.account_id, "");
    EXPECT_EQ(t.app.account_token, "");
    EXPECT_EQ(t.app.account_name, "");
    EXPECT_FALSE(t.app.account_busy);
    EXPECT_TRUE(std::holds_alternative<panel::Closed>(t.app.account_panel));
    // The file is emptied too; otherwise the next start would find the old session and log the
    // player in again.
    EXPECT_EQ(account_file_text(), "[account]\n\nid=\"\"\ntoken=\"\"\n\n");
}

}  // namespace
}  // namespace zumbra
