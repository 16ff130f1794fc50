// The Windows system boundary: text is UTF-8 inside the program and UTF-16 in the ...W calls.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zumbra::platform {

// UTF-16 for a system call; nothing when the text is not valid UTF-8.
std::optional<std::wstring> wide_from_utf8(std::string_view text);
// UTF-8 from the system's UTF-16; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);
// The path as the ...W calls take it: as it is when its absolute form is short, else absolute
// with the "\\?\" prefix (UNC paths "\\?\UNC\") that lifts the MAX_PATH limit; such a path
// is taken literally, so it is normalised first. Every path handed to the system goes through
// this, child paths of a folder walk included.
std::wstring system_path(const std::filesystem::path& path);
// Tests only: called with every path system_path hands out, until set back to empty. Not
// synchronised: set it while no other thread works with files.
extern std::function<void(const std::wstring&)> system_path_observer;

// How long a refusal by another program holding a file (a virus scanner, an indexer, a game
// that just ended) is waited out before it counts as a failure.
inline constexpr std::chrono::milliseconds kInUsePatience{10000};
// The refusals Windows gives while another program has a file open without sharing the
// access asked for, or runs it.
bool refused_while_in_use(DWORD error);
// Calls `attempt` (a system call wrapped to answer true on success, leaving GetLastError set
// on failure) until it succeeds, fails for a reason other than refused_while_in_use, or
// `deadline` has passed; waits 50 ms after the first refusal, doubling up to 1 s between
// tries. 0 on success, else the last error.
DWORD retry_while_in_use(const std::function<bool()>& attempt,
                         std::chrono::steady_clock::time_point deadline);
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
