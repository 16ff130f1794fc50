// Swapping the running program for a newer one, keeping the previous one beside it until the
// new one has shown that it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/platform.h"

namespace zumbra {

// Where the previous program waits: the program's path followed by ".old".
std::filesystem::path previous_program_path(const std::filesystem::path& program);

// Whether a new program could be written beside `program`: a probe file is staged there and
// deleted again. Checked before a release is downloaded.
bool program_folder_writable(const std::filesystem::path& program);

// Writes `bytes` beside `program` with the program's permission bits and flushes them, then
// swaps them in, keeping the program at its ".old" path (platform::swap_in_program): the path
// names a whole program at every moment. Nothing on success, otherwise why not: "couldn't
// write" when the new program can't be staged, or the system's description when the swap
// fails; the program is unchanged either way.
std::optional<std::string> replace_program(const std::filesystem::path& program,
                                           std::span<const std::uint8_t> bytes);

// How long putting the previous program back may wait for the new one's file to come free.
inline constexpr std::chrono::milliseconds kPutBackPatience{5'000};
// Moves the previous program back over `program` in one step; nothing on success, otherwise
// the system's description.
std::optional<std::string> restore_program(const std::filesystem::path& program,
                                           std::chrono::milliseconds patience = kPutBackPatience);

// The environment variable that hands a newly started launcher the channel it reports on.
inline constexpr const char* kReadyChannelVariable = "ZUMBRA_LAUNCHER_READY";

// What the running program asks of a new one it starts.
struct NewProgramChecks {
    std::string version;                   // the version it must report
    std::chrono::milliseconds patience{};  // for its report
    std::chrono::milliseconds watch{};     // it must still run this long after the report
};

// How the start of a new program went.
enum class ProgramStart {
    Ready,            // it reported the version and ran on through the watch; left running
    NotStarted,       // it could not be started at all
    Ended,            // it ended, crashed or closed its channel before reporting
    Silent,           // it said nothing within the time allowed
    OtherVersion,     // it reported a version other than the one asked for
    EndedAfterReady,  // it reported, then ended within the watch
};

// Starts `program` with `args`, handing it a channel named by kReadyChannelVariable, waits at
// most checks.patience for its report ("ready VERSION\n") and then watches it for
// checks.watch. Unless the outcome is Ready, the process has been ended and reaped by the time
// this returns.
ProgramStart start_and_watch(const std::filesystem::path& program,
                             const std::vector<std::string>& args, const NewProgramChecks& checks);

// The started program's side: says over the channel that it runs, and which version it is.
// The channel stays open; the previous program holds the other end until it ends.
bool report_ready(const platform::File& channel, std::string_view version);

}  // namespace zumbra
