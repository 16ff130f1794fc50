// The launcher replacing itself with a newer published build.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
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

struct SelfUpdateJob {
    MessageSender reply;
    std::string url;
    std::string sha256;  // expected digest of the archive, any letter case
    UiContext ui;
    std::filesystem::path archive;                 // where the download goes
    std::optional<std::filesystem::path> program;  // the running executable, when known
    std::vector<std::string> restart_args;         // what the new launcher is started with
    std::chrono::milliseconds patience = kNewLauncherPatience;  // for the new launcher's report
};

// The arguments the new launcher keeps: the website and API addresses this one was given, so a
// launcher pointed at another service stays pointed at it.
std::vector<std::string> restart_arguments(const CommandLine& command_line);

// The worker: downloads and checks the archive, swaps the program, starts it and, once the new
// launcher has reported that it runs, ends this process through effects.exit_process(0). Every
// failure, a new launcher that ends, crashes or stays silent included, is reported as
// SelfUpdateFailed with a repaint, and leaves the previous program in place and running. A stop
// request cuts the download off; nothing is swapped then.
void run_self_update(const SelfUpdateJob& job, const Effects& effects, std::stop_token stop = {});

// Starts the worker for the running launcher, with its archive in the data folder.
void start_self_update(LauncherApp& app, std::string url, std::string sha256);

// The new launcher's side, when a self-update started it: the previous launcher still holds the
// instance port and waits on `channel`. Reports over it that this launcher runs, then claims the
// port on a thread of its own (retrying while the previous one ends) and serves it there; when
// the port never comes free it hands "show" to its holder and ends this process.
void take_over_from_previous(LauncherApp& app, platform::File channel, std::uint16_t port,
                             ClaimOptions claim);

}  // namespace zumbra
