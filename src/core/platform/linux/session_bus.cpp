// The session's D-Bus for the Linux pieces that speak it (see session_bus.h).
// Implemented: session_bus_address (DBUS_SESSION_BUS_ADDRESS without its autolaunch entries,
// else $XDG_RUNTIME_DIR/bus), connect_session_bus (a private GDBus connection per caller).
// Missing: a bus is never started on demand (autolaunch); connections are not shared.
#include "core/platform/linux/session_bus.h"

#include <sys/stat.h>

#include <string_view>

#include "core/platform/platform.h"

namespace zumbra::platform {

std::optional<std::string> session_bus_address() {
    if (auto given = env("DBUS_SESSION_BUS_ADDRESS"); given && !given->empty()) {
        std::string kept;
        std::string_view rest = *given;
        while (!rest.empty()) {
            std::size_t end = rest.find(';');
            std::string_view entry = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            if (entry.empty() || entry.starts_with("autolaunch:")) continue;
            if (!kept.empty()) kept += ';';
            kept += entry;
        }
        if (kept.empty()) return std::nullopt;
        return kept;
    }
    auto runtime = env("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return std::nullopt;
    std::string socket = *runtime + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

GDBusConnection* connect_session_bus(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

}  // namespace zumbra::platform
