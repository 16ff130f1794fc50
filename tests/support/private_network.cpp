#include "support/private_network.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zumbra::testing {
namespace {

// The machine's network namespace, kept open once the process has left it.
int machine_network = -1;
std::optional<std::string> refused;

// Brings the loopback interface of the current network namespace up.
bool loopback_up() {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(s);
    return up;
}

bool write_text(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

// Without the right to make a network namespace (not root), a user namespace of its own gives
// it; the process keeps its user and group ids there, so the files it makes are owned as usual.
bool unshare_as_user() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map",
                    std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !write_text("/proc/self/gid_map",
                    std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
        // There is no way back, and without its ids the process can make no file.
        std::fprintf(stderr, "error: the user namespace has no id map: %s\n", std::strerror(errno));
        std::abort();
    }
    return true;
}

void share_the_machine_network(const std::string& why) {
    refused = why;
    std::fprintf(stderr,
                 "note: no network namespace of its own (%s); this test shares the machine's "
                 "network, where another launcher may hold its ports\n",
                 why.c_str());
}

}  // namespace

void enter_private_network() {
    int machine = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (machine < 0) return share_the_machine_network(std::strerror(errno));
    if (::unshare(CLONE_NEWNET) != 0) {
        std::string why = std::string("unshare: ") + std::strerror(errno);
        if (!unshare_as_user()) {
            ::close(machine);
            return share_the_machine_network(why);
        }
    }
    if (!loopback_up()) {
        std::string why = std::string("loopback: ") + std::strerror(errno);
        // A network without a loopback interface would fail every test: back to the machine's.
        ::setns(machine, CLONE_NEWNET);
        ::close(machine);
        return share_the_machine_network(why);
    }
    machine_network = machine;
}

std::optional<std::string> private_network_refused() {
    return refused;
}

bool machine_network_reachable() {
    if (machine_network < 0) return true;
    bool reachable = false;
    std::thread([&] { reachable = ::setns(machine_network, CLONE_NEWNET) == 0; }).join();
    return reachable;
}

std::optional<platform::Socket> listen_on_machine_network(std::uint16_t port) {
    if (machine_network < 0) return platform::listen_loopback(port);
    // A thread of its own enters the machine's network; the socket stays bound there after it.
    std::optional<platform::Socket> listener;
    std::thread([&] {
        if (::setns(machine_network, CLONE_NEWNET) == 0) listener = platform::listen_loopback(port);
    }).join();
    return listener;
}

std::optional<std::string> ports_taken(std::initializer_list<std::uint16_t> ports) {
    for (std::uint16_t port : ports)
        if (!platform::listen_loopback(port))
            return "127.0.0.1:" + std::to_string(port) +
                   " is taken, probably by a launcher already running on this machine; the "
                   "program would hand over to it instead of starting";
    return std::nullopt;
}

bool port_listened(std::uint16_t port) {
    return platform::connect_loopback(port, std::chrono::milliseconds(500)).has_value();
}

}  // namespace zumbra::testing
