// Address helpers of the request layer.
#include <gtest/gtest.h>

#include "core/net/fetch_json.h"
#include "core/net/http.h"

namespace zumbra {
namespace {

// Compares two address helpers with literal expectations: one appends a clock value as a query
// parameter, the other decides whether an address may carry credentials.
TEST(Urls, CacheBustingParameterFollowsQuestionMarkOrAmpersand) {
    EXPECT_EQ(cache_busting_url("http://127.0.0.1:1/launcher/news.json", 1700000000),
              "http://127.0.0.1:1/launcher/news.json?t=1700000000");
    // The address already has a query, so the parameter joins with an ampersand and lang=en keeps
    // its own value.
    EXPECT_EQ(cache_busting_url("http://127.0.0.1:1/feed?lang=en", 5),
              "http://127.0.0.1:1/feed?lang=en&t=5");
    EXPECT_EQ(cache_busting_url("/x", -3), "/x?t=0") << "a clock before 1970 counts as 0";
}

TEST(Urls, CredentialsGoOnlyOverHttpsOrToThisMachine) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // A prefix match on "127." would wrongly admit 127.evil.example and 127.0.0.1.evil.example,
    // which are names, not loopback addresses. Addresses without a scheme or host are refused too.
    const Case cases[] = {
        {"https://api.zumbra.example/v1/me", true},
        {"HTTPS://API.ZUMBRA.EXAMPLE/v1/me", true},
        {"http://127.0.0.1:8080/v1/me", true},
        {"http://127.4.5.6/v1/me", true},
        {"http://localhost:1/v1/me", true},
        {"http://[::1]:1/v1/me", true},
        {"http://api.zumbra.example/v1/me", false},
        {"http://127.evil.example/v1/me", false},
        {"http://127.0.0.1.evil.example/v1/me", false},
        {"http://10.0.0.1/v1/me", false},
        {"ftp://127.0.0.1/v1/me", false},
        {"/v1/me", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_private_channel(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace zumbra
