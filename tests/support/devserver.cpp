/*
 * Runs the development web service for a test and steers it over HTTP. The constructor hands
 * starting to the system-specific half, which fills in the port that later URLs and control calls
 * are built from. Control calls share one bounded request helper and turn a missing, incomplete or
 * non-200 answer into an exception, so they need a service that is still running.
 */
#include "support/devserver.h"

#include <chrono>
#include <stdexcept>

#include "core/net/http.h"
#include "core/platform/platform.h"
#include "core/text/path_text.h"

namespace zumbra::testing {
namespace {

// Generous: publishing packs an archive, slower under sanitizers.
constexpr auto control_limit = std::chrono::seconds(60);
constexpr std::size_t max_answer = 64u << 20;

// The launcher's own client, so the support needs nothing more on either system.
HttpReply control_call(int port, const std::string& method, const std::string& path,
                       const std::string& body) {
    HttpAgent agent;
    agent.total_limit = control_limit;
    HttpRequest request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(port) + path;
    // Only a POST carries the body and its type; a GET ignores the body argument.
    if (method == "POST") {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body;
    }
    return http_fetch(agent, request, max_answer);
}

}  // namespace

std::filesystem::path devserver_binary() {
    const std::optional<std::string> dir = platform::env("ZUMBRA_BUILD_DIR");
    if (!dir || dir->empty()) throw std::runtime_error("ZUMBRA_BUILD_DIR is not set");
    return path_from_text(*dir) / "zumbra-devserver";
}

// The order of the members matters: port gets its 0 first, then start_devserver writes the real
// number. Declared after run, port would be reset to 0.
DevServer::DevServer(std::vector<std::string> extra_args)
    : run(start_devserver(extra_args, &port)) {}

DevServer::~DevServer() {
    stop();
}

// Clearing run lets the destructor follow an explicit stop; a repeated call returns 0, not the
// earlier status.
int DevServer::stop() {
    if (!run) return 0;
    int status = stop_devserver(*run);
    run.reset();
    return status;
}

std::string DevServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port);
}

nlohmann::json DevServer::control(const std::string& action, const nlohmann::json& body) const {
    HttpReply reply = control_call(port, "POST", "/_control/" + action, body.dump());
    if (!reply.head || !reply.body_ok)
        throw std::runtime_error("control " + action + ": no answer (" + reply.error + ")");
    if (reply.head->status != 200)
        throw std::runtime_error("control " + action + ": " + std::to_string(reply.head->status) +
                                 " " + reply.body);
    return nlohmann::json::parse(reply.body);
}

void DevServer::fault(const std::string& path, nlohmann::json fault) const {
    // Set on the by-value copy, so the caller's object stays as it was and a "path" already in it
    // is replaced.
    fault["path"] = path;
    control("fault", fault);
}

nlohmann::json DevServer::requests() const {
    HttpReply reply = control_call(port, "GET", "/_control/requests", {});
    if (!reply.head || !reply.body_ok || reply.head->status != 200)
        throw std::runtime_error("control requests failed");
    return nlohmann::json::parse(reply.body);
}

std::string dead_loopback_url() {
    // The number is read back while the listener still holds the port.
    auto listener = platform::listen_loopback(0);
    return "http://127.0.0.1:" + std::to_string(platform::local_port(*listener));
}

}  // namespace zumbra::testing
