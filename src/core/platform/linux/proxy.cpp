// The desktop's proxy settings on Linux through GIO's resolver, which follows the desktop's own
// (GNOME's settings, or libproxy's sources) when glib-networking's modules are on the system and
// goes direct when they are not.
// Implemented: proxy_for: the environment's proxy variables first (libcurl reads them itself),
// then, inside a desktop session (one with a session bus), the resolver's first answer that
// libcurl can use.
// Missing: a proxy that needs a password the settings don't hold; the resolver's later answers
// (failover) are not tried.
#include <gio/gio.h>

#include <cstdlib>

#include "core/platform/linux/session_bus.h"
#include "core/platform/platform.h"

namespace zumbra::platform {
namespace {

// The variables libcurl itself reads (it ignores HTTP_PROXY, which a web server's CGI could set).
constexpr const char* curl_proxy_variables[] = {
    "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};

bool environment_names_proxy() {
    for (const char* name : curl_proxy_variables) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// The resolver's answer as libcurl's proxy address: "" for direct, nothing for a kind of proxy
// libcurl doesn't speak.
std::optional<std::string> curl_proxy(std::string_view answer) {
    if (answer == "direct://") return std::string();
    for (std::string_view scheme :
         {"http://", "https://", "socks4://", "socks4a://", "socks5://"}) {
        if (answer.starts_with(scheme)) return std::string(answer);
    }
    // GIO's "socks://" leaves the version open; version 5 is what such settings mean today.
    if (answer.starts_with("socks://"))
        return "socks5://" + std::string(answer.substr(std::string_view("socks://").size()));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> proxy_for(std::string_view url) {
    if (environment_names_proxy()) return std::nullopt;
    // The desktop's settings belong to its session. Without a session bus there is no desktop to
    // follow, and asking anyway makes GLib start a bus daemon of its own (autolaunch) that
    // outlives the launcher.
    if (!session_bus_address()) return std::nullopt;
    GProxyResolver* resolver = g_proxy_resolver_get_default();  // GIO keeps it
    if (!resolver) return std::string();
    std::string address(url);
    GError* error = nullptr;
    gchar** answers = g_proxy_resolver_lookup(resolver, address.c_str(), nullptr, &error);
    // A configuration that can't be read or a script that fails leaves the connection direct.
    std::string chosen;
    if (answers) {
        for (gchar** answer = answers; *answer; ++answer) {
            if (auto proxy = curl_proxy(*answer)) {
                chosen = std::move(*proxy);
                break;
            }
        }
        g_strfreev(answers);
    }
    g_clear_error(&error);
    return chosen;
}

long http_tls_options() {
    return 0;  // OpenSSL checks no revocation unless asked
}

}  // namespace zumbra::platform
