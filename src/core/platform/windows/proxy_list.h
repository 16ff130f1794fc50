// The proxy lists and bypass lists of the user's Internet settings and of WinHTTP's answers, read
// as the system reads them.
#pragma once

#include <string>
#include <string_view>

namespace zumbra::platform {

// The scheme and host of a web address, lower-cased, the host without its port (an IPv6 host
// keeps its brackets); both empty when the address has none.
struct UrlScheme {
    std::string scheme;
    std::string host;
};
UrlScheme url_scheme_and_host(std::string_view url);

// The proxy a list names for the scheme, as "scheme://host:port"; empty when it names none. A
// list holds entries separated by ';' or spaces, each "host:port" (every scheme) or
// "scheme=host:port" (that scheme alone, "socks=" a SOCKS 4 proxy for the schemes without an
// entry of their own).
std::string proxy_from_list(std::string_view list, std::string_view scheme);

// True when the bypass list covers the host: entries separated by ';', spaces or commas, each a
// host name or address with '*' as a wildcard ("*.example.com", "10.*"), optionally after
// "scheme://", or "<local>" for every host name without a dot.
bool bypassed(std::string_view bypass_list, const UrlScheme& target);

}  // namespace zumbra::platform
