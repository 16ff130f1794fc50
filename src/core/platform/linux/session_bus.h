// The desktop session's message bus for the Linux pieces that speak D-Bus (tray icon,
// notifications), through GLib's GDBus. Private to platform/linux.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace zumbra::platform {

// The session bus's address, or nothing when the session has none. Autolaunch entries are
// dropped: they would start a bus of our own that no desktop service is on.
std::optional<std::string> session_bus_address();
// A private connection of its own to the bus (nullptr on failure); the caller unrefs it. A bus
// that goes away ends the connection, never the launcher.
GDBusConnection* connect_session_bus(const std::string& address);

}  // namespace zumbra::platform
