// Every effect the launcher's decisions have on the world outside LauncherApp goes through this
// one record, so tests can replace and watch each of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zumbra {

struct Effects {
    // Runs work on a detached thread; its results come back only as messages.
    std::function<void(std::function<void()> work)> spawn;
    // True when some program holds the loopback port.
    std::function<bool(std::uint16_t port)> port_in_use;
    // True while a process the launcher started has not ended (a failed wait counts as ended).
    std::function<bool(std::intptr_t process)> process_running;
    // Ends the process with the status (never returns in the real program).
    std::function<void(int status)> exit_process;
    // Hands a web address or folder to the desktop.
    std::function<void(const std::string& target)> open_target;
    // Shows a desktop notification.
    std::function<void(const std::string& title, const std::string& body)> show_notification;
};

// The real effects of the running program.
Effects system_effects();

}  // namespace zumbra
