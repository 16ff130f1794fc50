#include "main/webapi/api_request.h"

#include <string_view>

#include "core/json/json.h"
#include "core/net/http.h"
#include "core/text/utf8.h"
#include "main/app/launcher_app.h"
#include "main/startup/command_line.h"

namespace zumbra {
namespace {

// Credentials come from the shared account file too; a control character in them (an escaped
// line feed, say) would start a header of its own.
bool fits_in_header(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// Log-in and sign-up carry the name and password in the body.
bool carries_password(const ApiRequest& request) {
    return request.kind == ApiKind::Login || request.kind == ApiKind::Signup ||
           (request.body && request.body->is_object() && request.body->contains("password"));
}

}  // namespace

void send_api_request(LauncherApp& app, ApiKind kind, std::string method, std::string path,
                      std::optional<nlohmann::json> body) {
    ApiRequest request{api_base(),
                       app.account_id,
                       app.account_token,
                       std::move(body),
                       std::move(method),
                       std::move(path),
                       kind};
    start_worker(
        app.workers, app.effects,
        [request = std::move(request), sender = app.sender, ui = app.ui](std::stop_token stop) {
            send_and_wake(sender, ui, perform_api_request(request, std::move(stop)));
        });
}

ApiReply perform_api_request(const ApiRequest& request, std::stop_token stop) {
    constexpr std::size_t kMaxBody = 10u << 20;
    HttpRequest http;
    http.url = request.base + request.path;
    if (request.method != "GET") {
        http.method = "POST";
        http.headers.emplace_back("content-type", "application/json");
        http.body = request.body ? request.body->dump(-1, ' ', false,
                                                      nlohmann::json::error_handler_t::replace)
                                 : "null";
    }
    // The session token goes only over an encrypted channel, or to this machine.
    if (!request.account_id.empty() && !request.account_token.empty() &&
        fits_in_header(request.account_id) && fits_in_header(request.account_token) &&
        is_private_channel(http.url))
        http.headers.emplace_back("authorization",
                                  "Bearer " + request.account_id + "." + request.account_token);

    ApiReply result{request.kind, 0, nlohmann::json::object(), request.account_id,
                    request.account_token};
    // A password goes where the session token may go, and nowhere else: over plain http to
    // another machine the call is not made at all and reads as no reply.
    if (request.method != "GET" && carries_password(request) && !is_private_channel(http.url))
        return result;
    HttpAgent agent = http_agent();
    agent.same_origin_redirects_only = true;
    agent.stop = std::move(stop);
    HttpReply reply = http_fetch(agent, http, kMaxBody);
    if (!reply.head) return result;
    result.status = reply.head->status;
    if (reply.body_ok) result.body = reply_body_json(reply.body);
    return result;
}

nlohmann::json reply_body_json(std::string_view body) {
    std::optional<nlohmann::json> json = parse_json(to_utf8_lossy(body));
    return json ? std::move(*json) : nlohmann::json::object();
}

}  // namespace zumbra
