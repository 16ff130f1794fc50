// HTTP(S) on libcurl: the two client configurations every request uses, a streaming request and
// a buffered one. HTTP statuses are never errors here; callers look at the status themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zumbra {

struct HttpAgent {
    // Limit for the whole call (connect, send, receive the body); none for downloads.
    std::optional<std::chrono::milliseconds> total_limit;
    std::chrono::milliseconds connect_limit{20000};
    // A transfer that receives nothing for this long has stalled and ends as broken off.
    std::optional<std::chrono::seconds> stall_limit;
    std::string user_agent;
    // Follow a redirect only to the origin (scheme, host and port) of the request: a 307 or 308
    // resends the body, which may hold a password.
    bool same_origin_redirects_only = false;
    // Once a stop is requested the call ends within about a second, as a transfer broken off.
    std::stop_token stop{};
};

// JSON calls, patch notes and pictures: 20 s for the whole call.
HttpAgent http_agent();
// Game and launcher downloads: 20 s to connect, no limit on the transfer as long as bytes keep
// coming (a minute of silence ends it).
HttpAgent download_agent();

struct HttpRequest {
    std::string method = "GET";  // "GET", "HEAD" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent with POST
};

struct HttpHead {
    std::uint16_t status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased; the last value wins
};

// Receives a response as it arrives; returning false from either stops the transfer.
struct HttpSink {
    std::function<bool(const HttpHead& head)> on_head;
    std::function<bool(std::string_view chunk)> on_data;
};

struct HttpOutcome {
    std::optional<HttpHead> head;  // absent when no response arrived
    bool complete = false;         // the whole body arrived
    bool stopped = false;          // a sink asked to stop
    std::string error;             // the transport's description when not complete
};

// Sends the request and streams the final response (after redirects) into the sink.
// Only http and https addresses are followed. A redirect the agent may not follow ends the
// call as if no response had arrived, and so does a request with a header that holds a line
// break (CR, LF or NUL), which is never sent.
HttpOutcome http_stream(const HttpAgent& agent, const HttpRequest& request, const HttpSink& sink);

struct HttpReply {
    std::optional<HttpHead> head;  // absent when no response arrived
    bool body_ok = false;          // the body arrived whole and within the limit
    std::string body;              // empty unless body_ok
    std::string error;
};

// Sends the request and keeps a body of at most max_body bytes.
HttpReply http_fetch(const HttpAgent& agent, const HttpRequest& request, std::size_t max_body);

// Scheme, host and port of an address, lower-cased, the port filled in from the scheme when
// the address names none; empty when it doesn't parse.
struct UrlOrigin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const UrlOrigin&) const = default;
};
UrlOrigin url_origin(std::string_view url);
// Where a redirect's "location" (absolute or relative) leads from `from`; empty when it doesn't
// parse.
std::string resolve_url(std::string_view from, std::string_view location);
// True for https, and for http to a loopback host (where the development service runs).
bool is_private_channel(std::string_view url);

}  // namespace zumbra
