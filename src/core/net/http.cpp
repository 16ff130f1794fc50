#include "core/net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>

#include "build_config.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"

namespace zumbra {
namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL* curl = nullptr;
    const HttpSink* sink = nullptr;
    HttpHead head;
    bool head_sent = false;
    bool stopped = false;
    // Set when redirects must stay on the request's origin.
    std::optional<UrlOrigin> redirect_origin;
    int response_status = 0;  // of the response whose headers are arriving
    bool refused_redirect = false;

    // Reports the final response's head once, before its first byte of body.
    bool send_head() {
        if (head_sent) return true;
        head_sent = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
        if (sink->on_head && !sink->on_head(head)) {
            stopped = true;
            return false;
        }
        return true;
    }
};

// "HTTP/1.1 307 Temporary Redirect" gives 307; 0 when the line holds no status.
int status_of(std::string_view status_line) {
    auto space = status_line.find(' ');
    if (space == std::string_view::npos) return 0;
    std::string_view code = status_line.substr(space + 1, 3);
    int value = 0;
    auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
    return ec == std::errc() && end == code.data() + code.size() ? value : 0;
}

// Called once a response's headers are all in, before the client acts on a redirect.
bool redirect_allowed(Transfer& t) {
    if (!t.redirect_origin || t.response_status < 300 || t.response_status > 399) return true;
    auto location = t.head.headers.find("location");
    if (location == t.head.headers.end()) return true;
    char* current = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &current);
    std::string target = resolve_url(current ? current : "", location->second);
    return !target.empty() && url_origin(target) == *t.redirect_origin;
}

// The client's callbacks run inside C code, which an exception must never cross: one that
// escapes (running out of memory, say) ends the transfer instead, as a sink's refusal does.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->head.headers.clear();  // a new response (after a redirect or a 100 Continue)
        t->response_status = status_of(line);
    } else if (trim_ascii(line).empty()) {
        if (!redirect_allowed(*t)) {
            t->refused_redirect = true;
            return 0;  // ends the transfer before the redirect is followed
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        t->head.headers[ascii_lower(trim_ascii(line.substr(0, colon)))] =
            std::string(trim_ascii(line.substr(colon + 1)));
    }
    return size * count;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->send_head()) return 0;
    if (t->sink->on_data && !t->sink->on_data(std::string_view(data, size * count))) {
        t->stopped = true;
        return 0;
    }
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    try {
        return on_header_line(data, size, count, user);
    } catch (...) {
        static_cast<Transfer*>(user)->stopped = true;
        return 0;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    try {
        return on_body_piece(data, size, count, user);
    } catch (...) {
        static_cast<Transfer*>(user)->stopped = true;
        return 0;
    }
}

// Called by the client now and then, idle or not; a nonzero answer ends the transfer.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::stop_token*>(user);
    return stop->stop_requested() ? 1 : 0;
}

// A dotted-quad literal in 127.0.0.0/8 (not a name that merely starts with "127.").
bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    while (true) {
        auto dot = host.find('.');
        std::string_view part = host.substr(0, dot);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(),
                         [](char ch) { return ch >= '0' && ch <= '9'; }) ||
            std::stoi(std::string(part)) > 255)
            return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return parts == 4;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part of a parsed address, lower-cased; empty when the address has none.
std::string url_part(CURLU* handle, CURLUPart which, unsigned flags) {
    char* part = nullptr;
    if (curl_url_get(handle, which, &part, flags) != CURLUE_OK) return {};
    std::string text = ascii_lower(part);
    curl_free(part);
    return text;
}

// The system's proxy for an address's origin. Finding it can take seconds (a configuration
// script to fetch, the network to search for one), so each origin's answer is kept a short while.
// Only the origin is asked about: a configuration script gets no path or query, which may hold
// a secret.
std::optional<std::string> system_proxy(std::string_view url) {
    using Clock = std::chrono::steady_clock;
    constexpr auto keep_for = std::chrono::seconds(30);
    struct Answer {
        Clock::time_point found;
        std::optional<std::string> proxy;
    };
    struct Memory {
        std::mutex lock;
        std::map<std::string, Answer> answers;
    };
    // Never destroyed: a worker may still ask while the program ends.
    static Memory& memory = *new Memory;
    auto& [lock, answers] = memory;

    UrlOrigin origin = url_origin(url);
    if (origin.scheme.empty() || origin.host.empty()) return std::nullopt;
    std::string key = origin.scheme + "://" + origin.host + ":" + origin.port + "/";
    {
        std::lock_guard guard(lock);
        auto known = answers.find(key);
        if (known != answers.end() && Clock::now() - known->second.found < keep_for)
            return known->second.proxy;
    }
    std::optional<std::string> proxy = platform::proxy_for(key);
    std::lock_guard guard(lock);
    if (answers.size() >= 64) answers.clear();  // a handful of origins in practice
    answers[key] = Answer{Clock::now(), proxy};
    return proxy;
}

}  // namespace

HttpAgent http_agent() {
    return HttpAgent{std::chrono::seconds(20), std::chrono::seconds(20), std::nullopt,
                     std::string("ZumbraLauncher/") + build::LAUNCHER_VERSION};
}

HttpAgent download_agent() {
    return HttpAgent{std::nullopt, std::chrono::seconds(20), std::chrono::seconds(60),
                     std::string("ZumbraLauncher/") + build::LAUNCHER_VERSION};
}

HttpOutcome http_stream(const HttpAgent& agent, const HttpRequest& request, const HttpSink& sink) {
    init_curl_once();
    HttpOutcome outcome;
    // The client sends each header line as given: a line break inside one would add headers
    // nobody meant to send.
    for (const auto& [name, value] : request.headers) {
        if ((name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            outcome.error = "a request header holds a line break";
            return outcome;
        }
    }
    CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        outcome.error = "the HTTP client could not start";
        return outcome;
    }
    CURL* c = curl.get();
    Transfer transfer;
    transfer.curl = c;
    transfer.sink = &sink;
    if (agent.same_origin_redirects_only) transfer.redirect_origin = url_origin(request.url);
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Addresses come from the web service; never let one reach files or other protocols.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The system's proxy settings; "" makes the connection direct, environment variables
    // included. Without an answer libcurl keeps its own rules (the environment's variables).
    if (auto proxy = system_proxy(request.url)) curl_easy_setopt(c, CURLOPT_PROXY, proxy->c_str());
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, platform::http_tls_options());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(agent.connect_limit.count()));
    if (agent.total_limit)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(agent.total_limit->count()));
    if (agent.stall_limit) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(agent.stall_limit->count()));
    }
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);  // fewer, larger pieces for downloads
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    std::stop_token stop = agent.stop;
    if (stop.stop_possible()) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_transfer_info);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
    }

    HeaderList headers(nullptr, &curl_slist_free_all);
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        // No "Expect: 100-continue" round trip for small JSON bodies.
        headers.reset(curl_slist_append(headers.release(), "Expect:"));
    } else if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.refused_redirect) {
        // The response was a redirect elsewhere, not an answer: nothing arrived.
        outcome.error = "a redirect to another origin was not followed";
        return outcome;
    }
    if (status > 0 && !transfer.head_sent && !transfer.stopped) transfer.send_head();
    if (transfer.head_sent) outcome.head = transfer.head;
    outcome.stopped = transfer.stopped;
    outcome.complete = code == CURLE_OK && !transfer.stopped;
    if (code != CURLE_OK)
        outcome.error = error_text[0] ? std::string(error_text) : curl_easy_strerror(code);
    return outcome;
}

HttpReply http_fetch(const HttpAgent& agent, const HttpRequest& request, std::size_t max_body) {
    HttpReply reply;
    bool too_large = false;
    HttpSink sink;
    sink.on_data = [&](std::string_view chunk) {
        if (reply.body.size() + chunk.size() > max_body) {
            too_large = true;
            return false;
        }
        reply.body.append(chunk);
        return true;
    };
    HttpOutcome outcome = http_stream(agent, request, sink);
    reply.head = std::move(outcome.head);
    reply.error = std::move(outcome.error);
    reply.body_ok = outcome.complete && !too_large;
    if (!reply.body_ok) reply.body.clear();
    if (too_large && reply.error.empty()) reply.error = "the body is too large";
    return reply;
}

UrlOrigin url_origin(std::string_view url) {
    init_curl_once();
    UrlHandle handle(curl_url(), &curl_url_cleanup);
    if (!handle) return {};
    std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
    UrlOrigin origin;
    origin.scheme = url_part(handle.get(), CURLUPART_SCHEME, 0);
    origin.host = url_part(handle.get(), CURLUPART_HOST, 0);
    origin.port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    return origin;
}

std::string resolve_url(std::string_view from, std::string_view location) {
    init_curl_once();
    UrlHandle handle(curl_url(), &curl_url_cleanup);
    if (!handle) return {};
    std::string base(from), target(location);
    if (curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK)
        return {};
    char* url = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &url, 0) != CURLUE_OK) return {};
    std::string resolved(url);
    curl_free(url);
    return resolved;
}

bool is_private_channel(std::string_view url) {
    UrlOrigin origin = url_origin(url);
    if (origin.scheme == "https") return true;
    if (origin.scheme != "http") return false;
    return origin.host == "localhost" || origin.host == "[::1]" || is_loopback_ipv4(origin.host);
}

}  // namespace zumbra
