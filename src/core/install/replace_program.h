// Swapping the running program for a newer one, keeping the previous one beside it until the
// new one has started.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/platform/platform.h"

namespace zumbra {

// Where the previous program waits: the program's path followed by ".old".
std::filesystem::path previous_program_path(const std::filesystem::path& program);

// Deletes a leftover previous program, moves `program` aside to its ".old" path and writes
// `bytes` in its place with the previous program's permission bits, flushed to disk. Returns
// nothing on success, otherwise why not: the system's description when the program can't be
// moved aside (nothing changed), or "couldn't write" when the new file can't be written (the
// previous program is moved back, if that works).
std::optional<std::string> replace_program(const std::filesystem::path& program,
                                           std::span<const std::uint8_t> bytes);

// Moves the previous program back over `program`; false when that fails.
bool restore_program(const std::filesystem::path& program);

// The environment variable that hands a newly started launcher the channel it reports on.
inline constexpr const char* kReadyChannelVariable = "ZUMBRA_LAUNCHER_READY";

// How the start of a new program went.
enum class ProgramStart {
    Ready,       // it reported that it runs, and is left running
    NotStarted,  // it could not be started at all
    Ended,       // it ended, crashed or closed its channel before reporting
    Silent,      // it said nothing within the time allowed
};

// Starts `program` with `args`, handing it a channel named by kReadyChannelVariable, and waits
// at most `patience` for it to report. Unless it reported, the process has been ended and
// reaped by the time this returns.
ProgramStart start_and_await_ready(const std::filesystem::path& program,
                                   const std::vector<std::string>& args,
                                   std::chrono::milliseconds patience);

// The started program's side: says over the channel that it runs, and closes the channel.
void report_ready(platform::File channel);

}  // namespace zumbra
