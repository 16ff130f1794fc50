// The account routes of the development web service, served on a loopback port in-process and
// spoken to over real HTTP, the way the launcher does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "accounts.h"
#include "support/temp_dir.h"

namespace zumbra::devserver {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Checks the account routes end to end: a real HTTP server runs on a free loopback port over a
// store in a temporary folder, and a real client talks to it. Service ties store, server thread
// and client together, and its helpers pass answers through to_reply, so that tests compare a
// status and a JSON body. The session in a sign-up or log-in answer becomes an Authorization
// header through bearer, which me and post then send. Some tests also act on the served store
// directly, to move its clock or to set a ban. The tests of saved state depend on order, since
// what one Service or the test itself wrote must be on disk before the next Service opens the
// folder.
struct Reply {
    // Stays 0 when no HTTP answer arrived. No test expects that value, so a lost connection fails
    // a status check.
    int status = 0;
    // Null when no answer arrived, and a discarded value when the answer was not JSON.
    Json body;
};

// Joins id and token with a dot, so id "ab" and token "cd" give "Bearer ab.cd". at() throws when a
// key is missing, so a failed sign-up ends the test here instead of sending a half-built header.
std::string bearer(const Json& session) {
    return "Bearer " + session.at("id").get<std::string>() + "." +
           session.at("token").get<std::string>();
}

// One store served on 127.0.0.1 for the lifetime of the object.
struct Service {
    // Shared with the routes, so set_account_clock and set_ban called from a test act on the very
    // store being served.
    std::shared_ptr<AccountStore> store;
    httplib::Server server;
    // Its loop uses server through this, so it must be joined before the members are destroyed.
    std::thread thread;
    int port = 0;
    std::unique_ptr<httplib::Client> client;

    // The order matters: routes are in place before the loop starts, and the port is bound on the
    // calling thread, so it is known when the client is made.
    explicit Service(const fs::path& state_dir) : store(open_account_store(state_dir)) {
        add_account_routes(server, store);
        port = server.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until stop() is called, so it needs a thread of its own.
        thread = std::thread([this] { server.listen_after_bind(); });
        // stop() before the loop runs would be lost and join() would hang.
        while (!server.is_running()) std::this_thread::yield();
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
    }
    // stop() makes the loop return and join() waits for that. Without the join, destroying a
    // thread that is still joinable would terminate the program.
    ~Service() {
        server.stop();
        thread.join();
    }

    // Takes the body as raw text so that tests can send broken JSON; post goes through here as
    // well. An empty auth leaves the Authorization header out altogether, rather than sending it
    // empty.
    Reply post_text(const std::string& path, const std::string& body,
                    const std::string& auth = "") {
        httplib::Headers headers;
        if (!auth.empty()) headers.emplace("Authorization", auth);
        return to_reply(client->Post(path.c_str(), headers, body, "application/json"));
    }
    Reply post(const std::string& path, const Json& body, const std::string& auth = "") {
        return post_text(path, body.dump(), auth);
    }
    Reply me(const std::string& auth) {
        httplib::Headers headers;
        if (!auth.empty()) headers.emplace("Authorization", auth);
        return to_reply(client->Get("/v1/me", headers));
    }
    Reply signup(const std::string& name, const std::string& password) {
        return post("/v1/signup", Json{{"name", name}, {"password", password}});
    }
    Reply login(const std::string& name, const std::string& password) {
        return post("/v1/login", Json{{"name", name}, {"password", password}});
    }

    // Never throws on bad input: no answer becomes status 0 with a null body, and parsing with
    // exceptions off turns text that is not JSON into a discarded value, on which contains() is
    // false.
    static Reply to_reply(const httplib::Result& result) {
        if (!result) return {};
        return {result->status, Json::parse(result->body, nullptr, false)};
    }
};

TEST(Accounts, SignUpOpensASessionThatNamesTheAccount) {
    TempDir dir;
    Service s(dir.path);
    Reply made = s.signup("Mira_7", "secret-pass");
    ASSERT_EQ(made.status, 200) << made.body;
    EXPECT_EQ(made.body["name"], "Mira_7");
    // regex_match must cover the whole string, so an id of 15 or 17 digits fails.
    EXPECT_TRUE(std::regex_match(made.body["id"].get<std::string>(), std::regex("[0-9a-f]{16}")));
    EXPECT_TRUE(
        std::regex_match(made.body["token"].get<std::string>(), std::regex("[0-9a-f]{64}")));
    // Four groups of four joined by hyphens, 19 characters in all, without the digits 0 and 1.
    EXPECT_TRUE(std::regex_match(made.body["recovery"].get<std::string>(),
                                 std::regex("[A-Z2-9]{4}(-[A-Z2-9]{4}){3}")));

    Reply me = s.me(bearer(made.body));
    ASSERT_EQ(me.status, 200);
    // Comparing the whole object also fails if the answer carries more than id and name, such as
    // the token.
    EXPECT_EQ(me.body, (Json{{"id", made.body["id"]}, {"name", "Mira_7"}}));

    // Log-in finds the same account whatever the case of the name, with a session of its own.
    Reply in = s.login("mira_7", "secret-pass");
    ASSERT_EQ(in.status, 200) << in.body;
    EXPECT_EQ(in.body["id"], made.body["id"]);
    EXPECT_EQ(in.body["name"], "Mira_7");
    EXPECT_NE(in.body["token"], made.body["token"]);
    EXPECT_EQ(s.me(bearer(in.body)).status, 200);
    EXPECT_EQ(s.me(bearer(made.body)).status, 200);

    // The password is the same as above, so neither the id nor the recovery code may depend on it
    // alone.
    Reply other = s.signup("Oskar", "secret-pass");
    EXPECT_NE(other.body["id"], made.body["id"]);
    EXPECT_NE(other.body["recovery"], made.body["recovery"]);
}

// A sign-up body whose name is buried under depth levels of objects.
std::string deep_credentials(std::size_t depth) {
    std::string text;
    // Each round opens an object whose name is the next one. A depth of 2 gives
    // {"password":"secret-pass","name":{"password":"secret-pass","name":"newbie"}}.
    for (std::size_t i = 0; i < depth; ++i) text += R"({"password":"secret-pass","name":)";
    // Closes as many braces as were opened, so the text is well-formed JSON and only its nesting
    // and the type of name are wrong.
    return text + R"("newbie")" + std::string(depth, '}');
}

TEST(Accounts, SignUpRefusesBadInput) {
    TempDir dir;
    Service s(dir.path);
    ASSERT_EQ(s.signup("taken", "secret-pass").status, 200);
    struct Case {
        std::string body;
        int status;
        // Null means that the wording is not checked, only that an error is present.
        const char* error;
        // Rows that leave this out require that the answer has no reason.
        bool has_reason = false;
    };
    // For rows whose JSON is well formed; the others give the body as text. dump() throws on
    // invalid UTF-8, so the names here must be valid, as the two-byte letter below is.
    auto creds = [](const std::string& name, const std::string& password) {
        return Json{{"name", name}, {"password", password}}.dump();
    };
    // Names of 2 and 17 characters and passwords of 5 and 65 lie one step outside the limits,
    // which the sign-ups after the loop show to be 3 to 16 and 6 to 64.
    const Case cases[] = {
        {creds("ab", "secret-pass"), 400, "That name can't be used.", true},
        {creds(std::string(17, 'a'), "secret-pass"), 400, "That name can't be used.", true},
        {creds("bad name", "secret-pass"), 400, "That name can't be used.", true},
        {creds("b\xC3\xA4r", "secret-pass"), 400, "That name can't be used.", true},
        {creds("taken", "secret-pass"), 409, "That name is taken."},
        {creds("TAKEN", "secret-pass"), 409, "That name is taken."},
        {creds("newbie", "12345"), 400, nullptr},
        {creds("newbie", std::string(65, 'x')), 400, nullptr},
        {"not json", 400, "Bad request."},
        {"[]", 400, "Bad request."},
        {"", 400, "Bad request."},
        {R"({"name":"newbie"})", 400, "Bad request."},
        {R"({"name":"newbie","password":123456})", 400, "Bad request."},
        {std::string(100000, '[') + std::string(100000, ']'), 400, "Bad request."},
        {deep_credentials(100000), 400, "Bad request."},
    };
    for (const Case& c : cases) {
        Reply r = s.post_text("/v1/signup", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        // Stops the test before the lookup below, which needs the key to be there.
        ASSERT_TRUE(r.body.contains("error")) << c.body;
        if (c.error) {
            EXPECT_EQ(r.body["error"], c.error) << c.body;
        }
        EXPECT_EQ(r.body.contains("reason"), c.has_reason) << c.body;
    }
    // The limits themselves are allowed, and count characters rather than bytes.
    EXPECT_EQ(s.signup("abc", "123456").status, 200);
    EXPECT_EQ(s.signup(std::string(16, 'z'), std::string(64, 'x')).status, 200);
    std::string umlauts;
    // Forty letters of two bytes each make 80 bytes, which would be over the limit of 64 if bytes
    // were counted.
    for (int i = 0; i < 40; ++i) umlauts += "\xC3\xA4";
    EXPECT_EQ(s.signup("umlauts", umlauts).status, 200);
    // The deeply nested row holds this very name and password at its core, so an account made from
    // it would let this log-in through.
    EXPECT_EQ(s.login("newbie", "secret-pass").status, 401)
        << "no refused sign-up may leave an account";
}

// Checking that a name is free and taking it must be one step in the store: if two requests could
// both find it free, more than one would get 200.
TEST(Accounts, SignUpsRacingForOneNameMakeOneAccount) {
    TempDir dir;
    Service s(dir.path);
    std::atomic<int> made = 0, taken = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // A client per thread gives each sign-up its own connection, so the requests can
            // overlap.
            httplib::Client client("127.0.0.1", s.port);
            auto r = client.Post("/v1/signup", R"({"name":"racer","password":"secret-pass"})",
                                 "application/json");
            // A request that got no answer counts in neither total, so it fails the checks below
            // instead of passing unseen.
            if (r && r->status == 200) ++made;
            if (r && r->status == 409) ++taken;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(taken, 3);
}

TEST(Accounts, LogInNeedsTheRightNameAndPassword) {
    TempDir dir;
    Service s(dir.path);
    ASSERT_EQ(s.signup("mira", "secret-pass").status, 200);
    for (auto [name, password] :
         {std::pair{"mira", "secret-pasS"}, {"mira", ""}, {"nobody", "secret-pass"}}) {
        Reply r = s.login(name, password);
        EXPECT_EQ(r.status, 401) << name << " " << password;
        // The same body for a wrong password and an unknown name, so the answer does not tell
        // which names exist.
        EXPECT_EQ(r.body, (Json{{"error", "Wrong name or password."}}));
    }
    EXPECT_EQ(s.post_text("/v1/login", "{").status, 400);
    // The loop left two failures for this name, which is below the five that lock it.
    EXPECT_EQ(s.login("mira", "secret-pass").status, 200);
}

// Traced in minutes: four failures at 0 and a fifth at 5 lock the name. At 10 the first four no
// longer count, which leaves one, and the right password works again.
TEST(Accounts, FiveFailuresLockANameForTenMinutes) {
    TempDir dir;
    Service s(dir.path);
    auto now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    // The lambda holds its own reference to the time point, so adding to *now moves the store's
    // clock and the test need not wait.
    set_account_clock(*s.store, [now] { return *now; });
    ASSERT_EQ(s.signup("mira", "secret-pass").status, 200);
    ASSERT_EQ(s.signup("oskar", "secret-pass").status, 200);

    for (int i = 0; i < 4; ++i) ASSERT_EQ(s.login("mira", "wrong-pass").status, 401);
    *now += std::chrono::minutes(5);
    // The fifth failure is still answered as a wrong password; the lock shows from the next try
    // on.
    ASSERT_EQ(s.login("mira", "wrong-pass").status, 401);
    Reply locked = s.login("mira", "secret-pass");
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.body, (Json{{"error", "Too many tries."}}));
    EXPECT_EQ(s.login("MIRA", "secret-pass").status, 429)
        << "the case of the name is no way around";
    EXPECT_EQ(s.login("oskar", "secret-pass").status, 200) << "other names are not locked";

    // The first four failures leave the window; one is still in it.
    *now += std::chrono::minutes(5);
    EXPECT_EQ(s.login("mira", "secret-pass").status, 200);

    // A success starts the count again.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(s.login("mira", "wrong-pass").status, 401);
    // The failure at minute 5 is still within ten minutes. Had the last success not cleared it, it
    // would make five with these four and this log-in would be refused.
    EXPECT_EQ(s.login("mira", "secret-pass").status, 200);
    EXPECT_EQ(s.login("mira", "wrong-pass").status, 401);
    EXPECT_EQ(s.login("mira", "secret-pass").status, 200);
}

TEST(Accounts, BansBlockLogInAndSessionsUntilLifted) {
    TempDir dir;
    Service s(dir.path);
    Reply made = s.signup("mira", "secret-pass");
    ASSERT_EQ(made.status, 200);
    // A ban needs an existing account; an unknown name is reported by false.
    EXPECT_FALSE(set_ban(*s.store, "nobody", "cheating"));
    ASSERT_TRUE(set_ban(*s.store, "Mira", "cheating"));

    Json expected = {{"error", "banned"}, {"reason", "cheating"}};
    Reply in = s.login("mira", "secret-pass");
    EXPECT_EQ(in.status, 403);
    EXPECT_EQ(in.body, expected);
    Reply me = s.me(bearer(made.body));
    EXPECT_EQ(me.status, 403);
    EXPECT_EQ(me.body, expected);
    EXPECT_EQ(s.login("mira", "wrong-pass").status, 401) << "a ban is told only to the owner";

    // An empty reason lifts the ban. The session opened before the ban works again, so banning
    // suspends sessions without deleting them.
    ASSERT_TRUE(set_ban(*s.store, "mira", ""));
    EXPECT_EQ(s.me(bearer(made.body)).status, 200);
    EXPECT_EQ(s.login("mira", "secret-pass").status, 200);
}

TEST(Accounts, LogOutEndsOnlyThatSession) {
    TempDir dir;
    Service s(dir.path);
    Reply first = s.signup("mira", "secret-pass");
    Reply second = s.login("mira", "secret-pass");
    ASSERT_EQ(second.status, 200);

    Reply out = s.post("/v1/logout", Json::object(), bearer(first.body));
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, Json::object());
    EXPECT_EQ(s.me(bearer(first.body)).status, 401);
    EXPECT_EQ(s.me(bearer(second.body)).status, 200);

    // Logging out twice, or without a session, still succeeds.
    EXPECT_EQ(s.post("/v1/logout", Json::object(), bearer(first.body)).status, 200);
    EXPECT_EQ(s.post("/v1/logout", Json::object()).status, 200);
    // The body is checked even though log-out needs nothing from it.
    EXPECT_EQ(s.post_text("/v1/logout", "nope", bearer(second.body)).status, 400);
    EXPECT_EQ(s.me(bearer(second.body)).status, 200) << "a bad request logs nobody out";
}

TEST(Accounts, MeRefusesAnythingButALiveSession) {
    TempDir dir;
    Service s(dir.path);
    Reply made = s.signup("mira", "secret-pass");
    std::string id = made.body["id"], token = made.body["token"];
    // A live token, but of another account: id and token must belong together.
    std::string other_token = s.signup("oskar", "secret-pass").body["token"];
    // The first row sends no header at all. The others each break one part: the scheme, the id,
    // the dot, or the token, which is one character short, one too long or someone else's.
    const std::string headers[] = {
        "",
        "Bearer",
        "Bearer ",
        "Bearer " + id,
        "Bearer " + id + ".",
        "Bearer ." + token,
        "Basic " + id + "." + token,
        "Bearer " + id + "." + token.substr(1),
        "Bearer " + id + "." + other_token,
        "Bearer 0123456789abcdef." + token,
        "Bearer " + id + "." + token + "0",
    };
    for (const std::string& h : headers) {
        Reply r = s.me(h);
        EXPECT_EQ(r.status, 401) << h;
        EXPECT_EQ(r.body, (Json{{"error", "Not logged in."}})) << h;
    }
    // The scheme's case does not matter. This also shows that the session was alive all along, so
    // the rows above failed for their form or content.
    EXPECT_EQ(s.me("bearer " + id + "." + token).status, 200);
}

TEST(Accounts, KeepTheirStateAcrossRestartsWithoutSecretsInTheFile) {
    TempDir dir;
    // Declared outside the block, because the sessions are used again after the first Service is
    // gone.
    Json made, later;
    {
        Service s(dir.path);
        made = s.signup("mira", "plain-secret-pw").body;
        later = s.login("mira", "plain-secret-pw").body;
        ASSERT_EQ(s.post("/v1/logout", Json::object(), bearer(later)).status, 200);
        ASSERT_EQ(s.signup("oskar", "another-pw").status, 200);
        ASSERT_TRUE(set_ban(*s.store, "oskar", "spam"));
    }
    std::string file = read_file(dir.path / "accounts.json");
    for (const char* secret : {"plain-secret-pw", "another-pw"})
        EXPECT_EQ(file.find(secret), std::string::npos);
    for (const Json* session : {&made, &later}) {
        EXPECT_EQ(file.find(session->at("token").get<std::string>()), std::string::npos);
    }
    std::string recovery = made["recovery"];
    EXPECT_EQ(file.find(recovery), std::string::npos);
    // The code is searched for without its hyphens too, as it could have been stored in that form.
    recovery.erase(std::remove(recovery.begin(), recovery.end(), '-'), recovery.end());
    EXPECT_EQ(file.find(recovery), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path / "accounts.json.tmp"));

    // A new store on the same folder, so what it knows can only come from the file.
    Service s(dir.path);
    EXPECT_EQ(s.me(bearer(made)).status, 200);
    EXPECT_EQ(s.me(bearer(later)).status, 401) << "a logged-out session stays logged out";
    EXPECT_EQ(s.login("mira", "plain-secret-pw").status, 200);
    // The ban is told only after the right password, so this checks that both were kept.
    EXPECT_EQ(s.login("oskar", "another-pw").body["reason"], "spam");
    EXPECT_EQ(s.signup("mira", "plain-secret-pw").status, 409);
}

TEST(Accounts, CorruptFileIsMovedAsideAndTheStoreStartsEmpty) {
    // Broken in different ways: no JSON, the wrong top-level type, missing fields, a salt that is
    // not hex, an iteration count beyond any integer type, and very deep nesting.
    const std::string contents[] = {
        "{ not json",
        "[]",
        R"({"accounts":[{"id":"ab","name":"mira"}]})",
        R"({"accounts":[{"id":"ab","name":"mira","password":{"salt":"zz","hash":"00","iterations":1},)"
        R"("recovery":{"salt":"00","hash":"00","iterations":1},"ban":"","sessions":[]}]})",
        R"({"accounts":[{"id":"ab","name":"mira","password":{"salt":"00","hash":")" +
            std::string(64, '0') +
            R"(","iterations":1e300},)"
            R"("recovery":{"salt":"00","hash":"00","iterations":1},"ban":"","sessions":[]}]})",
        R"({"accounts":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
    };
    for (const std::string& text : contents) {
        // A new folder each round, so a .bad file from the round before cannot satisfy the check.
        TempDir dir;
        write_file(dir.path / "accounts.json", text);
        Service s(dir.path);
        EXPECT_EQ(read_file(dir.path / "accounts.json.bad"), text);
        // Several of the texts name mira, so this shows that nothing was taken over from a file
        // that was refused.
        EXPECT_EQ(s.login("mira", "secret-pass").status, 401) << text;
        EXPECT_EQ(s.signup("mira", "secret-pass").status, 200) << text;
        EXPECT_NE(read_file(dir.path / "accounts.json").find("mira"), std::string::npos);
    }
    TempDir fresh;
    // None of the three nested folders exists, so the store has to create the whole path.
    Service s(fresh.path / "not" / "there" / "yet");
    EXPECT_EQ(s.signup("mira", "secret-pass").status, 200);
    EXPECT_TRUE(fs::exists(fresh.path / "not" / "there" / "yet" / "accounts.json"));
}

}  // namespace
}  // namespace zumbra::devserver
