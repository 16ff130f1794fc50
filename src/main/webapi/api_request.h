// Calls to the game web service's API, each on a worker thread that answers with ApiReply.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/app/app_fwd.h"
#include "main/app/messages.h"

namespace zumbra {

// One call, with copies of everything it needs.
struct ApiRequest {
    std::string base;  // the API base at the time of the call
    std::string account_id;
    std::string account_token;
    std::optional<nlohmann::json> body;  // sent only with POST; absent is written as null
    std::string method;                  // exactly "GET", or anything else for POST
    std::string path;                    // appended to the base as it is
    ApiKind kind = ApiKind::Me;
};

// Starts a worker for the call and returns at once; the reply comes as ApiReply.
void send_api_request(LauncherApp& app, ApiKind kind, std::string method, std::string path,
                      std::optional<nlohmann::json> body);
// The worker's whole job: status 0 and an empty object when no response arrived; otherwise the
// status and the body as JSON (an empty object when it isn't JSON, is nested too deep, is over
// 10 MiB or broke off). The reply names the session the request was sent with. The
// credentials go out only when both are there and hold no control character. A log-in or
// sign-up (a body with a password) to an address that is neither https nor loopback is never
// sent and gets status 0, and so does a call the service redirects to another origin. A stop
// request ends the call under way as one without a reply.
ApiReply perform_api_request(const ApiRequest& request, std::stop_token stop = {});
// A whole reply body as the reply's JSON: invalid UTF-8 replaced, and an empty object for
// anything that isn't JSON or is nested too deep.
nlohmann::json reply_body_json(std::string_view body);

}  // namespace zumbra
