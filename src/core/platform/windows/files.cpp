// Files and folders on Windows, with wide paths, never following a reparse point (a symbolic
// link or a junction) below the folder a caller names.
// Implemented: File, create_folders_below, create_file_below, open_file_below,
// open_file_below_to_read and link_file_below (CreateHardLinkW) (each folder of
// the way is held open without delete sharing, so none can be swapped for a link meanwhile),
// file_size, seek_file, set_file_size, read_some, write_all,
// flush_file (FlushFileBuffers), start_writeback (nothing to do), close_file, make_executable
// (no execute right on Windows: true for a regular file), remove_tree (links go themselves,
// read-only entries are cleared first), sync_file_system, sync_folder, rename_path (MoveFileExW),
// name_length_fits (UTF-16 units). Deletes and renames refused because another program holds
// the file are retried for a few seconds (retry_while_in_use); every path, a walk's children
// included, goes through system_path, so names past MAX_PATH work.
// Limits: Windows lets no unprivileged program flush a whole volume, so sync_file_system flushes
// every file below the folder one by one (slower, but the same promise for that tree); and a
// folder's entries can't be flushed on their own, so sync_folder flushes the folder handle
// where the file system allows it and otherwise relies on NTFS's journal, which makes a
// finished rename durable. Mode bits don't apply; nothing sets an access control list.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "core/platform/windows/boundary.h"

namespace zumbra::platform {
namespace {

HANDLE handle_of(const File& f) {
    return system_handle(f.handle);
}

bool is_link(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens the folder at `path` itself (a link there is opened as the link, never followed) so
// that it can't be deleted or renamed while the handle is held. Nothing when it is no folder or
// a link.
File pin_folder(const std::wstring& path) {
    File folder(stored_handle(
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!folder.valid() || !::GetFileInformationByHandle(handle_of(folder), &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || is_link(info.dwFileAttributes))
        return File();
    // The name's own attributes too, now that it can't change: Wine marks a link there but not
    // on the handle.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || is_link(attributes)) return File();
    return folder;
}

// The folders from root down to (and with) the last part of `relative` when include_last,
// else down to its parent; made as needed and each held by pin_folder. Empty when a part is
// missing and can't be made, or is a file or a link. Only plain relative paths are walked, so
// no part can climb out of root.
std::vector<File> pin_path_below(const std::filesystem::path& root,
                                 const std::filesystem::path& relative, bool include_last,
                                 std::filesystem::path& reached, bool make = true) {
    std::vector<File> held;
    if (relative.empty() || !relative.is_relative() || relative.has_root_name()) return {};
    reached = root;
    // The root itself may be reached through links (the user's own choice); it must be a folder.
    File top(stored_handle(::CreateFileW(system_path(root).c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (!top.valid()) return {};
    held.push_back(std::move(top));
    auto end = relative.end();
    if (!include_last) --end;
    for (auto it = relative.begin(); it != end; ++it) {
        if (it->empty() || *it == "." || *it == "..") return {};
        reached /= *it;
        const std::wstring path = system_path(reached);
        if (make && !::CreateDirectoryW(path.c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
            return {};
        File folder = pin_folder(path);
        if (!folder.valid()) return {};
        held.push_back(std::move(folder));
    }
    return held;
}

using Clock = std::chrono::steady_clock;

// Deletes one entry that is not a folder to descend into: a file, or a link of either kind
// (the link itself; its target stays). Another program holding it is waited out until
// `deadline`.
bool remove_entry(const std::wstring& path, DWORD attributes,
                  Clock::time_point deadline = Clock::now()) {
    if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return retry_while_in_use(
               [&] {
                   return folder ? ::RemoveDirectoryW(path.c_str()) != 0
                                 : ::DeleteFileW(path.c_str()) != 0;
               },
               deadline) == 0;
}

// Visits the tree below the folder `top` depth first, never descending through a link: `entry`
// for each entry that is not a real folder (links included), then `folder_done` for each folder
// once its entries are done, `top` last. While a folder's entries are listed the folder is held
// open without delete sharing, so it can't be swapped for a link; the hold ends before
// `folder_done`, so that may delete the folder.
void walk_tree(const std::wstring& top,
               const std::function<void(const std::wstring&, DWORD)>& entry,
               const std::function<void(const std::wstring&)>& folder_done) {
    struct Level {
        std::wstring path;
        File pin;
        HANDLE find = INVALID_HANDLE_VALUE;
    };
    std::vector<Level> levels;
    auto enter = [&](const std::wstring& path) {
        File pin = pin_folder(path);
        if (!pin.valid()) return false;
        levels.push_back(Level{path, std::move(pin), INVALID_HANDLE_VALUE});
        return true;
    };
    if (!enter(top)) return;
    while (!levels.empty()) {
        Level& level = levels.back();
        WIN32_FIND_DATAW found{};
        bool have;
        if (level.find == INVALID_HANDLE_VALUE) {
            const std::wstring pattern =
                system_path(std::filesystem::path(level.path) / std::filesystem::path(L"*"));
            level.find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                            FindExSearchNameMatch, nullptr, 0);
            have = level.find != INVALID_HANDLE_VALUE;
            if (!have) level.find = nullptr;  // listed (or unlistable): only the folder is left
        } else {
            have = level.find != nullptr && ::FindNextFileW(level.find, &found);
        }
        if (!have) {
            if (level.find) ::FindClose(level.find);
            std::wstring done = std::move(level.path);
            levels.pop_back();  // releases the hold
            folder_done(done);
            continue;
        }
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        // Joined onto the folder's own name, the child may pass MAX_PATH where the top did not.
        const std::wstring path =
            system_path(std::filesystem::path(level.path) / std::filesystem::path(name));
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !is_link(attributes)) {
            if (!enter(path)) entry(path, attributes);  // replaced meanwhile: handled as found
            continue;
        }
        entry(path, attributes);
    }
}

// Flushes one regular file's data to the disk; false when the system reports an error.
bool flush_path(const std::wstring& path) {
    File file(stored_handle(::CreateFileW(
        path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    return file.valid() && ::FlushFileBuffers(handle_of(file));
}

// The file name `relative` leads to below root, with every folder of the way held open (see
// pin_path_below) for as long as this lives; nothing for a name that is no plain name or a way
// that can't be held.
struct PinnedName {
    std::vector<File> held;
    std::wstring path;
};

std::optional<PinnedName> pin_name_below(const std::filesystem::path& root,
                                         const std::filesystem::path& relative, bool make = true) {
    const std::filesystem::path name = relative.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::filesystem::path parent;
    std::vector<File> held = pin_path_below(root, relative, false, parent, make);
    if (held.empty()) return std::nullopt;
    return PinnedName{std::move(held), system_path(parent / name)};
}

}  // namespace

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (valid()) ::CloseHandle(handle_of(*this));
        handle = other.handle;
        other.handle = -1;
    }
    return *this;
}

File::~File() {
    if (valid()) ::CloseHandle(handle_of(*this));
}

bool create_folders_below(const std::filesystem::path& root,
                          const std::filesystem::path& relative) {
    std::filesystem::path reached;
    return !pin_path_below(root, relative, true, reached).empty();
}

std::optional<File> create_file_below(const std::filesystem::path& root,
                                      const std::filesystem::path& relative, unsigned) {
    // Held until the file exists, so no folder of the way can become a link before the create.
    std::optional<PinnedName> pinned = pin_name_below(root, relative);
    if (!pinned) return std::nullopt;
    const std::wstring& path = pinned->path;
    // What stands at the name goes first, so an existing link or hard link is replaced rather
    // than written through; a real folder stays and makes the create fail.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (is_link(attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)))
        remove_entry(path, attributes);
    // CREATE_NEW never opens what exists, a link planted meanwhile included. Sharing like a
    // POSIX file: others may read it, and rename or delete it while it is open.
    File file(stored_handle(::CreateFileW(
        path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    if (!file.valid()) return std::nullopt;
    return file;
}

namespace {

// The regular file at `relative` below root, opened with `access`; with `one_name`, only when
// no other name shares it. No folder is made on the way.
std::optional<File> open_regular_below(const std::filesystem::path& root,
                                       const std::filesystem::path& relative, DWORD access,
                                       bool one_name) {
    std::optional<PinnedName> pinned = pin_name_below(root, relative, false);
    if (!pinned) return std::nullopt;
    const std::wstring& path = pinned->path;
    File file(stored_handle(::CreateFileW(
        path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || ::GetFileType(handle_of(file)) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(handle_of(file), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || is_link(info.dwFileAttributes) ||
        (one_name && info.nNumberOfLinks != 1))
        return std::nullopt;
    // Wine marks a link on its name but not on the handle.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || is_link(attributes)) return std::nullopt;
    return file;
}

}  // namespace

std::optional<File> open_file_below(const std::filesystem::path& root,
                                    const std::filesystem::path& relative) {
    return open_regular_below(root, relative, GENERIC_READ | GENERIC_WRITE, true);
}

std::optional<File> open_file_below_to_read(const std::filesystem::path& root,
                                            const std::filesystem::path& relative) {
    return open_regular_below(root, relative, GENERIC_READ, false);
}

bool link_file_below(const std::filesystem::path& from_root, const std::filesystem::path& to_root,
                     const std::filesystem::path& relative, unsigned) {
    std::optional<PinnedName> from = pin_name_below(from_root, relative, false);
    if (!from) return false;
    const DWORD attributes = ::GetFileAttributesW(from->path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || is_link(attributes) ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    std::optional<PinnedName> to = pin_name_below(to_root, relative);
    if (!to) return false;
    const DWORD there = ::GetFileAttributesW(to->path.c_str());
    if (there != INVALID_FILE_ATTRIBUTES && (is_link(there) || !(there & FILE_ATTRIBUTE_DIRECTORY)))
        remove_entry(to->path, there);
    return ::CreateHardLinkW(to->path.c_str(), from->path.c_str(), nullptr) != 0;
}

std::optional<std::uint64_t> file_size(const File& file) {
    LARGE_INTEGER size{};
    if (!file.valid() || !::GetFileSizeEx(handle_of(file), &size) || size.QuadPart < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool seek_file(const File& file, std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return file.valid() && offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           ::SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN);
}

bool set_file_size(const File& file, std::uint64_t size) {
    if (!file.valid() || size > static_cast<std::uint64_t>(INT64_MAX)) return false;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end);
}

std::optional<std::size_t> read_some(const File& file, std::span<std::uint8_t> bytes) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(handle_of(file), bytes.data(), want, &got, nullptr)) return std::nullopt;
    return got;
}

bool write_all(const File& file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle_of(file), bytes.data(), want, &written, nullptr) || written == 0)
            return false;
        bytes = bytes.subspan(written);
    }
    return true;
}

bool flush_file(const File& file) {
    return file.valid() && ::FlushFileBuffers(handle_of(file));
}

void start_writeback(const File&) {
    // Windows has no call that starts a file's write-back without waiting for it.
}

bool close_file(File& file) {
    if (!file.valid()) return false;
    HANDLE handle = handle_of(file);
    file.handle = -1;
    return ::CloseHandle(handle) != 0;
}

bool make_executable(const std::filesystem::path& path) {
    // Windows programs need no execute right; only a regular file (not a link) qualifies.
    const DWORD attributes = ::GetFileAttributesW(system_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !is_link(attributes) &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool remove_tree(const std::filesystem::path& path) {
    std::filesystem::path target = path.has_filename() ? path : path.parent_path();
    const std::filesystem::path name = target.filename();
    if (name.empty() || name == "." || name == "..") return false;
    const std::wstring top = system_path(target);
    const DWORD attributes = ::GetFileAttributesW(top.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    // One deadline for the whole tree: files held by other programs are waited for together,
    // not one after another.
    const Clock::time_point deadline = Clock::now() + kInUsePatience;
    if (is_link(attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        remove_entry(top, attributes, deadline);
    } else {
        walk_tree(
            top,
            [deadline](const std::wstring& entry, DWORD found) {
                remove_entry(entry, found, deadline);
            },
            [deadline](const std::wstring& folder) {
                const DWORD now = ::GetFileAttributesW(folder.c_str());
                if (now != INVALID_FILE_ATTRIBUTES) remove_entry(folder, now, deadline);
            });
    }
    if (::GetFileAttributesW(top.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool sync_file_system(const std::filesystem::path& folder) {
    const std::wstring top = system_path(folder);
    if (!pin_folder(top).valid()) return false;
    bool ok = true;
    walk_tree(
        top,
        [&ok](const std::wstring& entry, DWORD attributes) {
            if (!is_link(attributes) && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                ok = flush_path(entry) && ok;
        },
        [](const std::wstring&) {});
    return ok && sync_folder(folder);
}

bool sync_folder(const std::filesystem::path& folder) {
    File dir(
        stored_handle(::CreateFileW(system_path(folder).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (!dir.valid()) {
        // A folder this user may not open for writing is still there to rely on the journal.
        const DWORD attributes = ::GetFileAttributesW(system_path(folder).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    if (::FlushFileBuffers(handle_of(dir))) return true;
    // File systems that can't flush a folder handle say so; their entries are as durable as
    // the system makes them.
    const DWORD error = ::GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER;
}

std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::wstring source = system_path(from);
    const std::wstring target = system_path(to);
    // A folder at the target is never replaced: without the flag that is a plain "exists"
    // refusal, not an access refusal that would be waited out.
    const DWORD there = ::GetFileAttributesW(target.c_str());
    const DWORD flags = there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_DIRECTORY)
                            ? 0
                            : MOVEFILE_REPLACE_EXISTING;
    const DWORD error = retry_while_in_use(
        [&] { return ::MoveFileExW(source.c_str(), target.c_str(), flags) != 0; },
        Clock::now() + kInUsePatience);
    if (error == 0) return {};
    return {static_cast<int>(error), std::system_category()};
}

bool name_length_fits(std::string_view name) {
    // NTFS and the other Windows file systems count a name's UTF-16 units.
    std::optional<std::wstring> wide = wide_from_utf8(name);
    return wide && wide->size() <= 255;
}

}  // namespace zumbra::platform
