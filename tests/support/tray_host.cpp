/*
 * Starts a private D-Bus daemon and plays the tray's watcher on it, so tests can see which items
 * register. PrivateBus spawns the daemon and reads its address from a pipe; TrayHost connects to
 * an address, exports the watcher object and runs a GLib main loop on its own thread.
 * Registrations arrive on that thread and are stored under the mutex, while the test waits on
 * `changed` or makes blocking calls over the same connection.
 */
#include "support/tray_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

#if defined(__SANITIZE_THREAD__)
// GLib is not built for ThreadSanitizer: its locks are invisible to it, so the memset and malloc
// calls GLib makes on memory its own threads hand each other look like races. Programs that run
// GDBus therefore only check calls made from instrumented code, which is all of ours.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

namespace zumbra::testing {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description, so a call with another method or signature
// gets an error and never reaches watcher_method.
constexpr const char* kWatcherInterface = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// Reads up to the first newline; empty when the pipe closes or time runs out first.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    // The deadline is fixed once, so slow bytes or interrupted polls don't extend the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd watch{fd, POLLIN, 0};
        // A timeout and a failed poll both go back to the top, where the deadline decides.
        if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line += c;
    }
}

void watcher_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto& host = *static_cast<TrayHost*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        // "&s" only borrows the string from args; emplace_back makes the copy that outlives the
        // call.
        g_variant_get(args, "(&s)", &service);
        std::lock_guard lock(host.mutex);
        host.registered.emplace_back(service);
        host.changed.notify_all();
    }
    // The reply goes out after the item is stored, so a caller that has its answer is already in
    // the list. Host registrations are answered as well but not recorded.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kWatcherVTable = {watcher_method, nullptr, nullptr, {}};

gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

PrivateBus::PrivateBus(std::filesystem::path socket) {
    if (socket.empty()) socket = dir.path / "bus";
    // A D-Bus address allows only some characters in a value; a space in the path, for example,
    // must be written as %20.
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    // --nofork keeps the daemon a direct child, so pid is the process to stop and reap.
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--print-address",
                                     std::string("--address=unix:path=") + escaped};
    g_free(escaped);
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay unchanged until the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these in the order they are added: stdout takes over the write end before the
    // original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    // Its complaints (as root it can't raise its file limit) go to a log beside the socket.
    std::string log = (dir.path / "daemon.log").string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // After a failed spawn the content of pid is unspecified, so it is set to a value the
    // destructor ignores.
    if (spawned != 0) pid = -1;
    // This process has closed its write end, so a daemon that exits early ends the read at once
    // instead of after 20 seconds.
    if (pid > 0) address = read_line(out[0], std::chrono::seconds(20));
    ::close(out[0]);
}

PrivateBus::~PrivateBus() {
    // kill with 0 or -1 would signal the whole process group, or every process it may reach.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TrayHost::TrayHost(const std::string& address) {
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    // Registered while the host's context is this thread's default, so the watcher's calls are
    // answered on the host thread that runs it.
    g_main_context_push_thread_default(context);
    // This opens a connection of its own instead of GLib's shared session bus. On failure it is
    // null, which the other methods allow for.
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherInterface, nullptr);
        watcher_object = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher",
                                                           node->interfaces[0], &kWatcherVTable,
                                                           this, nullptr, nullptr);
        // The registration holds its own reference to the interface description, so the node can
        // go.
        g_dbus_node_info_unref(node);
    }
    g_main_context_pop_thread_default(context);
    thread = std::thread([this] { g_main_loop_run(loop); });
    // The object is exported before the name is requested, so an item that sees the name appear
    // can register at once. If the name can't be had, the object is withdrawn, and 0 tells the
    // destructor that nothing is left to unregister.
    if (ready() && !own_watcher_name()) {
        g_dbus_connection_unregister_object(connection, watcher_object);
        watcher_object = 0;
    }
}

TrayHost::~TrayHost() {
    // Quitting directly could come before the thread has entered g_main_loop_run and be lost; a
    // source on the context runs only once the loop does.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(quit, quit_loop, loop, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
    thread.join();
    if (connection) {
        // The host thread has ended by now, so no watcher call can still be using this object.
        if (watcher_object) g_dbus_connection_unregister_object(connection, watcher_object);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

bool TrayHost::own_watcher_name() {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", g_variant_new("(su)", kWatcherName, 4u));
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // primary owner
}

bool TrayHost::release_watcher_name() {
    // Only the name is given up; the watcher object stays exported on the connection.
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", kWatcherName));
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // released
}

std::vector<std::string> TrayHost::wait_for_registrations(std::size_t count,
                                                          std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    // The condition also counts registrations made before the wait. After a timeout the list is
    // returned as it is, possibly with fewer than count entries.
    changed.wait_for(lock, timeout, [&] { return registered.size() >= count; });
    return registered;
}

GVariant* TrayHost::call(const std::string& destination, const char* path, const char* interface,
                         const char* method, GVariant* args, std::string* error) {
    if (!connection) {
        // A call would take over the floating args; as none is made, they are sunk and released
        // here, so callers never free them.
        if (args) g_variant_unref(g_variant_ref_sink(args));
        if (error) *error = "no connection";
        return nullptr;
    }
    GError* failure = nullptr;
    // No service is started for a name nobody owns; the call fails instead. The caller must unref
    // a reply that isn't null.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, destination.c_str(), path, interface, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &failure);
    if (failure) {
        if (error) *error = failure->message;
        g_error_free(failure);
    }
    return reply;
}

GVariant* TrayHost::property(const std::string& destination, const char* path,
                             const char* interface, const char* name) {
    GVariant* reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Get wraps the value in a variant. Unpacking it yields a reference of its own, which outlives
    // the reply and is the caller's to release.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

bool TrayHost::name_has_owner(const std::string& name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name.c_str()));
    // A failed call also reads as no owner.
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace zumbra::testing
