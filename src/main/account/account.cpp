#include "main/account/account.h"

#include "core/shared/shared_files.h"
#include "core/text/utf8.h"
#include "main/app/launcher_app.h"
#include "main/webapi/api_request.h"

namespace zumbra {
namespace {

// A string field of the reply; anything else reads as empty.
std::string text_field(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return {};
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A field of the reply that is shown to the player, cut and cleaned as it arrives so that no
// reply can flood or break the overlay.
std::string shown_field(const nlohmann::json& body, const char* key, std::size_t max_chars) {
    if (!body.is_object()) return {};
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return {};
    return printable_text(it->get_ref<const std::string&>(), max_chars);
}

// The line shown after a log-in or sign-up that didn't work.
std::string failure_message(const ApiReply& reply) {
    if (reply.status == 429) return "Too many tries. Wait a few minutes.";
    if (reply.status != 0) {
        std::string error = shown_field(reply.body, "error", kMessageTextChars);
        if (error == "banned")
            return "This account is banned: " +
                   shown_field(reply.body, "reason", kMessageTextChars);
        if (!error.empty()) return error;
        return "Server problem (" + std::to_string(reply.status) + ")";
    }
    return "Can't reach the server. Check your internet.";
}

void handle_me(LauncherApp& app, const ApiReply& reply) {
    // A late answer about a session that has since ended or changed says nothing about this one.
    if (reply.account_id != app.account_id || reply.account_token != app.account_token) return;
    if (reply.status == 200) app.account_name = shown_field(reply.body, "name", kShortTextChars);
    // The token is no longer valid: the session is over, for the game too.
    if (reply.status == 401) save_account(app, "", "");
    // Anything else keeps the session; the next load_account asks again.
}

void handle_session_start(LauncherApp& app, const ApiReply& reply) {
    app.account_busy = false;
    std::string id = text_field(reply.body, "id");
    std::string token = text_field(reply.body, "token");
    // A 200 without a session (a proxy's page, say) is a failure, not a log-in.
    if (reply.status != 200 || id.empty() || token.empty()) {
        app.account_message = failure_message(reply);
        return;
    }
    save_account(app, std::move(id), std::move(token));
    auto name = reply.body.find("name");
    app.account_name = name != reply.body.end() && name->is_string()
                           ? shown_field(reply.body, "name", kShortTextChars)
                           : app.name_input;
    app.password_input.clear();
    app.password_again_input.clear();
    if (reply.kind == ApiKind::Signup)
        app.account_panel =
            panel::RecoveryCode{shown_field(reply.body, "recovery", kShortTextChars)};
    else
        app.account_panel = panel::Closed{};
}

}  // namespace

void load_account(LauncherApp& app) {
    ConfigFile file = read_account_file();
    std::string id = get_text(file, "account", "id", "");
    std::string token = get_text(file, "account", "token", "");
    if (id == app.account_id && token == app.account_token &&
        (!app.account_name.empty() || id.empty()))
        return;
    app.account_id = std::move(id);
    app.account_token = std::move(token);
    app.account_name.clear();
    if (!app.account_id.empty() && !app.account_token.empty())
        send_api_request(app, ApiKind::Me, "GET", "/v1/me", std::nullopt);
}

void save_account(LauncherApp& app, std::string id, std::string token) {
    save_account_file(id, token);
    if (id.empty()) app.account_name.clear();
    app.account_id = std::move(id);
    app.account_token = std::move(token);
}

void handle_api_reply(LauncherApp& app, ApiReply reply) {
    switch (reply.kind) {
        case ApiKind::Me:
            handle_me(app, reply);
            break;
        case ApiKind::Login:
        case ApiKind::Signup:
            handle_session_start(app, reply);
            break;
        case ApiKind::Logout:
            // The session ends here even when the service could not be told.
            save_account(app, "", "");
            app.account_busy = false;
            app.account_panel = panel::Closed{};
            break;
    }
}

}  // namespace zumbra
