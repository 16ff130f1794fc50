// The launcher's web requests against the development web service: what the service actually
// receives, and how every kind of reply is folded into the message the frame loop gets.
#include <gtest/gtest.h>

#include "core/net/fetch_json.h"
#include "core/net/http.h"
#include "main/app/launcher_app.h"
#include "main/frame/frame.h"
#include "main/startup/command_line.h"
#include "main/update/update.h"
#include "main/webapi/api_request.h"
#include "support/devserver.h"
#include "support/nested_json.h"
#include "support/os_support.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

using nlohmann::json;
using testing::DevServer;

// The tests share one way of working: make a request, then read from the service's own log what
// arrived. Both the reset and the cleared log before each test matter, since a reply set up
// earlier or an old log entry would be taken for this test's own.
struct WebRequests : testing::DevServerSuite {
    void SetUp() override {
        server->control("reset");
        server->control("requests/clear");
    }
    // Gives a null value when nothing was logged, since back() on an empty array isn't allowed.
    // Callers can then tell "never sent" from a request by checking for an object.
    json last_request() const {
        json log = server->requests();
        return log.empty() ? json() : log.back();
    }
};

// Each case lists the request as the launcher describes it and then as the service must see it.
// The call is made on this thread, so the log can be read as soon as it returns.
TEST_F(WebRequests, ApiCallsSendWhatTheServiceExpects) {
    struct Case {
        const char* name;
        std::string id, token, method;
        std::optional<json> body;
        std::string base_suffix, path;
        std::string sent_method, sent_path;
        // No value means that the header must be absent, not that it goes unchecked.
        std::optional<std::string> authorization;
        // No value leaves the body unchecked.
        std::optional<std::string> sent_body;  // with content-type application/json
    };
    // An id and a token together give "Bearer u1.tok-9"; either one alone gives no header. Methods
    // other than GET go out as POST, and one without a body sends the JSON text "null". The base
    // and path are joined as they stand, so a base ending in a slash yields "//v1/me".
    const Case cases[] = {
        {"logged out", "", "", "GET", std::nullopt, "", "/v1/me", "GET", "/v1/me", std::nullopt,
         std::nullopt},
        {"id without token", "u1", "", "GET", std::nullopt, "", "/v1/me", "GET", "/v1/me",
         std::nullopt, std::nullopt},
        {"logged in", "u1", "tok-9", "GET", std::nullopt, "", "/v1/me", "GET", "/v1/me",
         "Bearer u1.tok-9", std::nullopt},
        {"lower-case post", "", "", "post", json{{"name", "kim"}, {"password", "p w"}}, "",
         "/v1/login", "POST", "/v1/login", std::nullopt, R"({"name":"kim","password":"p w"})"},
        {"PUT without body", "u1", "t", "PUT", std::nullopt, "", "/v1/logout", "POST", "/v1/logout",
         "Bearer u1.t", "null"},
        {"base ending in a slash", "", "", "GET", std::nullopt, "/", "/v1/me", "GET", "//v1/me",
         std::nullopt, std::nullopt},
        // A line break read from the account file must not start a header of its own.
        {"token with a line break", "u1", "t\r\nx-injected: 1", "GET", std::nullopt, "", "/v1/me",
         "GET", "/v1/me", std::nullopt, std::nullopt},
        {"id with a line break", "u1\nx-injected: 1", "t", "GET", std::nullopt, "", "/v1/me", "GET",
         "/v1/me", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Otherwise a call that sent nothing would be judged by the request of the case before it.
        server->control("requests/clear");
        perform_api_request(ApiRequest{server->base_url() + c.base_suffix, c.id, c.token, c.body,
                                       c.method, c.path, ApiKind::Me});
        json got = last_request();
        ASSERT_TRUE(got.is_object()) << c.name;
        EXPECT_EQ(got["method"], c.sent_method) << c.name;
        EXPECT_EQ(got["path"], c.sent_path) << c.name;
        EXPECT_EQ(got["headers"]["user-agent"], "ZumbraLauncher/3.1.2") << c.name;
        // A line break in the id or token costs the call its whole authorization header, but the
        // request itself still goes out.
        EXPECT_FALSE(got["headers"].contains("x-injected")) << c.name;
        if (c.authorization)
            EXPECT_EQ(got["headers"].value("authorization", "<none>"), *c.authorization) << c.name;
        else
            EXPECT_FALSE(got["headers"].contains("authorization")) << c.name;
        if (c.sent_body) {
            EXPECT_EQ(got["body"], *c.sent_body) << c.name;
            EXPECT_EQ(got["headers"]["content-type"], "application/json") << c.name;
        }
    }
}

// Status 0 stands for no HTTP answer at all. When there is an answer its status is kept, even if
// the body can't be used and becomes an empty object.
TEST_F(WebRequests, RepliesFoldIntoStatusAndJson) {
    struct Case {
        const char* name;
        std::string base, path;
        std::uint16_t status;
        json body;
    };
    // The two quotes count towards the size: 10485758 letters and 2 quotes make 10485760 bytes,
    // which is 10 * 1024 * 1024. That reply is still read whole, while the 11 MiB one keeps its
    // status of 200 and loses its body.
    const Case cases[] = {
        {"nothing listens", testing::dead_loopback_url(), "/v1/me", 0, json::object()},
        {"401 with a JSON error", server->base_url(), "/_echo/status/401", 401,
         json{{"status", 401}}},
        {"502 with an HTML page", server->base_url(), "/_echo/html/502", 502, json::object()},
        {"exactly 10 MiB", server->base_url(), "/_echo/big/10485760", 200,
         json(std::string(10485758, 'a'))},
        {"11 MiB", server->base_url(), "/_echo/big/11534336", 200, json::object()},
    };
    for (const Case& c : cases) {
        ApiReply reply = perform_api_request(
            ApiRequest{c.base, "", "", std::nullopt, "GET", c.path, ApiKind::Login});
        EXPECT_EQ(reply.kind, ApiKind::Login) << c.name;
        EXPECT_EQ(reply.status, c.status) << c.name;
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print documents of ten megabytes.
        EXPECT_TRUE(reply.body == c.body) << c.name;
    }
}

TEST_F(WebRequests, SendApiRequestRepliesThroughTheChannel) {
    testing::ScopedAppData appdata;
    testing::TestApp t;
    // Points the app's API calls at the development service; without it they would go to the
    // launcher's usual address.
    apply_base_overrides(CommandLine{{"l", "--api=" + server->base_url()}});
    t.app.account_id = "u7";
    t.app.account_token = "abc";
    send_api_request(t.app, ApiKind::Me, "GET", "/_echo/status/401", std::nullopt);
    t.app.account_token = "changed after the call";  // the worker took its own copy
    ASSERT_FALSE(t.log->spawned.empty());
    // The test app only records background work, so nothing has been sent until this call runs it
    // on the test's own thread. That leaves room to change the token in between, and the message
    // is already waiting when try_receive looks.
    t.log->spawned.back()();
    auto message = t.app.receiver.try_receive();
    ASSERT_TRUE(message);
    auto* reply = std::get_if<ApiReply>(&*message);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->kind, ApiKind::Me);
    EXPECT_EQ(reply->status, 401);
    // The reply names the account the request was made for, not the one the app holds by now.
    EXPECT_EQ(reply->account_id, "u7");
    EXPECT_EQ(reply->account_token, "abc");
    EXPECT_EQ(last_request()["headers"]["authorization"], "Bearer u7.abc");
}

TEST_F(WebRequests, APasswordNeverLeavesForAnotherOriginOrInTheClear) {
    DevServer other;
    const json credentials{{"name", "kim"}, {"password", "hunter22"}};
    // Searches the whole log as text, so the password is found in a header or an address as well
    // as in a body.
    auto log_has_password = [](const DevServer& s) {
        return s.requests().dump().find("hunter22") != std::string::npos;
    };
    // A redirect elsewhere is not an answer: the body (or anything) never reaches the target.
    struct Redirect {
        const char* name;
        int status;
        std::string location;
    };
    const std::string other_port = std::to_string(other.port);
    // An origin is scheme, host and port together, and each target differs from the service in at
    // least one of them. The https entry keeps host and port and changes only the scheme. 307 and
    // 308 matter most, as they ask the client to repeat the method and body.
    const Redirect elsewhere[] = {
        {"307 to another port", 307, other.base_url() + "/v1/login"},
        {"308 to another port", 308, other.base_url() + "/v1/login"},
        {"302 to another port", 302, other.base_url() + "/v1/login"},
        {"scheme-relative", 307, "//127.0.0.1:" + other_port + "/v1/login"},
        {"another loopback address", 307, "http://127.0.0.2:" + other_port + "/v1/login"},
        {"https on the same host", 307,
         "https://127.0.0.1:" + std::to_string(server->port) + "/v1/login"},
    };
    for (const Redirect& r : elsewhere) {
        SCOPED_TRACE(r.name);
        server->control("requests/clear");
        other.control("requests/clear");
        server->fault("/v1/login", {{"status", r.status}, {"location", r.location}});
        // Both kinds are tried because the rule isn't limited to log-in: a call for the account
        // must not follow such a redirect either.
        for (ApiKind kind : {ApiKind::Login, ApiKind::Me}) {
            ApiReply reply = perform_api_request(ApiRequest{
                server->base_url(), "u1", "tok", credentials, "POST", "/v1/login", kind});
            // A redirect that isn't followed counts as no answer, so the caller sees 0 and not the
            // 307.
            EXPECT_EQ(reply.status, 0) << static_cast<int>(kind);
            EXPECT_EQ(reply.body, json::object()) << static_cast<int>(kind);
        }
        EXPECT_EQ(other.requests(), json::array());
        // One request for each of the two kinds. It shows that the calls stopped at the redirect
        // and weren't held back from the start.
        EXPECT_EQ(server->requests().size(), 2u) << "the first hop was made";
    }

    // Within the origin a redirect is still followed, body and all.
    server->control("requests/clear");
    // A location without a host stays on the same service. As 307 keeps the method and body, the
    // credentials must turn up again at the new path.
    server->fault("/v1/login", {{"status", 307}, {"location", "/_echo/status/401"}});
    ApiReply moved = perform_api_request(
        ApiRequest{server->base_url(), "", "", credentials, "POST", "/v1/login", ApiKind::Login});
    EXPECT_EQ(moved.status, 401);
    EXPECT_EQ(moved.body, json({{"status", 401}}));
    EXPECT_EQ(last_request()["path"], "/_echo/status/401");
    EXPECT_EQ(last_request()["body"], credentials.dump());

    // Plain http to an address that isn't written as loopback (this one still leads here, so a
    // request that went out would show in the log): log-in and sign-up are never sent, other
    // calls go without credentials.
    server->control("reset");
    // The IPv4-mapped IPv6 spelling of 127.0.0.1.
    const std::string clear_base = "http://[::ffff:127.0.0.1]:" + std::to_string(server->port);
    for (auto [kind, path] :
         {std::pair{ApiKind::Login, "/v1/login"}, std::pair{ApiKind::Signup, "/v1/signup"}}) {
        ApiReply reply = perform_api_request(
            ApiRequest{clear_base, "u1", "tok", credentials, "POST", path, kind});
        EXPECT_EQ(reply.status, 0) << path;
        EXPECT_EQ(reply.body, json::object()) << path;
    }
    EXPECT_FALSE(log_has_password(*server));
    // Stronger than the search for the password: not even an empty request may have gone out.
    EXPECT_EQ(server->requests(), json::array());
    ApiReply me = perform_api_request(
        ApiRequest{clear_base, "u1", "tok", std::nullopt, "GET", "/_echo/status/401", ApiKind::Me});
    EXPECT_EQ(me.status, testing::mapped_ipv4_reaches_ipv4_listeners() ? 401 : 0)
        << "the address works where the system connects it; only the password stays home";
    // Holds on both kinds of system. Where the address can't be connected, last_request is null
    // and has no headers to contain anything.
    EXPECT_FALSE(last_request()["headers"].contains("authorization"));
}

TEST_F(WebRequests, FetchJsonAcceptsOnlyWholeJsonAt200) {
    std::string base = server->base_url();
    auto manifest = fetch_json(base + "/launcher/latest.json");
    // Must be an assertion, as the next line reads through the optional.
    ASSERT_TRUE(manifest && manifest->is_object());
    EXPECT_TRUE(manifest->contains("game"));
    json got = last_request();
    // A "t" parameter is added to each address. It follows a "?" here, and an "&" below where the
    // address already has a query.
    EXPECT_TRUE(got["query"].get<std::string>().starts_with("t=")) << got["query"];

    // The result is of no interest here, only the query that the service received.
    fetch_json(base + "/launcher/latest.json?lang=en");
    EXPECT_TRUE(last_request()["query"].get<std::string>().starts_with("lang=en&t="));

    EXPECT_TRUE(fetch_json(base + "/_echo/big/4194304")) << "exactly 4 MiB is fine";
    // One byte over 4 * 1024 * 1024, and the whole document is refused rather than cut short.
    EXPECT_FALSE(fetch_json(base + "/_echo/big/4194305"));
    EXPECT_FALSE(fetch_json(base + "/_echo/status/404"));
    // The status is right but the body isn't JSON; the case before it is the reverse.
    EXPECT_FALSE(fetch_json(base + "/_echo/html/200"));
    EXPECT_FALSE(fetch_json(testing::dead_loopback_url() + "/launcher/latest.json"));
    server->fault("/launcher/news.json", {{"drop_after", 10}});
    EXPECT_FALSE(fetch_json(base + "/launcher/news.json")) << "a body that breaks off";
}

// The JSON agent's whole-call limit ends a call to a service that stops answering, before or
// during the body. The callers' own 20 s runs in call_limits_test.cpp.
TEST_F(WebRequests, TheWholeCallLimitEndsACallTheServiceLeavesHanging) {
    // The default limit is checked first and then shortened on this copy, so the test takes about
    // a second for each case instead of twenty.
    HttpAgent quick = http_agent();
    EXPECT_EQ(quick.total_limit, std::chrono::milliseconds(20000));
    quick.total_limit = std::chrono::seconds(1);
    struct Case {
        const char* name;
        json fault;
        bool head;  // whether the reply's head arrived
    };
    const Case cases[] = {
        {"no answer at all", {{"hang", true}}, false},
        {"half a body, then silence", {{"stall", true}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->fault("/launcher/latest.json", c.fault);
        HttpRequest request;
        request.url = server->base_url() + "/launcher/latest.json";
        const auto begun = std::chrono::steady_clock::now();
        HttpReply reply = http_fetch(quick, request, 1u << 20);
        // This is what tells the two cases apart. A head may have arrived and still be followed by
        // a body that never completes, so body_ok must be checked on its own.
        EXPECT_EQ(reply.head.has_value(), c.head);
        EXPECT_FALSE(reply.body_ok);
        // Far enough above the 1 s limit for a slow machine, yet below the default of 20 s, so a
        // call that ignored the shortened limit would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(15))
            << "ended by the limit, not by the service";
    }
}

using testing::nested_arrays;
using testing::nested_objects;

// Far below the size cap, a document of nested brackets used to overflow the stack of every
// reader; now it is an unreadable reply like any other.
TEST_F(WebRequests, DeeplyNestedRepliesAreUnreadable) {
    std::string base = server->base_url();
    struct Case {
        const char* name;
        std::string document;
        bool readable;
    };
    // The last two cases mark the edge: 32 levels are read and 33 are not. The deep ones show that
    // going far beyond it gives the same plain refusal.
    const Case cases[] = {
        {"100,000 nested arrays", nested_arrays(100000), false},
        {"100,000 nested objects", nested_objects(100000), false},
        {"33 levels", nested_arrays(33), false},
        {"32 levels", nested_arrays(32), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->control("manifest", {{"game", "kestro"}, {"raw", c.document}});
        EXPECT_EQ(fetch_json(base + "/launcher/latest.json").has_value(), c.readable);
    }

    // The real check before playing reports what it reports for any unreadable manifest.
    server->control("manifest", {{"game", "kestro"}, {"raw", nested_objects(100000)}});
    // Declared before the app so that it is in place while the app is built and is released only
    // after the app is gone.
    testing::ScopedAppData appdata;
    testing::TestApp t;
    apply_base_overrides(CommandLine{{"l", "--site=" + base}});
    t.app.checks_in_flight.clear();  // the start's checks have answered
    // Set by hand as the state while a check is under way. Handling the reply has to clear it
    // again.
    t.app.busy = true;
    start_manifest_check(t.app, "kestro", true);
    t.log->spawned.back()();
    // Stands in for the frame loop: every waiting message is handled in order until the channel is
    // empty.
    while (std::optional<WorkerMessage> message = t.app.receiver.try_receive())
        handle_message(t.app, std::move(*message), *t.clock);
    EXPECT_FALSE(t.app.busy);
    EXPECT_EQ(t.app.status_text, "Couldn't check for updates. Check your internet and try again.");

    // API replies keep their status and carry an empty object, as for a page that isn't JSON.
    for (int status : {200, 401}) {
        server->fault("/v1/me", {{"status", status}, {"nested", 100000}, {"times", 1}});
        ApiReply reply = perform_api_request(
            ApiRequest{base, "", "", std::nullopt, "GET", "/v1/me", ApiKind::Me});
        // Unlike fetch_json, which returns nothing for such a document, an API call still passes
        // the status on, so a 401 can be recognised whatever its body holds.
        EXPECT_EQ(reply.status, status);
        EXPECT_TRUE(reply.body == json::object()) << status;
    }
}

}  // namespace
}  // namespace zumbra
