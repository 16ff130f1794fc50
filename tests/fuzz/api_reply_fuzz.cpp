// Arbitrary bytes as the body of a web-service reply, turned into the reply's JSON as the
// request worker does and handled as the frame loop handles it, for every call and the statuses
// that lead to different texts. The session must only change as the reply's kind allows.
#include <cstdint>

#include "fuzz_app.h"
#include "main/account/account.h"
#include "main/app/launcher_app.h"
#include "main/webapi/api_request.h"

using namespace zumbra;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::use_private_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr ApiKind kinds[] = {ApiKind::Me, ApiKind::Login, ApiKind::Signup,
                                        ApiKind::Logout};
    static constexpr std::uint16_t statuses[] = {200, 0, 401, 403, 429, 500, 502, 65535};
    fuzz::Input input = fuzz::split_input(data, size);
    ApiKind kind = kinds[input.choices % 4];
    std::uint16_t status = statuses[(input.choices >> 2) % 8];

    LauncherApp app = fuzz::fuzz_app();
    app.account_id = "u1";
    app.account_token = "t1";
    app.account_busy = true;
    app.account_panel = panel::Login{};
    app.name_input = "mira";
    app.password_input = "secret12";
    ApiReply reply{kind, status, reply_body_json(input.text), app.account_id, app.account_token};
    handle_api_reply(app, std::move(reply));

    bool failed_session_start =
        (kind == ApiKind::Login || kind == ApiKind::Signup) && status != 200;
    if (failed_session_start) fuzz::require(app.account_id == "u1" && !app.account_message.empty());
    if (kind == ApiKind::Me && status != 401) fuzz::require(app.account_id == "u1");
    if (kind == ApiKind::Logout) fuzz::require(app.account_id.empty());
    return 0;
}
