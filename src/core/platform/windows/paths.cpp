// Per-user folders on Windows.
// Implemented: user_data_base, game_engine_user_folder: APPDATA when set, else the roaming
// application data folder the system knows (SHGetKnownFolderPath).
// Missing: nothing here makes the folders.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "core/platform/platform.h"
#include "core/platform/windows/boundary.h"

namespace zumbra::platform {
namespace {

// APPDATA when set, else the roaming application data folder, else the working folder.
std::filesystem::path roaming_app_data() {
    if (auto appdata = env("APPDATA")) {
        if (std::optional<std::wstring> wide = wide_from_utf8(*appdata))
            return std::filesystem::path(*wide);
    }
    PWSTR known = nullptr;
    std::filesystem::path folder = ".";
    if (SUCCEEDED(
            ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known)) &&
        known)
        folder = std::filesystem::path(std::wstring(known));
    ::CoTaskMemFree(known);
    return folder;
}

}  // namespace

std::filesystem::path user_data_base() {
    return roaming_app_data();
}

std::filesystem::path game_engine_user_folder(std::string_view name) {
    // One path part holding a forward slash, as the engine itself writes it.
    std::optional<std::wstring> wide = wide_from_utf8(name);
    return roaming_app_data() / L"Godot" / (L"app_userdata/" + wide.value_or(std::wstring()));
}

}  // namespace zumbra::platform
