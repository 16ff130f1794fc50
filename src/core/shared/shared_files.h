// Files the launcher shares with the first game in the game's user-data folder: where the
// launcher lives, and the account session so the game starts logged in.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/config/config_file.h"

namespace zumbra {

// The first game's per-user data folder, where its engine keeps the data of "Zumbra Kestro"
// (platform::game_engine_user_folder; read at each call).
std::filesystem::path shared_folder();
// The start's part: first moves the files an earlier launcher left in its own place (the user
// data base, "Godot", "app_userdata/Zumbra Kestro") into the shared folder, never over a file
// there; then tells the game where the launcher lives: "launcher_path.txt" in the shared
// folder, holding the executable's full path as UTF-8 with no line end, replaced whole.
// Nothing is written when the system can't tell the path; every failure is silent.
void write_launcher_path();
// "account.cfg" in the shared folder, its bytes taken as they are (the game may write any into
// its own sections); a missing or unreadable file gives no sections.
ConfigFile read_account_file();
// Sets "id" and "token" of section "account" in "account.cfg" as quoted texts, keeping every
// other section and key the game put there byte for byte, whatever their encoding. A file that
// is there but can't be read is left as it is rather than replaced by one holding only the
// account. Failures are silent.
void save_account_file(std::string_view id, std::string_view token);

}  // namespace zumbra
