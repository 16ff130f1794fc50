// A desktop's tray, played by tests: a private session bus (its own dbus-daemon) and a tray
// host on it that owns org.kde.StatusNotifierWatcher, records the icons that register and
// calls them the way a panel does.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace zumbra::testing {

// dbus-daemon --session listening on a socket in a fresh folder, stopped when this ends.
struct PrivateBus {
    TempDir dir;
    pid_t pid = -1;
    std::string address;  // as the daemon prints it; empty when it did not start

    // Listens on `socket` (default: "bus" inside dir).
    explicit PrivateBus(std::filesystem::path socket = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
};

struct TrayHost {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    guint watcher_object = 0;
    std::thread thread;  // runs the loop that answers the icons' registrations

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> registered;  // the names icons registered, oldest first

    // Connects to the bus and takes the watcher's name; ready() tells whether both worked.
    explicit TrayHost(const std::string& address);
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool ready() const { return watcher_object != 0; }
    // Takes or gives up org.kde.StatusNotifierWatcher, as a panel does when it starts or quits.
    bool own_watcher_name();
    bool release_watcher_name();
    // Waits until `count` registrations have arrived; a copy of them (fewer on time-out).
    std::vector<std::string> wait_for_registrations(std::size_t count,
                                                    std::chrono::milliseconds timeout);
    // Calls a method on the bus; the reply, or nullptr with the D-Bus error's text in *error.
    GVariant* call(const std::string& destination, const char* path, const char* interface,
                   const char* method, GVariant* args, std::string* error = nullptr);
    // One property through org.freedesktop.DBus.Properties.Get (unboxed); nullptr on error.
    GVariant* property(const std::string& destination, const char* path, const char* interface,
                       const char* name);
    // True while some connection owns the name.
    bool name_has_owner(const std::string& name);
};

}  // namespace zumbra::testing
