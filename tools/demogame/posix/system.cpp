// The demo game's system calls on Linux.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "../system.h"

namespace demogame {
namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

void drop_connections(int listener) {
    for (;;) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            ::close(client);
        else if (errno != EINTR && errno != ECONNABORTED)
            return;
    }
}

}  // namespace

void prepare_process() {
    // Blocked before any thread starts, so every thread inherits the mask and the signals wait
    // for sigtimedwait instead of killing the process.
    sigset_t set = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::filesystem::path executable_path(const std::string& argv0) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) self = std::filesystem::absolute(argv0, ec);
    return self;
}

bool hold_port(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Lets a restarted game take the port back while old connections linger in TIME_WAIT; a
    // live listener still blocks the bind.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        return false;
    }
    std::thread(drop_connections, fd).detach();
    return true;
}

void wait_for_stop(int seconds) {
    sigset_t set = stop_signals();
    timespec timeout{seconds, 0};
    while (::sigtimedwait(&set, nullptr, &timeout) < 0 && errno == EINTR) {
        // An interruption by another signal restarts the full wait; that errs on running longer.
    }
}

}  // namespace demogame
