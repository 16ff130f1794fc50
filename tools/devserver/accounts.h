// Player accounts of the development web service: sign-up, log-in, sessions and bans, kept in
// "accounts.json" under the state folder.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zumbra::devserver {

struct AccountStore;  // accounts in a file under the state folder

// Loads the store; a missing file is an empty store, a corrupt one is moved aside first.
std::shared_ptr<AccountStore> open_account_store(const std::filesystem::path& state_dir);
// Registers GET /v1/me, POST /v1/login, /v1/signup, /v1/logout.
void add_account_routes(httplib::Server& server, std::shared_ptr<AccountStore> store);
// Control: sets or clears a ban (reason empty = unban); false when no such account.
bool set_ban(AccountStore& store, const std::string& name, const std::string& reason);

// Replaces the clock behind the log-in limit, so tests can step past its window.
using AccountClock = std::function<std::chrono::steady_clock::time_point()>;
void set_account_clock(AccountStore& store, AccountClock now);

}  // namespace zumbra::devserver
