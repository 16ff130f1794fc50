// Small whole-file reads on Linux.
// Implemented: read_small_file: a non-blocking open (a pipe without a writer can't hold it up),
// fstat to refuse anything but a regular file, then a read bounded by the limit.
// Limits: a file that grows while it is read may take up to the limit plus one byte of memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/platform/platform.h"

namespace zumbra::platform {

std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes) {
    // Non-blocking, so opening a pipe without a writer returns at once; fstat then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return std::nullopt;
    // The size may change while reading: room for one byte more tells a file that grew, and a
    // file that grew on gets more room, up to one byte past the limit.
    std::string content(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (content.size() > max_bytes) break;
            content.resize(std::min(content.size() * 2, max_bytes + 1));
        }
        ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > max_bytes) return std::nullopt;
    content.resize(filled);
    return content;
}

}  // namespace zumbra::platform
