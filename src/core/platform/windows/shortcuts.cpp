// Shortcuts and the start with the session on Windows.
// Implemented: apply_shortcuts: "Zumbra Kestro.lnk" on the desktop (USERPROFILE\Desktop) and in
// the Start menu (APPDATA\Microsoft/Windows/Start Menu/Programs), made by the project's own
// shell-link writer and put in place through a temporary file beside it and MoveFileExW; the
// autostart entry is the value "ZumbraKestroLauncher" under the user's Run key.
// Limits: a desktop folder that doesn't exist is not made (there is no desktop to show the link
// on); the Start menu folder is made when missing, as the Linux edition makes its menu folder.
// An executable outside a drive ("\\server\share\...", "\\?\C:\...") or whose path holds an
// unpaired surrogate gets no links (the format keeps only drive paths, as UTF-8 text here); the
// Run value is still written for it. Nothing is read back from the Start menu's index.
//
// <shobjidl.h> is kept out of this file: its ::ShellLink would collide with zumbra::ShellLink.
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "core/desktop/shell_link.h"
#include "core/platform/platform.h"
#include "core/platform/windows/boundary.h"

namespace zumbra::platform {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kLinkFile = L"Zumbra Kestro.lnk";
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunValue = L"ZumbraKestroLauncher";

// A FILETIME as the link's 64-bit count of ticks.
std::uint64_t ticks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// What the file system says about the executable, or nothing when it can't be read.
std::optional<LinkTargetFacts> target_facts(const fs::path& executable) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(system_path(executable).c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    LinkTargetFacts facts;
    facts.attributes = data.dwFileAttributes;
    facts.creation_time = ticks(data.ftCreationTime);
    facts.access_time = ticks(data.ftLastAccessTime);
    facts.write_time = ticks(data.ftLastWriteTime);
    facts.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return facts;
}

// The link's bytes for the executable, or nothing when it can't have one.
std::optional<std::vector<std::uint8_t>> link_bytes(const fs::path& executable) {
    const std::wstring wide = executable.wstring();
    const std::string text = utf8_from_wide(wide);
    // An unpaired surrogate came back as U+FFFD: such a link would name another file.
    if (wide_from_utf8(text) != wide) return std::nullopt;
    const auto facts = target_facts(executable);
    if (!facts) return std::nullopt;
    return shell_link_bytes(launcher_shell_link(text, *facts));
}

// A place's folder: the variable's value joined with `below`, whose forward slashes stay as they
// are; nothing when the variable is not set.
std::optional<fs::path> folder_below(const char* variable, const wchar_t* below) {
    const auto value = env(variable);
    if (!value) return std::nullopt;
    const auto wide = wide_from_utf8(*value);
    if (!wide) return std::nullopt;
    return fs::path(*wide) / below;
}

// True when the file at `path` already holds exactly these bytes, so an unchanged link is not
// rewritten (Explorer redraws the desktop on every change).
bool up_to_date(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    const auto content = read_small_file(path, bytes.size() + 1);
    return content && content->size() == bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), content->begin(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// Puts the bytes at folder\name durably (write_file_durably), so no half-written link ever
// shows; makes the folder when `make_folder` says so. A link already up to date is left alone.
void write_atomically(const fs::path& folder, const std::vector<std::uint8_t>& bytes,
                      bool make_folder) {
    std::error_code ec;
    if (make_folder) fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return;
    const fs::path target = folder / kLinkFile;
    if (up_to_date(target, bytes)) return;
    write_file_durably(target, bytes, 0644);
}

// Sets or deletes the Run value; every failure leaves it as it was.
void apply_autostart(const fs::path& executable, bool wanted) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    if (wanted) {
        const std::wstring command = L"\"" + executable.wstring() + L"\" --tray";
        // The size counts the terminating zero, which c_str() holds.
        const auto size = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
        ::RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         size);
    } else {
        ::RegDeleteValueW(key, kRunValue);
    }
    ::RegCloseKey(key);
}

}  // namespace

void apply_shortcuts(const ShortcutRequest& request) {
    if (!request.executable.is_absolute()) return;
    // One link for both places; nothing when the target's details can't be read.
    const auto bytes = link_bytes(request.executable);

    struct Place {
        std::optional<fs::path> folder;
        bool wanted;
        bool make_folder;
    };
    const Place places[] = {
        {folder_below("USERPROFILE", L"Desktop"), request.desktop, false},
        {folder_below("APPDATA", L"Microsoft/Windows/Start Menu/Programs"), request.start_menu,
         true},
    };
    for (const Place& p : places) {
        if (!p.folder) continue;
        if (!p.wanted) {
            ::DeleteFileW(system_path(*p.folder / kLinkFile).c_str());
            continue;
        }
        if (bytes) write_atomically(*p.folder, *bytes, p.make_folder);
    }
    apply_autostart(request.executable, request.autostart);
}

}  // namespace zumbra::platform
