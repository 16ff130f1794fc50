// UTF-8 and UTF-16 conversions and long paths at the Windows system boundary (boundary.h).
#include "core/platform/windows/boundary.h"

#include <algorithm>
#include <climits>
#include <thread>

namespace zumbra::platform {

std::optional<std::wstring> wide_from_utf8(std::string_view text) {
    // MultiByteToWideChar fails on a length of 0, so without this an empty text would be reported
    // as invalid UTF-8.
    if (text.empty()) return std::wstring();
    if (text.size() > INT_MAX) return std::nullopt;
    const int length = static_cast<int>(text.size());
    // With no output buffer the call only measures. The length is passed explicitly, so no
    // terminator is counted: the two bytes of "é" give 1.
    int needed =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                              needed) != needed)
        return std::nullopt;
    return wide;
}

std::string utf8_from_wide(std::wstring_view text) {
    // A caller can't tell failure from empty input here, since both give an empty string.
    if (text.empty() || text.size() > INT_MAX) return std::string();
    const int length = static_cast<int>(text.size());
    int needed =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr);
    return narrow;
}

std::function<void(const std::wstring&)> system_path_observer;

namespace {

std::wstring long_form(const std::filesystem::path& path) {
    // CreateDirectoryW stops 12 characters short of MAX_PATH (room for an 8.3 name).
    constexpr std::size_t kShortLimit = MAX_PATH - 12;
    const std::wstring& native = path.native();
    if (native.starts_with(L"\\\\?\\") || native.starts_with(L"\\\\.\\")) return native;
    // The limit works out at 248, so an absolute path of 247 units goes out untouched and one of
    // 248 goes on to be prefixed.
    if (native.size() < kShortLimit && path.is_absolute()) return native;
    // A relative path is resolved against the working folder, whose length counts too. The
    // system's own resolution settles separators, "." and "..", and keeps a share a share.
    const DWORD needed = ::GetFullPathNameW(native.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return native;
    std::wstring normal(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(native.c_str(), needed, normal.data(), nullptr);
    // The measuring call counts the terminator and this one doesn't, so success gives at most
    // needed - 1. More means the result outgrew the buffer, as when the working folder changed
    // between the calls.
    if (length == 0 || length >= needed) return native;
    normal.resize(length);
    if (normal.size() < kShortLimit) return native;
    // Both leading backslashes are dropped: \\server\share\x becomes \\?\UNC\server\share\x.
    if (normal.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + normal.substr(2);
    return L"\\\\?\\" + normal;
}

}  // namespace

std::wstring system_path(const std::filesystem::path& path) {
    std::wstring result = long_form(path);
    if (system_path_observer) system_path_observer(result);
    return result;
}

bool refused_while_in_use(DWORD error) {
    // Windows also gives ERROR_ACCESS_DENIED for a lasting lack of rights, so such a refusal is
    // retried until the deadline too.
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

DWORD retry_while_in_use(const std::function<bool()>& attempt,
                         std::chrono::steady_clock::time_point deadline) {
    auto pause = std::chrono::milliseconds(50);
    for (;;) {
        // Tried before the clock is read, so a deadline already past still allows one attempt.
        if (attempt()) return 0;
        const DWORD error = ::GetLastError();
        const auto now = std::chrono::steady_clock::now();
        if (!refused_while_in_use(error) || now >= deadline) return error;
        // The last pause is cut to the time left: with 10 s, pauses of 50 to 800 ms and eight of 1
        // s make 9.55 s, leaving 450 ms before a final try.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(1000));
    }
}

}  // namespace zumbra::platform
