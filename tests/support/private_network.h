// End-to-end tests run the launcher, the development web service, the X server and the session
// bus in a network of their own, so a launcher already running on this machine (or any program
// on its loopback ports) changes nothing about their result.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "core/platform/platform.h"

namespace zumbra::testing {

// Moves this process into a new network namespace whose loopback interface is up; the programs
// it starts afterwards inherit it. Call first in main, before any thread starts. When the
// system doesn't allow it, prints a note and the process stays in the machine's network.
void enter_private_network();
// Why the process shares the machine's network although it tried not to; nothing when it runs
// in a network of its own, or never tried.
std::optional<std::string> private_network_refused();
// True when this process may still open sockets in the machine's own network (not so in a
// user namespace of its own).
bool machine_network_reachable();
// A listener on 127.0.0.1:port in the machine's own network, the one the process started in:
// "another program on this machine". Nothing when the port is taken there, or the network
// can't be reached.
std::optional<platform::Socket> listen_on_machine_network(std::uint16_t port);
// Why a test can't use the ports: one of them is taken in the network the test runs in, which
// can only happen while it shares the machine's network. Nothing when all are free.
std::optional<std::string> ports_taken(std::initializer_list<std::uint16_t> ports);
// True when a program listens on 127.0.0.1:port. Unlike a failed bind, this can't be fooled by
// an outgoing connection that was handed the port from the ephemeral range (32768-60999 holds
// the games' ports).
bool port_listened(std::uint16_t port);

}  // namespace zumbra::testing
