/*
 * Stamps an address with the time, GETs it into memory under a size cap and parses the body as
 * JSON; a failed fetch reaches the caller as an empty optional, without the reason.
 */
#include "core/net/fetch_json.h"

#include <chrono>

#include "core/json/json.h"
#include "core/net/http.h"

namespace zumbra {

std::string cache_busting_url(std::string_view url, long long unix_seconds) {
    std::string out(url);
    out += url.find('?') == std::string_view::npos ? '?' : '&';
    // A time before 1970 counts as 0, so -5 gives "t=0".
    out += "t=" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
    return out;
}

long long unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::string> fetch_body(std::string_view url, long long unix_seconds,
                                      std::size_t max_bytes, std::stop_token stop) {
    HttpRequest request;
    request.url = cache_busting_url(url, unix_seconds);
    HttpAgent agent = http_agent();
    agent.stop = std::move(stop);
    HttpReply reply = http_fetch(agent, request, max_bytes);
    // The head is tested first because it is absent when no response arrived; a 200 whose body
    // broke off or outgrew max_bytes still fails on body_ok.
    if (!reply.head || reply.head->status != 200 || !reply.body_ok) return std::nullopt;
    return std::move(reply.body);
}

std::optional<nlohmann::json> fetch_json(std::string_view url, std::stop_token stop) {
    std::optional<std::string> body = fetch_body(url, unix_now(), kMaxFetchedJson, std::move(stop));
    if (!body) return std::nullopt;
    return parse_json(*body);
}

}  // namespace zumbra
