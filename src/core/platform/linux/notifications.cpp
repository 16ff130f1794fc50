// Desktop notifications on Linux through the session's notification service
// (org.freedesktop.Notifications) over GDBus.
// Implemented: show_notification: one Notify call on a connection of its own, waiting at most 5 s
// for the reply.
// Missing: no icon, actions or hints, no replacing of an earlier notification; nothing is shown
// without a session bus.
#include "core/platform/linux/session_bus.h"
#include "core/platform/platform.h"

namespace zumbra::platform {

void show_notification(const std::string& title, const std::string& body) {
    auto address = session_bus_address();
    if (!address) return;
    GDBusConnection* connection = connect_session_bus(*address);
    if (!connection) return;
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GError* error = nullptr;
    // App name, no id to replace, no icon, no actions or hints, the service's own expiry.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "Zumbra Launcher", 0u, "", title.c_str(), body.c_str(),
                      &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_clear_error(&error);
    if (reply) g_variant_unref(reply);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

}  // namespace zumbra::platform
