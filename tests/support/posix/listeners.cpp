// Listeners on any address, as a game opens them (os_support.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/listeners.h"

namespace zumbra::testing {

std::optional<platform::Socket> listen_on(const std::string& address, std::uint16_t port) {
    // Large and aligned enough for either family; v4 and v6 are two views of these same zeroed
    // bytes.
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // inet_pton answers 1 only for a numeric address of the family asked, so "::1" falls through
    // to IPv6 and a name such as "localhost" gives nothing.
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        return std::nullopt;
    }
    // Close-on-exec, so a program the test starts can't inherit the listener and keep the port
    // taken.
    int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    platform::Socket socket(fd);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 8) != 0)
        return std::nullopt;
    return socket;
}

std::uint16_t listening_port(const platform::Socket& listener) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(static_cast<int>(listener.handle), reinterpret_cast<sockaddr*>(&storage),
                      &length) != 0)
        return 0;
    // The family the system filled in tells which layout holds the port; it comes in network byte
    // order.
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

}  // namespace zumbra::testing
