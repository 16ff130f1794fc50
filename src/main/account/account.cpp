#include "main/account/account.h"

namespace zumbra {

// The account file and the web-service calls are not wired yet: the player stays logged out.
void load_account(LauncherApp&) {}
void handle_api_reply(LauncherApp&, ApiReply) {}

}  // namespace zumbra
