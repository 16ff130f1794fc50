// Files and folders on Linux, through descriptor-relative POSIX calls (openat, mkdirat, unlinkat,
// fdopendir), so a link planted inside a tree never redirects a write or a delete.
// Implemented: File, create_folders_below, create_file_below, open_file_below,
// open_file_below_to_read, link_file_below (linkat), file_size,
// read_some, write_all, flush_file (fsync), start_writeback (sync_file_range), close_file,
// make_executable, remove_tree, sync_file_system (syncfs), sync_folder, rename_path,
// name_length_fits (bytes). Limits: folders are made
// with mode 0755 less the umask; remove_tree leaves what it may not delete and stops at a folder
// that was moved while it worked; no file locking.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "core/platform/platform.h"

namespace zumbra::platform {
namespace {

int fd_of(const File& f) {
    return static_cast<int>(f.handle);
}

// Opens the folder `name` inside `dir`, making it first when missing and `make`. O_NOFOLLOW
// makes a link standing in for a folder fail the walk instead of leading it somewhere else.
File open_subfolder(const File& dir, const char* name, bool make) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(fd_of(dir), name, flags);
    if (fd < 0 && errno == ENOENT && make) {
        if (::mkdirat(fd_of(dir), name, 0755) == 0 || errno == EEXIST)
            fd = ::openat(fd_of(dir), name, flags);
    }
    return File(fd);
}

// The folder that holds the last part of `relative` below root, made as needed unless `make`
// is false. Only plain relative paths are walked, so no part can climb out of root.
File open_parent_below(const std::filesystem::path& root, const std::filesystem::path& relative,
                       bool include_last, bool make = true) {
    if (relative.empty() || !relative.is_relative()) return File();
    File dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto end = relative.end();
    if (!include_last) --end;
    for (auto it = relative.begin(); it != end && dir.valid(); ++it) {
        if (it->empty() || *it == "." || *it == "..") return File();
        dir = open_subfolder(dir, it->c_str(), make);
    }
    return dir;
}

// One folder on the way down a tree being deleted. Only the innermost few stay open; the
// others are found again through ".." on the way back up, so a chain of any depth needs a
// fixed number of descriptors.
struct Level {
    std::string name;  // in the folder above
    dev_t device = 0;  // with inode: recognises the folder when it is reached again through ".."
    ino_t inode = 0;
    DIR* dir = nullptr;
    std::set<std::string> kept;  // entries that would not go, so they are not tried again
};

constexpr std::size_t kOpenLevels = 8;

struct Walk {
    std::vector<Level> levels;
    Walk() = default;
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() {
        for (Level& level : levels)
            if (level.dir) ::closedir(level.dir);
    }
};

// Opens the folder `name` inside `parent` for listing, never through a link.
bool open_level(int parent, const std::string& name, Level& level) {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    DIR* dir = ::fstat(fd, &st) == 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        ::close(fd);
        return false;
    }
    level.name = name;
    level.device = st.st_dev;
    level.inode = st.st_ino;
    level.dir = dir;
    return true;
}

// Reopens the folder above the innermost one through "..". Refuses when ".." is no longer the
// folder it was on the way down (the tree was moved meanwhile): deleting on would hit another
// folder.
bool reopen_above(Walk& walk) {
    Level& inner = walk.levels.back();
    Level& outer = walk.levels[walk.levels.size() - 2];
    int fd = ::openat(::dirfd(inner.dir), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != outer.device || st.st_ino != outer.inode) {
        ::close(fd);
        return false;
    }
    outer.dir = ::fdopendir(fd);
    if (!outer.dir) ::close(fd);
    return outer.dir != nullptr;
}

// The next entry of the innermost folder that is itself a folder, deleting every other entry
// on the way; nothing when the listing is done.
std::optional<std::string> next_subfolder(Level& level) {
    while (dirent* entry = ::readdir(level.dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || level.kept.count(name)) continue;
        if (::unlinkat(::dirfd(level.dir), name.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (errno == EISDIR) return name;
        level.kept.insert(std::move(name));
    }
    return std::nullopt;
}

// Deletes the folder `name` inside `parent` with everything below it, depth first.
void remove_folder_tree(int parent, const std::string& name) {
    Walk walk;
    walk.levels.emplace_back();
    if (!open_level(parent, name, walk.levels.back())) return;
    while (!walk.levels.empty()) {
        if (std::optional<std::string> sub = next_subfolder(walk.levels.back())) {
            Level level;
            if (!open_level(::dirfd(walk.levels.back().dir), *sub, level)) {
                walk.levels.back().kept.insert(*sub);
                continue;
            }
            walk.levels.push_back(std::move(level));
            if (walk.levels.size() > kOpenLevels) {
                Level& far = walk.levels[walk.levels.size() - 1 - kOpenLevels];
                if (far.dir) {
                    ::closedir(far.dir);
                    far.dir = nullptr;
                }
            }
            continue;
        }
        // The innermost folder holds only what would not go: remove it from the folder above.
        if (walk.levels.size() == 1) {
            ::closedir(walk.levels.back().dir);
            walk.levels.back().dir = nullptr;
            ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            return;
        }
        Level& outer = walk.levels[walk.levels.size() - 2];
        if (!outer.dir && !reopen_above(walk)) return;
        std::string done = walk.levels.back().name;
        ::closedir(walk.levels.back().dir);
        walk.levels.back().dir = nullptr;
        walk.levels.pop_back();
        Level& above = walk.levels.back();
        if (::unlinkat(::dirfd(above.dir), done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            above.kept.insert(done);
    }
}

}  // namespace

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (valid()) ::close(fd_of(*this));
        handle = other.handle;
        other.handle = -1;
    }
    return *this;
}

File::~File() {
    if (valid()) ::close(fd_of(*this));
}

bool create_folders_below(const std::filesystem::path& root,
                          const std::filesystem::path& relative) {
    return open_parent_below(root, relative, true).valid();
}

std::optional<File> create_file_below(const std::filesystem::path& root,
                                      const std::filesystem::path& relative, unsigned mode) {
    File dir = open_parent_below(root, relative, false);
    if (!dir.valid()) return std::nullopt;
    const std::filesystem::path name = relative.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // Removing what stands there first means an existing link or hard link is replaced rather
    // than written through; a folder stays and makes the create fail.
    ::unlinkat(fd_of(dir), name.c_str(), 0);
    File file(::openat(fd_of(dir), name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return std::nullopt;
    // fchmod rather than the create mode, which the umask would trim.
    if (::fchmod(fd_of(file), static_cast<mode_t>(mode & 07777)) != 0) {
        const int error = errno;
        ::unlinkat(fd_of(dir), name.c_str(), 0);  // made here, so it goes with the failure
        errno = error;
        return std::nullopt;
    }
    return file;
}

namespace {

// The regular file at `relative` below root, opened with `access` (O_RDWR, O_RDONLY); with
// `one_name`, only when no other name shares it. No folder is made on the way.
std::optional<File> open_regular_below(const std::filesystem::path& root,
                                       const std::filesystem::path& relative, int access,
                                       bool one_name) {
    File dir = open_parent_below(root, relative, false, false);
    if (!dir.valid()) return std::nullopt;
    const std::filesystem::path name = relative.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // Non-blocking, so a pipe at the name can't hold the open up; fstat then refuses it.
    File file(::openat(fd_of(dir), name.c_str(), access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!file.valid() || ::fstat(fd_of(file), &st) != 0 || !S_ISREG(st.st_mode) ||
        (one_name && st.st_nlink != 1))
        return std::nullopt;
    // Back to blocking I/O for the regular file it is.
    const int flags = ::fcntl(fd_of(file), F_GETFL);
    if (flags < 0 || ::fcntl(fd_of(file), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
    return file;
}

}  // namespace

std::optional<File> open_file_below(const std::filesystem::path& root,
                                    const std::filesystem::path& relative) {
    return open_regular_below(root, relative, O_RDWR, true);
}

std::optional<File> open_file_below_to_read(const std::filesystem::path& root,
                                            const std::filesystem::path& relative) {
    return open_regular_below(root, relative, O_RDONLY, false);
}

bool link_file_below(const std::filesystem::path& from_root, const std::filesystem::path& to_root,
                     const std::filesystem::path& relative, unsigned mode) {
    const std::filesystem::path name = relative.filename();
    if (name.empty() || name == "." || name == "..") return false;
    File from = open_parent_below(from_root, relative, false, false);
    struct stat st {};
    if (!from.valid() || ::fstatat(fd_of(from), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || (st.st_mode & 07777) != (mode & 07777))
        return false;
    File to = open_parent_below(to_root, relative, false);
    if (!to.valid()) return false;
    ::unlinkat(fd_of(to), name.c_str(), 0);
    // Without AT_SYMLINK_FOLLOW a link that took the file's place meanwhile is linked as the
    // link it is, which every later open below refuses.
    return ::linkat(fd_of(from), name.c_str(), fd_of(to), name.c_str(), 0) == 0;
}

std::optional<std::uint64_t> file_size(const File& file) {
    struct stat st {};
    if (!file.valid() || ::fstat(fd_of(file), &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool seek_file(const File& file, std::uint64_t offset) {
    return file.valid() && offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           ::lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool set_file_size(const File& file, std::uint64_t size) {
    if (!file.valid() || size > static_cast<std::uint64_t>(INT64_MAX)) return false;
    for (;;) {
        if (::ftruncate(fd_of(file), static_cast<off_t>(size)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

std::optional<std::size_t> read_some(const File& file, std::span<std::uint8_t> bytes) {
    for (;;) {
        ssize_t n = ::read(fd_of(file), bytes.data(), bytes.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

bool write_all(const File& file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_of(file), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool flush_file(const File& file) {
    return file.valid() && ::fsync(fd_of(file)) == 0;
}

void start_writeback(const File& file) {
    if (file.valid()) ::sync_file_range(fd_of(file), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool close_file(File& file) {
    if (!file.valid()) return false;
    int fd = fd_of(file);
    file.handle = -1;
    // After an interrupted close the descriptor is gone on Linux; retrying could close another.
    return ::close(fd) == 0 || errno == EINTR;
}

bool make_executable(const std::filesystem::path& path) {
    // O_NONBLOCK: a pipe put where the file was expected must not hold the open.
    File file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file.valid() || ::fstat(fd_of(file), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const mode_t current = st.st_mode & 07777;
    // Running follows reading: whoever may read the program may start it.
    const mode_t wanted = current | S_IRUSR | S_IXUSR | ((current & (S_IRGRP | S_IROTH)) >> 2);
    return wanted == current || ::fchmod(fd_of(file), wanted) == 0;
}

bool remove_tree(const std::filesystem::path& path) {
    std::filesystem::path target = path.has_filename() ? path : path.parent_path();
    const std::string name = target.filename().native();
    if (name.empty() || name == "." || name == "..") return false;
    std::filesystem::path parent_path = target.parent_path();
    if (parent_path.empty()) parent_path = ".";
    File parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) return errno == ENOENT;
    // unlinkat never follows a link, so a link at `path` goes and its target stays.
    if (::unlinkat(fd_of(parent), name.c_str(), 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR) return false;
    remove_folder_tree(fd_of(parent), name);
    struct stat st {};
    return ::fstatat(fd_of(parent), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool sync_file_system(const std::filesystem::path& folder) {
    File dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.valid() && ::syncfs(fd_of(dir)) == 0;
}

bool sync_folder(const std::filesystem::path& folder) {
    File dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.valid() && ::fsync(fd_of(dir)) == 0;
}

std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    // An open file never blocks a rename here, so there is nothing to wait for.
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec;
}

bool name_length_fits(std::string_view name) {
    return name.size() <= 255;  // NAME_MAX of every file system the launcher writes to
}

}  // namespace zumbra::platform
