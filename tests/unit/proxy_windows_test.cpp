// The user's proxy settings on Windows as the system reads them: which proxy a list names for a
// scheme, which hosts a bypass list covers, and the TLS option that keeps an unreachable
// revocation server from failing every request.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>

#include "core/platform/platform.h"
#include "core/platform/windows/proxy_list.h"

namespace zumbra::platform {
namespace {

// Checks the parsing behind the Windows proxy settings with tables of lists and expected answers.
// proxy_from_list picks a proxy URL for a scheme, while bypassed matches a list against the scheme
// and host that url_scheme_and_host extracts from an address. The last test pins the TLS option
// bits handed to curl.
TEST(ProxyLists, EachSchemeGetsItsOwnEntryOrTheCommonOne) {
    struct Case {
        const char* list;
        const char* scheme;
        std::string expected;
    };
    const Case cases[] = {
        {"proxy:8080", "https", "http://proxy:8080"},
        {"http=a:1;https=b:2", "http", "http://a:1"},
        {"http=a:1;https=b:2", "https", "http://b:2"},
        {"HTTPS=b:2 http=a:1", "https", "http://b:2"},
        {"ftp=f:21;common:3128", "https", "http://common:3128"},
        {"ftp=f:21", "https", ""},
        {"socks=s:1080", "http", "socks4://s:1080"},
        {"socks=s:1080;http=a:1", "http", "http://a:1"},
        {"https=HTTPS://Secure:443", "https", "https://Secure:443"},
        {"http=", "http", ""},
        {"", "http", ""},
        {" ; ;", "http", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proxy_from_list(c.list, c.scheme), c.expected) << c.list << " for " << c.scheme;
}

TEST(ProxyLists, BypassListsCoverNamesPatternsAndLocalHosts) {
    struct Case {
        const char* list;
        const char* url;
        bool bypassed;
    };
    const Case cases[] = {
        {"<local>", "http://intranet/x", true},
        {"<local>", "http://localhost:8080/", true},
        // "<local>" is names without a dot: a loopback address needs its own entry.
        {"<local>", "http://127.0.0.1:8080/", false},
        {"<local>", "http://[::1]:8080/", false},
        {"<local>;127.0.0.*", "http://127.0.0.1:8080/", true},
        {"*.example.com", "https://api.example.com/", true},
        {"*.example.com", "https://example.com/", false},
        {"*.example.com", "https://api.example.com.evil.test/", false},
        {"API.Example.com", "https://api.example.com/v1", true},
        {"10.*, 192.168.1.1", "http://10.0.0.7/", true},
        {"10.*, 192.168.1.1", "http://192.168.1.10/", false},
        {"https://secure.test", "http://secure.test/", false},
        {"https://secure.test", "https://secure.test/", true},
        {"", "http://intranet/", false},
        {"user.test", "http://someone@user.test:1/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bypassed(c.list, url_scheme_and_host(c.url)), c.bypassed)
            << c.list << " for " << c.url;
}

// Scheme and host come back in lower case without port or user info, and an IPv6 host keeps its
// brackets. An empty host marks text that names none.
TEST(ProxyLists, AddressesSplitIntoSchemeAndHost) {
    EXPECT_EQ(url_scheme_and_host("HTTPS://Api.Example.com:443/a?b").scheme, "https");
    EXPECT_EQ(url_scheme_and_host("HTTPS://Api.Example.com:443/a?b").host, "api.example.com");
    EXPECT_EQ(url_scheme_and_host("http://[::1]:80/").host, "[::1]");
    EXPECT_EQ(url_scheme_and_host("http://a:b@host.test/").host, "host.test");
    EXPECT_EQ(url_scheme_and_host("no address").host, "");
    EXPECT_EQ(url_scheme_and_host("http:///path").host, "");
}

TEST(TlsOptions, RevocationIsCheckedOnlyAsFarAsTheServerCanBeReached) {
    // Equality, not a bit test, so adding any other curl TLS option also fails here.
    EXPECT_EQ(http_tls_options(), CURLSSLOPT_REVOKE_BEST_EFFORT);
}

}  // namespace
}  // namespace zumbra::platform
