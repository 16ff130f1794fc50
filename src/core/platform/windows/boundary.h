// The Windows system boundary: text is UTF-8 inside the program and UTF-16 in the ...W calls.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zumbra::platform {

// UTF-16 for a system call; nothing when the text is not valid UTF-8.
std::optional<std::wstring> wide_from_utf8(std::string_view text);
// UTF-8 from the system's UTF-16; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);
// The path as the ...W calls take it: as it is when short, else absolute with the "\\?\" prefix
// that lifts the MAX_PATH limit (such a path is taken literally, so it is normalised first).
std::wstring system_path(const std::filesystem::path& path);
// A handle stored in a File or Socket; -1 when the system gave none (NULL or INVALID_HANDLE_VALUE).
inline std::intptr_t stored_handle(HANDLE handle) {
    return handle == nullptr || handle == INVALID_HANDLE_VALUE
               ? -1
               : reinterpret_cast<std::intptr_t>(handle);
}
inline HANDLE system_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace zumbra::platform
