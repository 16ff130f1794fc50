// The player's account session: kept in the file shared with the first game, checked with the
// web service at start and whenever the game may have changed it, and updated from the replies
// to the account calls the overlay starts ("login", "signup", "logout").
#pragma once

#include <string>

#include "main/app/app_fwd.h"

namespace zumbra {

// Reads the shared account file into the session; a session that changed, or whose name is
// still unknown, is checked with "me" when it has both an id and a token.
void load_account(LauncherApp& app);
// Writes id and token to the shared account file and into the session; an empty id also
// forgets the display name. A file that can't be written leaves the session updated anyway.
void save_account(LauncherApp& app, std::string id, std::string token);
// Applies one reply of the web service ("me", "login", "signup" or "logout").
void handle_api_reply(LauncherApp& app, ApiReply reply);

}  // namespace zumbra
