#include "main/webapi/api_request.h"

#include "core/net/http.h"
#include "core/text/utf8.h"
#include "main/startup/command_line.h"

namespace zumbra {

void send_api_request(LauncherApp& app, std::string kind, std::string method, std::string path,
                      std::optional<nlohmann::json> body) {
    ApiRequest request{api_base(),      app.account_id, app.account_token, std::move(body),
                       std::move(method), std::move(path), std::move(kind)};
    app.effects.spawn([request = std::move(request), sender = app.sender, ui = app.ui] {
        if (sender.send(perform_api_request(request))) request_repaint(ui);
    });
}

ApiReply perform_api_request(const ApiRequest& request) {
    constexpr std::size_t kMaxBody = 10u << 20;
    HttpRequest http;
    http.url = request.base + request.path;
    if (request.method != "GET") {
        http.method = "POST";
        http.headers.emplace_back("content-type", "application/json");
        http.body = request.body
                        ? request.body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                        : "null";
    }
    // The session token goes only over an encrypted channel, or to this machine.
    if (!request.account_id.empty() && !request.account_token.empty() &&
        is_private_channel(http.url))
        http.headers.emplace_back("authorization",
                                  "Bearer " + request.account_id + "." + request.account_token);

    HttpReply reply = http_fetch(http_agent(), http, kMaxBody);
    ApiReply result{request.kind, 0, nlohmann::json::object()};
    if (!reply.head) return result;
    result.status = reply.head->status;
    auto json = nlohmann::json::parse(to_utf8_lossy(reply.body), nullptr, false);
    if (reply.body_ok && !json.is_discarded()) result.body = std::move(json);
    return result;
}

}  // namespace zumbra
