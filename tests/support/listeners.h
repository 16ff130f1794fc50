// Listeners on any address, as games open them, for the tests of the running-game probe; one
// source per system (posix/, windows/).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/platform.h"

namespace zumbra::testing {

// A TCP listener on the numeric IPv4 or IPv6 address ("0.0.0.0", "::1", ...) and port (0: a
// free one), bound as a game binds, without any socket option; nothing when the system refuses
// (a machine without IPv6, say).
std::optional<platform::Socket> listen_on(const std::string& address, std::uint16_t port);
// The port a listener of either family is bound to (platform::local_port knows IPv4 only).
std::uint16_t listening_port(const platform::Socket& listener);

}  // namespace zumbra::testing
