// The player's account session.
#pragma once

#include "main/app/launcher_app.h"

namespace zumbra {

// Reads the shared account file and checks a changed session with the web service.
void load_account(LauncherApp& app);
void handle_api_reply(LauncherApp& app, ApiReply reply);

}  // namespace zumbra
