// Small whole-file reads on Windows.
// Implemented: read_small_file: an open that shares everything (a writer or a rename elsewhere
// never fails it), GetFileType and the file's attributes to refuse anything but a regular file
// on a disk (folders, pipes, consoles, devices), then a read bounded by the limit.
// Limits: a file that grows while it is read may take up to the limit plus one byte of memory.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "core/platform/platform.h"
#include "core/platform/windows/boundary.h"

namespace zumbra::platform {

std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes) {
    // Opening a pipe's name never waits: a busy pipe fails the open, and GetFileType refuses
    // one that opens. A folder fails the open too (no backup semantics).
    File file(stored_handle(::CreateFileW(system_path(path).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!file.valid()) return std::nullopt;
    HANDLE handle = system_handle(file.handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return std::nullopt;
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > max_bytes) return std::nullopt;
    // The size may change while reading: room for one byte more tells a file that grew, and a
    // file that grew on gets more room, up to one byte past the limit.
    std::string content(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (content.size() > max_bytes) break;
            content.resize(std::min(content.size() * 2, max_bytes + 1));
        }
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - filled, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(handle, content.data() + filled, want, &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        filled += got;
    }
    if (filled > max_bytes) return std::nullopt;
    content.resize(filled);
    return content;
}

}  // namespace zumbra::platform
