// The launcher replacing itself with a newer published build.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "main/app/launcher_app.h"
#include "main/startup/instance.h"

namespace zumbra {

// A release smaller than this can't be a whole launcher.
inline constexpr std::uint64_t kMinimumLauncherBytes = 1'000'000;
// How long the running launcher waits for the new one to report that it runs: opening a window
// under software OpenGL on a slow machine takes several seconds.
inline constexpr std::chrono::milliseconds kNewLauncherPatience{20'000};
// How long the new launcher must run on after its report before the previous one ends.
inline constexpr std::chrono::milliseconds kNewLauncherWatch{5'000};
// How long a new launcher waits for the previous one to end before it deletes the previous
// program; past that the next start deletes it.
inline constexpr std::chrono::milliseconds kPreviousLauncherPatience{120'000};

struct SelfUpdateJob {
    MessageSender reply;
    std::string url;
    std::string sha256;  // expected digest of the archive, any letter case
    UiContext ui;
    std::filesystem::path archive;                 // where the download goes
    std::optional<std::filesystem::path> program;  // the running executable, when known
    std::vector<std::string> restart_args;         // what the new launcher is started with
    std::chrono::milliseconds patience = kNewLauncherPatience;  // for the new launcher's report
    std::string version{};                                      // the release's announced version
    std::chrono::milliseconds watch = kNewLauncherWatch;        // the new launcher's first moments
    // Lets go of the instance port for the new launcher; the port is then taken back (port)
    // when the new one fails. Nothing: the port is not this job's to hand on.
    std::function<void()> give_up_port{};
    std::uint16_t port = kInstancePort;
};

// The arguments the new launcher keeps: the website and API addresses this one was given, so a
// launcher pointed at another service stays pointed at it.
std::vector<std::string> restart_arguments(const CommandLine& command_line);

// The worker: checks that the program's folder can be written, downloads and checks the
// archive, swaps the program (its path names a whole program throughout), lets go of the
// instance port, starts the new program and watches it. Once the new launcher holds the port,
// has drawn its window, reported the announced version and run on through the watch, this
// process ends through effects.exit_process(0). Every failure is reported as SelfUpdateFailed
// with a repaint and leaves this launcher running; after the swap the previous program is put
// back and the port taken back (when another launcher took it meanwhile, this one hands it
// "show" and ends). A release that would fail the same way again is named in the report. A stop
// request cuts the download off; nothing is swapped then.
void run_self_update(const SelfUpdateJob& job, const Effects& effects, std::stop_token stop = {});

// Starts the worker for the running launcher, with its archive in the data folder; the new
// launcher must report `version`.
void start_self_update(LauncherApp& app, std::string url, std::string sha256, std::string version);
// Starts a worker that tries again to put the previous program back over a failed release;
// reports SelfUpdateFailed either way.
void start_launcher_restore(LauncherApp& app);

// What the UI thread does with a failure: the launcher runs on, with its port served again.
void handle_self_update_failed(LauncherApp& app, SelfUpdateFailed failure);

// The new launcher's side, called once it holds the port and a frame of its window was drawn:
// reports over the channel that this launcher runs and which version it is, then, on a worker,
// waits for the previous launcher to end and deletes the previous program.
void report_running(LauncherApp& app);

}  // namespace zumbra
