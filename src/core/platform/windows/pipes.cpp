// One-way pipes on Windows (anonymous pipes) and the end handed to a started program.
// Implemented: create_pipe (neither end inheritable), read_within (PeekNamedPipe polled every
// few milliseconds, as anonymous pipes have no waitable read), write_to_pipe, take_handed_pipe
// (a handle number in an environment variable).
// Limits: read_within answers up to a few milliseconds after bytes arrive; take_handed_pipe
// changes the environment, so it runs before other threads start.
#include <windows.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "core/platform/platform.h"
#include "core/platform/windows/boundary.h"

namespace zumbra::platform {
namespace {

constexpr std::chrono::milliseconds kPollInterval{5};

bool is_standard_handle(HANDLE handle) {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        if (::GetStdHandle(which) == handle) return true;
    return false;
}

}  // namespace

std::optional<std::pair<File, File>> create_pipe() {
    HANDLE read_end = nullptr, write_end = nullptr;
    // No security attributes: neither end is inheritable unless it is handed on.
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return std::nullopt;
    return std::pair<File, File>(File(stored_handle(read_end)), File(stored_handle(write_end)));
}

std::optional<std::string> read_within(const File& file, std::size_t max_bytes,
                                       std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    HANDLE handle = system_handle(file.handle);
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr))
            return std::string();  // the writer is gone (ERROR_BROKEN_PIPE) or another error
        if (available > 0) break;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min<Clock::duration>(kPollInterval, deadline - now));
    }
    std::string bytes(std::min<std::size_t>(max_bytes, 1u << 30), '\0');
    DWORD got = 0;
    if (bytes.empty() ||
        !::ReadFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr))
        got = 0;
    bytes.resize(got);
    return bytes;
}

bool write_to_pipe(const File& file, std::string_view bytes) {
    // A reader that is gone fails the write (ERROR_NO_DATA or ERROR_BROKEN_PIPE); Windows has
    // no signal for it.
    while (!bytes.empty()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(system_handle(file.handle), bytes.data(), want, &written, nullptr) ||
            written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

std::optional<File> take_handed_pipe(const char* variable) {
    std::optional<std::string> value = env(variable);
    if (!value) return std::nullopt;
    if (std::optional<std::wstring> name = wide_from_utf8(variable))
        ::SetEnvironmentVariableW(name->c_str(), nullptr);
    std::uintptr_t number = 0;
    const char* end = value->data() + value->size();
    auto [stop, error] = std::from_chars(value->data(), end, number);
    if (error != std::errc() || stop != end || number == 0) return std::nullopt;
    HANDLE handle = reinterpret_cast<HANDLE>(number);
    // The standard streams are never the handed-on pipe, whatever the variable says.
    if (handle == INVALID_HANDLE_VALUE || is_standard_handle(handle)) return std::nullopt;
    if (::GetFileType(handle) != FILE_TYPE_PIPE) return std::nullopt;
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0)) return std::nullopt;
    return File(stored_handle(handle));
}

}  // namespace zumbra::platform
