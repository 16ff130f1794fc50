// Loopback TCP sockets on Linux (IPv4, 127.0.0.1 only).
// Implemented: Socket, listen_loopback, accept_client, accept_waiting_client, wait_readable
// (poll), connect_loopback (a non-blocking connect with a time-out), set_receive_timeout
// (SO_RCVTIMEO), receive_once, send_all (MSG_NOSIGNAL: a closed peer never ends the process),
// local_port.
// loopback_port_held (probes 127.0.0.1 and ::1).
// Missing: IPv6 loopback listeners and connections. SO_REUSEADDR is right here only: on Linux it
// passes TIME_WAIT and no more, on Windows it would let another program take the port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/platform/platform.h"

namespace zumbra::platform {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

int fd_of(const Socket& s) {
    return static_cast<int>(s.handle);
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (valid()) ::close(fd_of(*this));
        handle = other.handle;
        other.handle = -1;
    }
    return *this;
}

Socket::~Socket() {
    if (valid()) ::close(fd_of(*this));
}

std::optional<Socket> listen_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    Socket socket(fd);
    // On Linux SO_REUSEADDR only lets a bind pass connections of an earlier process that are
    // still in TIME_WAIT; a live listener or bound socket still makes it fail. Without it a
    // launcher that had just served a second start could not be started again for a minute.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
    // Room for a burst of clients, so a real second start is queued rather than refused while
    // the listener catches up.
    if (::listen(fd, 128) != 0) return std::nullopt;
    return socket;
}

std::optional<Socket> accept_client(const Socket& listener) {
    int fd;
    do {
        fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    return Socket(fd);
}

std::optional<Socket> accept_waiting_client(const Socket& listener) {
    int flags = ::fcntl(fd_of(listener), F_GETFL);
    if (flags < 0) return std::nullopt;
    if (!(flags & O_NONBLOCK) && ::fcntl(fd_of(listener), F_SETFL, flags | O_NONBLOCK) != 0)
        return std::nullopt;
    return accept_client(listener);
}

std::vector<bool> wait_readable(std::span<const Socket* const> sockets,
                                std::chrono::milliseconds timeout) {
    std::vector<pollfd> polled;
    polled.reserve(sockets.size());
    for (const Socket* socket : sockets) polled.push_back(pollfd{fd_of(*socket), POLLIN, 0});
    std::vector<bool> ready(sockets.size(), false);
    int wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
        timeout.count(), 0, std::numeric_limits<int>::max()));
    int count = ::poll(polled.data(), polled.size(), wait_ms);
    if (count <= 0) return ready;
    for (std::size_t i = 0; i < polled.size(); ++i)
        ready[i] = (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return ready;
}

std::optional<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    Socket socket(fd);
    sockaddr_in addr = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return std::nullopt;
        pollfd pfd{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return std::nullopt;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
            return std::nullopt;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return socket;
}

void set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_of(socket), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::string receive_once(const Socket& socket, std::size_t max_bytes) {
    std::string buffer(max_bytes, '\0');
    ssize_t n;
    do {
        n = ::recv(fd_of(socket), buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
}

bool send_all(const Socket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::uint16_t local_port(const Socket& socket) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

bool loopback_port_held(std::uint16_t port) {
    // A listener on 127.0.0.1 can't be made while any IPv4 socket, a wildcard one included,
    // listens on the port; an IPv6 one on ::1 (or on :: with IPv6 only) needs its own probe.
    if (!listen_loopback(port)) return true;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;  // no IPv6 here: nothing can hold the port that way
    Socket probe(fd);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return errno == EADDRINUSE;  // EADDRNOTAVAIL: the loopback has no IPv6 address
    return ::listen(fd, 1) != 0 && errno == EADDRINUSE;
}

std::optional<std::pair<Socket, Socket>> wake_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
    return std::pair<Socket, Socket>(Socket(fds[0]), Socket(fds[1]));
}

}  // namespace zumbra::platform
