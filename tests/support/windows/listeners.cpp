// Listeners on any address, as a game opens them (os_support.h).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/listeners.h"

namespace zumbra::testing {

// Opens a TCP listener on the one IPv4 or IPv6 literal given; host names don't parse and give
// nullopt, as a failed bind or listen does. With port 0 the system picks a free port, which
// listening_port reads back from the bound socket.
std::optional<platform::Socket> listen_on(const std::string& address, std::uint16_t port) {
    // Runs once per process, before the first socket call; a failed start is remembered, so later
    // calls return nullopt too.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return std::nullopt;
    sockaddr_storage storage{};
    int length = 0;
    // Both views overlay one storage, so the family set through either is what socket() reads as
    // ss_family.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = ::htons(port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = ::htons(port);
        length = sizeof *v6;
    } else {
        return std::nullopt;
    }
    SOCKET s = ::socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return std::nullopt;
    platform::Socket socket(static_cast<std::intptr_t>(s));
    if (::bind(s, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(s, 8) != 0)
        return std::nullopt;
    return socket;
}

// 0 means the query failed, since a bound socket has a nonzero port.
std::uint16_t listening_port(const platform::Socket& listener) {
    sockaddr_storage storage{};
    int length = sizeof storage;
    if (::getsockname(static_cast<SOCKET>(listener.handle), reinterpret_cast<sockaddr*>(&storage),
                      &length) != 0)
        return 0;
    if (storage.ss_family == AF_INET6)
        return ::ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return ::ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

}  // namespace zumbra::testing
