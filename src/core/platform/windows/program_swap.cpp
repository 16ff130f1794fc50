// The program replacing itself on Windows: a running program's file may be renamed but not
// overwritten or deleted, so ReplaceFileW moves it to its ".old" name and the staged program to
// its path in one call. Putting the old program back renames it over the new one, retried while
// the program that just ended still holds its file.
// Implemented: swap_in_program (ReplaceFileW with a backup name), put_back_program (MoveFileExW
// with write-through); both retried while another program holds a file (retry_while_in_use).
// Limits: ReplaceFileW is the system's own sequence; when it fails half-way (the program at its
// backup name, the new one not moved), the program is renamed back at once.
#include <windows.h>

#include "core/platform/platform.h"
#include "core/platform/windows/boundary.h"

namespace zumbra::platform {
namespace {

bool exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::error_code swap_in_program(StagedFile& staged, const std::filesystem::path& previous) {
    if (staged.temp().empty()) return std::make_error_code(std::errc::invalid_argument);
    const std::wstring program = system_path(staged.target());
    const std::wstring replacement = system_path(staged.temp());
    const std::wstring backup = system_path(previous);
    auto replace = [&] {
        if (::ReplaceFileW(program.c_str(), replacement.c_str(), backup.c_str(),
                           REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                           nullptr))
            return true;
        const DWORD error = ::GetLastError();
        // Half-way: the program went to its backup name and the new one stayed where it was.
        if (!exists(program) && exists(backup))
            ::MoveFileExW(backup.c_str(), program.c_str(), MOVEFILE_WRITE_THROUGH);
        ::SetLastError(error);
        return false;
    };
    // A scanner reading the new program, or the ".old" one still held, is waited out.
    const DWORD error =
        retry_while_in_use(replace, std::chrono::steady_clock::now() + kInUsePatience);
    if (error != 0) return {static_cast<int>(error), std::system_category()};
    staged.release();
    sync_folder(staged.target().parent_path());
    return {};
}

std::error_code put_back_program(const std::filesystem::path& previous,
                                 const std::filesystem::path& program,
                                 std::chrono::milliseconds patience) {
    const std::wstring from = system_path(previous);
    const std::wstring to = system_path(program);
    // A program that ended a moment ago is still mapped; nothing else is worth waiting for.
    const DWORD error = retry_while_in_use(
        [&] {
            return ::MoveFileExW(from.c_str(), to.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        },
        std::chrono::steady_clock::now() + patience);
    if (error == 0) return {};
    return {static_cast<int>(error), std::system_category()};
}

}  // namespace zumbra::platform
