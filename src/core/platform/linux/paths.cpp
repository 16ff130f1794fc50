// Per-user folders on Linux, from the environment.
// Implemented: user_data_base, game_engine_user_folder: APPDATA when set (as on Windows; tests
// use it), else the XDG data home, else ~/.local/share.
// Missing: XDG_DATA_DIRS are not searched; nothing here makes the folders.
#include "core/platform/platform.h"

#include <string>

namespace zumbra::platform {
namespace {

// The XDG data home: the variable when it is absolute (the XDG rules ignore an empty or relative
// one), else ~/.local/share, else the working folder.
std::filesystem::path data_home() {
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
    if (auto home = env("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".local" / "share";
    return ".";
}

}  // namespace

std::filesystem::path user_data_base() {
    if (auto appdata = env("APPDATA")) return *appdata;
    return data_home();
}

std::filesystem::path game_engine_user_folder(std::string_view name) {
    // One path part holding a forward slash, as the engine names it on Windows.
    if (auto appdata = env("APPDATA"))
        return std::filesystem::path(*appdata) / "Godot" / ("app_userdata/" + std::string(name));
    // The engine keeps a Linux game's data under its lower-case name.
    return data_home() / "godot" / "app_userdata" / name;
}

}  // namespace zumbra::platform
