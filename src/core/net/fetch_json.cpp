#include "core/net/fetch_json.h"

#include <chrono>

#include "core/json/json.h"
#include "core/net/http.h"

namespace zumbra {

std::string cache_busting_url(std::string_view url, long long unix_seconds) {
    std::string out(url);
    out += url.find('?') == std::string_view::npos ? '?' : '&';
    out += "t=" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
    return out;
}

std::optional<nlohmann::json> fetch_json(std::string_view url, std::stop_token stop) {
    constexpr std::size_t kMaxBody = 4u << 20;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    HttpRequest request;
    request.url = cache_busting_url(url, seconds);
    HttpAgent agent = http_agent();
    agent.stop = std::move(stop);
    HttpReply reply = http_fetch(agent, request, kMaxBody);
    if (!reply.head || reply.head->status != 200 || !reply.body_ok) return std::nullopt;
    return parse_json(reply.body);
}

}  // namespace zumbra
