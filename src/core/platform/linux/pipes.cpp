// One-way pipes on Linux (pipe2, poll) and the end handed to a started program.
// Implemented: create_pipe (both ends close-on-exec), read_within, write_to_pipe (SIGPIPE held
// back on the writing thread), take_handed_pipe (a descriptor number in an environment variable).
// Limits: take_handed_pipe changes the environment, so it runs before other threads start.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "core/platform/platform.h"

namespace zumbra::platform {

std::optional<std::pair<File, File>> create_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    return std::pair<File, File>(File(ends[0]), File(ends[1]));
}

std::optional<std::string> read_within(const File& file, std::size_t max_bytes,
                                       std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    pollfd watch{static_cast<int>(file.handle), POLLIN, 0};
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        int ready = ::poll(&watch, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) break;
        if (ready == 0) return std::nullopt;
        if (errno != EINTR) return std::string();
    }
    std::string bytes(max_bytes, '\0');
    ssize_t n;
    do {
        n = ::read(static_cast<int>(file.handle), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

bool write_to_pipe(const File& file, std::string_view bytes) {
    // SIGPIPE is held back on this thread while writing, and one it caused is taken off again,
    // so a reader that is gone is only an error.
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    bool already_pending = false;
    sigset_t pending;
    if (::sigpending(&pending) == 0) already_pending = sigismember(&pending, SIGPIPE) == 1;

    bool ok = true;
    while (!bytes.empty()) {
        ssize_t n = ::write(static_cast<int>(file.handle), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (errno == EPIPE && !already_pending) {
                const timespec now{0, 0};
                while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
                }
            }
            ok = false;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

std::optional<File> take_handed_pipe(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value) return std::nullopt;
    std::string_view text = value;
    int fd = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    ::unsetenv(variable);
    // The standard streams are never the handed-on pipe, whatever the variable says.
    if (error != std::errc() || end != text.data() + text.size() || fd <= 2) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return std::nullopt;
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
    return File(fd);
}

}  // namespace zumbra::platform
