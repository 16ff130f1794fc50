// The launcher replacing itself with a newer published build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/app/launcher_app.h"

namespace zumbra {

// A release smaller than this can't be a whole launcher.
inline constexpr std::uint64_t kMinimumLauncherBytes = 1'000'000;

struct SelfUpdateJob {
    MessageSender reply;
    std::string url;
    std::string sha256;  // expected digest of the archive, any letter case
    UiContext ui;
    std::filesystem::path archive;                 // where the download goes
    std::optional<std::filesystem::path> program;  // the running executable, when known
    std::vector<std::string> restart_args;         // what the new launcher is started with
};

// The arguments the new launcher keeps: the website and API addresses this one was given, so a
// launcher pointed at another service stays pointed at it.
std::vector<std::string> restart_arguments(const CommandLine& command_line);

// The worker: downloads and checks the archive, swaps the program, starts it and ends this
// process through effects.exit_process(0). Every failure is reported as SelfUpdateFailed with a
// repaint, and leaves the running program in place.
void run_self_update(const SelfUpdateJob& job, const Effects& effects);

// Starts the worker for the running launcher, with its archive in the data folder.
void start_self_update(LauncherApp& app, std::string url, std::string sha256);

}  // namespace zumbra
