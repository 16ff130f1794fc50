#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/platform.h"

namespace zumbra::platform {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> executable_path() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
}

bool process_running(std::intptr_t process) {
    if (process <= 0) return false;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(process), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r == 0;
}

void exit_now(int status) {
    std::fflush(nullptr);  // the screenshot line must reach a pipe before the process ends
    std::_Exit(status);
}

}  // namespace zumbra::platform
