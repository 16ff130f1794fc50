// Loopback TCP sockets on Windows through Winsock (IPv4, 127.0.0.1 only, but for the probe).
// Implemented: Socket, listen_loopback (SO_EXCLUSIVEADDRUSE), accept_client,
// accept_waiting_client (FIONBIO), wait_readable (WSAPoll), connect_loopback (a non-blocking
// connect and select), set_receive_timeout (SO_RCVTIMEO in milliseconds), receive_once,
// send_all, local_port, wake_pair (two loopback sockets joined through a temporary listener),
// loopback_port_held (exclusive binds on 127.0.0.1 and ::1).
// Every socket is made non-inheritable, so a started program never holds the instance port.
// Missing: IPv6 loopback. SO_REUSEADDR is never set: on Windows it would let another program
// bind the same port, while SO_EXCLUSIVEADDRUSE refuses it even to a privileged one.
// Limits: Winsock is started once on first use and never cleaned up. Connecting to a closed
// port takes Windows a few retries, so a refused connect may use up much of a short time-out.
// Windows keeps an exclusive port taken while a connection accepted through it is still
// active; that connections lingering in TIME_WAIT don't count is seen under Wine only.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "core/platform/platform.h"

namespace zumbra::platform {
namespace {

SOCKET sock_of(const Socket& s) {
    return static_cast<SOCKET>(s.handle);
}

// Winsock is started once for the process, the first time a socket is made; a static's
// initialisation is thread-safe.
bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

// A new TCP socket that started programs never inherit.
std::optional<Socket> new_socket(int family = AF_INET) {
    if (!winsock_ready()) return std::nullopt;
    SOCKET s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        // Systems before Windows 7 SP1 don't know the flag.
        s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET &&
            !::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) {
            ::closesocket(s);
            return std::nullopt;
        }
    }
    if (s == INVALID_SOCKET) return std::nullopt;
    return Socket(static_cast<std::intptr_t>(s));
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(port);
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return addr;
}

bool set_blocking(SOCKET s, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    return ::ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

// At most INT_MAX, as Winsock's lengths are ints.
int clamp_length(std::size_t n) {
    return static_cast<int>(std::min<std::size_t>(n, INT_MAX));
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (valid()) ::closesocket(sock_of(*this));
        handle = other.handle;
        other.handle = -1;
    }
    return *this;
}

Socket::~Socket() {
    if (valid()) ::closesocket(sock_of(*this));
}

std::optional<Socket> listen_loopback(std::uint16_t port) {
    std::optional<Socket> socket = new_socket();
    if (!socket) return std::nullopt;
    // No other socket may bind this address while this one holds it.
    BOOL on = TRUE;
    if (::setsockopt(sock_of(*socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return std::nullopt;
    sockaddr_in addr = loopback(port);
    if (::bind(sock_of(*socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::nullopt;
    // Room for a burst of clients, so a real second start is queued rather than refused while
    // the listener catches up.
    if (::listen(sock_of(*socket), 128) != 0) return std::nullopt;
    return socket;
}

std::optional<Socket> accept_client(const Socket& listener) {
    SOCKET s = ::accept(sock_of(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return std::nullopt;
    Socket client(static_cast<std::intptr_t>(s));
    // A Windows socket takes the listener's settings, non-blocking mode included; a client is
    // blocking and, like every socket here, not inherited.
    if (!set_blocking(s, true)) return std::nullopt;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return client;
}

std::optional<Socket> accept_waiting_client(const Socket& listener) {
    if (!set_blocking(sock_of(listener), false)) return std::nullopt;
    return accept_client(listener);
}

std::vector<bool> wait_readable(std::span<const Socket* const> sockets,
                                std::chrono::milliseconds timeout) {
    std::vector<bool> ready(sockets.size(), false);
    const int wait_ms =
        static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
    if (sockets.empty()) {
        // WSAPoll refuses an empty set; poll() would just sleep.
        ::Sleep(static_cast<DWORD>(wait_ms));
        return ready;
    }
    std::vector<WSAPOLLFD> polled;
    polled.reserve(sockets.size());
    for (const Socket* socket : sockets)
        polled.push_back(WSAPOLLFD{sock_of(*socket), POLLRDNORM, 0});
    int count = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), wait_ms);
    if (count <= 0) return ready;
    for (std::size_t i = 0; i < polled.size(); ++i)
        ready[i] = (polled[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    return ready;
}

std::optional<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
    std::optional<Socket> socket = new_socket();
    if (!socket) return std::nullopt;
    SOCKET s = sock_of(*socket);
    if (!set_blocking(s, false)) return std::nullopt;
    sockaddr_in addr = loopback(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::nullopt;
        // select rather than WSAPoll: older WSAPoll never reports a refused connect.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
        timeval tv{};
        tv.tv_sec = static_cast<long>(ms / 1000);
        tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
        if (::select(0, nullptr, &writable, &failed, &tv) <= 0) return std::nullopt;
        if (FD_ISSET(s, &failed) || !FD_ISSET(s, &writable)) return std::nullopt;
        int error = 0;
        int len = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0 ||
            error != 0)
            return std::nullopt;
    }
    if (!set_blocking(s, true)) return std::nullopt;
    return socket;
}

void set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
    // Windows takes milliseconds as a DWORD; 0 means no time-out, as on Linux.
    DWORD ms = static_cast<DWORD>(
        std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, MAXDWORD));
    ::setsockopt(sock_of(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                 sizeof ms);
}

std::string receive_once(const Socket& socket, std::size_t max_bytes) {
    std::string buffer(max_bytes, '\0');
    int n = ::recv(sock_of(socket), buffer.data(), clamp_length(buffer.size()), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
}

bool send_all(const Socket& socket, std::string_view bytes) {
    // Windows has no SIGPIPE: a closed peer is only an error here.
    while (!bytes.empty()) {
        int n = ::send(sock_of(socket), bytes.data(), clamp_length(bytes.size()), 0);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::uint16_t local_port(const Socket& socket) {
    sockaddr_in addr{};
    int len = sizeof addr;
    if (::getsockname(sock_of(socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ::ntohs(addr.sin_port);
}

bool loopback_port_held(std::uint16_t port) {
    // With exclusive use asked for, the bind on 127.0.0.1 fails also while another program
    // holds 0.0.0.0 (where a plain bind to the more specific address would succeed beside it).
    if (!listen_loopback(port)) return true;
    std::optional<Socket> probe = new_socket(AF_INET6);
    if (!probe) return false;  // no IPv6 on this machine: nothing can hold the port that way
    BOOL on = TRUE;
    DWORD v6_only = 1;
    ::setsockopt(sock_of(*probe), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(sock_of(*probe), IPPROTO_IPV6, IPV6_V6ONLY,
                 reinterpret_cast<const char*>(&v6_only), sizeof v6_only);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = ::htons(port);
    addr.sin6_addr.s6_addr[15] = 1;  // ::1
    if (::bind(sock_of(*probe), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return false;
    // An address-family or address error means no IPv6 loopback, not a holder.
    const int error = ::WSAGetLastError();
    return error == WSAEADDRINUSE || error == WSAEACCES;
}

std::optional<std::pair<Socket, Socket>> wake_pair() {
    // Windows has no socketpair: a listener on a free loopback port joins two sockets and goes.
    std::optional<Socket> listener = listen_loopback(0);
    if (!listener) return std::nullopt;
    std::optional<Socket> client = connect_loopback(local_port(*listener), std::chrono::seconds(5));
    if (!client) return std::nullopt;
    // Another local program could connect to the listener first; only this process's own
    // client may be taken as the other end.
    sockaddr_in mine{}, peer{};
    int mine_len = sizeof mine, peer_len = sizeof peer;
    if (::getsockname(sock_of(*client), reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0)
        return std::nullopt;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::optional<Socket> server = accept_client(*listener);
        if (!server) return std::nullopt;
        peer_len = sizeof peer;
        if (::getpeername(sock_of(*server), reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0 &&
            peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr)
            return std::pair<Socket, Socket>(std::move(*server), std::move(*client));
    }
    return std::nullopt;
}

}  // namespace zumbra::platform
