// Every effect the launcher's decisions have on the world outside LauncherApp goes through this
// one record, so tests can replace and watch each of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/install/replace_program.h"
#include "core/platform/platform.h"

namespace zumbra {

// A worker's job; it ends early once its stop token asks it to.
using WorkerWork = std::function<void(std::stop_token stop)>;

struct Effects {
    // Runs work on a thread of its own and hands that thread back (an empty one when the work
    // was not started on a thread); its results come back only as messages.
    std::function<std::jthread(WorkerWork work)> spawn;
    // True when some program holds the loopback port.
    std::function<bool(std::uint16_t port)> port_in_use;
    // Starts a game: its program with exactly these arguments, in its folder; a process handle,
    // or nothing when it could not start.
    std::function<std::optional<platform::Process>(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const std::filesystem::path& folder)>
        start_process;
    // True while a process the launcher started has not ended (a failed wait counts as ended).
    std::function<bool(const platform::Process& process)> process_running;
    // Stops watching a started process; it keeps running and is reaped when it ends. The app
    // hands every handle it gives up to this, so tests see each release.
    std::function<void(platform::Process process)> release_process;
    // Starts the launcher's own new program after a self-update, waits for it to report the
    // version asked for and watches it a while (start_and_watch); unless it came through, it is
    // gone again when this returns.
    std::function<ProgramStart(const std::filesystem::path& program,
                               const std::vector<std::string>& args,
                               const NewProgramChecks& checks)>
        start_new_launcher;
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
