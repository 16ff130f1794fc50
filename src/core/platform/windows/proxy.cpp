// The user's proxy settings on Windows through WinHTTP: the Internet settings of the current user
// (a manual proxy with its bypass list, a configuration script's address, automatic detection),
// with scripts run by the system's own resolver.
// Implemented: proxy_for: the automatic configuration first when the settings ask for it, the
// manual proxy when that finds nothing; http_tls_options: Schannel's revocation check is best
// effort.
// Missing: a port in a bypass entry is ignored; the resolver's later proxies (failover) are not
// tried.
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include <curl/curl.h>

#include "core/platform/platform.h"
#include "core/platform/windows/boundary.h"
#include "core/platform/windows/proxy_list.h"

namespace zumbra::platform {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return out;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        auto end = text.find_first_of(separators);
        std::string_view part = text.substr(0, end);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return parts;
}

// '*' matches any run of characters, everything else itself, case aside.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[p])) ==
                                             std::tolower(static_cast<unsigned char>(text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// A list entry's address as libcurl takes it: the settings name an HTTP proxy unless they say
// otherwise.
std::string proxy_address(std::string_view address, std::string_view default_scheme) {
    if (auto end = address.find("://"); end != std::string_view::npos)
        return lower(address.substr(0, end)) + std::string(address.substr(end));
    return std::string(default_scheme) + "://" + std::string(address);
}

struct GlobalText {
    void operator()(wchar_t* text) const { GlobalFree(text); }
};
using OwnedText = std::unique_ptr<wchar_t, GlobalText>;

std::string text_of(const OwnedText& text) {
    return text ? utf8_from_wide(text.get()) : std::string();
}

struct Session {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};

// What the automatic configuration chooses; nothing when it can't be had (no script found, a
// script that can't be fetched or fails).
std::optional<std::string> automatic_proxy(const std::wstring& url, bool detect,
                                           const std::wstring& script, const UrlScheme& target) {
    std::unique_ptr<void, Session> session(
        WinHttpOpen(L"ZumbraLauncher", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return std::nullopt;
    // Finding and fetching a script must not hold a request up for long.
    WinHttpSetTimeouts(session.get(), 10000, 10000, 10000, 10000);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!script.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info)) return std::nullopt;
    OwnedText proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::string();
    if (bypassed(text_of(bypass), target)) return std::string();
    return proxy_from_list(text_of(proxy), target.scheme);
}

}  // namespace

UrlScheme url_scheme_and_host(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    std::string_view rest = url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view host = rest;
    if (rest.starts_with('[')) {
        auto close = rest.find(']');
        if (close == std::string_view::npos) return {};
        host = rest.substr(0, close + 1);
    } else {
        host = rest.substr(0, rest.find(':'));
    }
    if (host.empty()) return {};
    return UrlScheme{lower(url.substr(0, scheme_end)), lower(host)};
}

std::string proxy_from_list(std::string_view list, std::string_view scheme) {
    std::string_view any, socks;
    for (std::string_view entry : split(list, "; \t\r\n")) {
        auto equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (any.empty()) any = entry;
            continue;
        }
        std::string name = lower(entry.substr(0, equals));
        std::string_view address = entry.substr(equals + 1);
        if (address.empty()) continue;
        if (name == scheme) return proxy_address(address, "http");
        if (name == "socks" && socks.empty()) socks = address;
    }
    if (!any.empty()) return proxy_address(any, "http");
    if (!socks.empty()) return proxy_address(socks, "socks4");
    return {};
}

bool bypassed(std::string_view bypass_list, const UrlScheme& target) {
    for (std::string_view entry : split(bypass_list, "; ,\t\r\n")) {
        if (lower(entry) == "<local>") {
            if (target.host.find_first_of(".:") == std::string::npos) return true;
            continue;
        }
        if (auto scheme_end = entry.find("://"); scheme_end != std::string_view::npos) {
            if (lower(entry.substr(0, scheme_end)) != target.scheme) continue;
            entry.remove_prefix(scheme_end + 3);
        }
        if (!entry.starts_with('[')) entry = entry.substr(0, entry.find(':'));
        if (!entry.empty() && wildcard_match(entry, target.host)) return true;
    }
    return false;
}

std::optional<std::string> proxy_for(std::string_view url) {
    UrlScheme target = url_scheme_and_host(url);
    auto wide_url = wide_from_utf8(url);
    if (target.host.empty() || !wide_url) return std::string();
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return std::string();
    OwnedText script(settings.lpszAutoConfigUrl), proxy(settings.lpszProxy),
        bypass(settings.lpszProxyBypass);
    if (settings.fAutoDetect || script) {
        std::wstring script_url = script ? std::wstring(script.get()) : std::wstring();
        if (auto chosen = automatic_proxy(*wide_url, settings.fAutoDetect, script_url, target))
            return chosen;
    }
    // The manual proxy, as the system's own programs fall back to it; none means direct.
    if (!proxy || bypassed(text_of(bypass), target)) return std::string();
    return proxy_from_list(text_of(proxy), target.scheme);
}

long http_tls_options() {
    // A revocation server out of reach (behind a proxy, or a scanning antivirus that stands in
    // for the server) would otherwise fail every HTTPS request; a certificate known to be
    // revoked still fails.
    return CURLSSLOPT_REVOKE_BEST_EFFORT;
}

}  // namespace zumbra::platform
