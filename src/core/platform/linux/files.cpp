#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "core/platform/platform.h"

namespace zumbra::platform {
namespace {

int fd_of(const File& f) {
    return static_cast<int>(f.handle);
}

// Opens the folder `name` inside `dir`, making it first when missing. O_NOFOLLOW makes a link
// standing in for a folder fail the walk instead of leading it somewhere else.
File open_subfolder(const File& dir, const char* name) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(fd_of(dir), name, flags);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(fd_of(dir), name, 0755) == 0 || errno == EEXIST)
            fd = ::openat(fd_of(dir), name, flags);
    }
    return File(fd);
}

// The folder that holds the last part of `relative` below root, made as needed. Only plain
// relative paths are walked, so no part can climb out of root.
File open_parent_below(const std::filesystem::path& root, const std::filesystem::path& relative,
                       bool include_last) {
    if (relative.empty() || !relative.is_relative()) return File();
    File dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto end = relative.end();
    if (!include_last) --end;
    for (auto it = relative.begin(); it != end && dir.valid(); ++it) {
        if (it->empty() || *it == "." || *it == "..") return File();
        dir = open_subfolder(dir, it->c_str());
    }
    return dir;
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
    if (::fchmod(fd_of(file), static_cast<mode_t>(mode & 07777)) != 0) return std::nullopt;
    return file;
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

bool close_file(File& file) {
    if (!file.valid()) return false;
    int fd = fd_of(file);
    file.handle = -1;
    // After an interrupted close the descriptor is gone on Linux; retrying could close another.
    return ::close(fd) == 0 || errno == EINTR;
}

}  // namespace zumbra::platform
