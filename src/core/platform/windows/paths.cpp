// Per-user folders on Windows.
// Implemented: user_data_base, game_engine_user_folder: the value of APPDATA taken unchanged,
// or the working folder "." when it is not set (the launcher's and the game's own rule there).
// Missing: nothing here makes the folders.
#include <string>

#include "core/platform/platform.h"
#include "core/platform/windows/boundary.h"

namespace zumbra::platform {
namespace {

std::filesystem::path app_data_or_working_folder() {
    if (auto appdata = env("APPDATA")) {
        if (std::optional<std::wstring> wide = wide_from_utf8(*appdata))
            return std::filesystem::path(*wide);
    }
    return ".";
}

}  // namespace

std::filesystem::path user_data_base() {
    return app_data_or_working_folder();
}

std::filesystem::path game_engine_user_folder(std::string_view name) {
    // One path part holding a forward slash, as the engine itself writes it.
    std::optional<std::wstring> wide = wide_from_utf8(name);
    return app_data_or_working_folder() / L"Godot" /
           (L"app_userdata/" + wide.value_or(std::wstring()));
}

}  // namespace zumbra::platform
