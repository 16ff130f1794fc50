#include "core/install/replace_program.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/platform/platform.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned kFallbackMode = 0755;
constexpr std::string_view kReadyPrefix = "ready ";
// Longer than any report; anything longer is no report and is dropped.
constexpr std::size_t kLongestLine = 64;
// How often the watch looks whether the new program still runs.
constexpr milliseconds kWatchStep{100};

milliseconds left_until(Clock::time_point deadline) {
    return std::max(std::chrono::ceil<milliseconds>(deadline - Clock::now()), milliseconds(0));
}

// What the reports heard so far say: nothing yet, the version asked for, or another one.
// Consumes the whole lines of `heard`.
std::optional<bool> read_reports(std::string& heard, std::string_view version) {
    for (std::size_t end; (end = heard.find('\n')) != std::string::npos;) {
        std::string_view line(heard.data(), end);
        if (line.starts_with(kReadyPrefix)) return line.substr(kReadyPrefix.size()) == version;
        heard.erase(0, end + 1);
    }
    if (heard.size() > kLongestLine) heard.clear();
    return std::nullopt;
}

}  // namespace

fs::path previous_program_path(const fs::path& program) {
    fs::path old = program;
    old += ".old";
    return old;
}

bool program_folder_writable(const fs::path& program) {
    // Destroyed at once, which deletes the probe.
    return platform::stage_file(program, std::span<const std::uint8_t>(), 0600).has_value();
}

std::optional<std::string> replace_program(const fs::path& program,
                                           std::span<const std::uint8_t> bytes) {
    unsigned mode = kFallbackMode;
    std::error_code ec;
    fs::file_status status = fs::status(program, ec);
    if (!ec) mode = static_cast<unsigned>(status.permissions() & fs::perms::all);
    // Whole and on the disk before the program's path ever names it.
    std::optional<platform::StagedFile> staged = platform::stage_file(program, bytes, mode);
    if (!staged) return "couldn't write";
    if (std::error_code error = platform::swap_in_program(*staged, previous_program_path(program)))
        return "can't swap in the new launcher: " + error.message();
    return std::nullopt;
}

std::optional<std::string> restore_program(const fs::path& program, milliseconds patience) {
    std::error_code error =
        platform::put_back_program(previous_program_path(program), program, patience);
    if (!error) return std::nullopt;
    return "can't put the previous launcher back: " + error.message();
}

ProgramStart start_and_watch(const fs::path& program, const std::vector<std::string>& args,
                             const NewProgramChecks& checks) {
    auto channel = platform::create_pipe();
    if (!channel) return ProgramStart::NotStarted;
    auto& [reading, writing] = *channel;
    auto process = platform::start_process(
        program, args, {}, platform::HandedOn{writing.handle, kReadyChannelVariable});
    // From here on only the new program holds the writing end, so its end is the channel's.
    platform::close_file(writing);
    if (!process) return ProgramStart::NotStarted;
    auto undo = [&](ProgramStart outcome) {
        // One that ended is reaped already; only one that may still run is ended.
        if (platform::process_running(*process))
            platform::kill_process(std::move(*process));
        else
            platform::release_process(std::move(*process));
        return outcome;
    };

    const Clock::time_point deadline = Clock::now() + checks.patience;
    std::string heard;
    for (;;) {
        auto bytes = platform::read_within(reading, kLongestLine, left_until(deadline));
        if (!bytes) return undo(ProgramStart::Silent);
        if (bytes->empty()) return undo(ProgramStart::Ended);
        heard += *bytes;
        std::optional<bool> report = read_reports(heard, checks.version);
        if (report) {
            if (!*report) return undo(ProgramStart::OtherVersion);
            break;
        }
    }

    // A release that comes up and dies a moment later must not stay either.
    const Clock::time_point watch_end = Clock::now() + checks.watch;
    for (;;) {
        if (!platform::process_running(*process)) return undo(ProgramStart::EndedAfterReady);
        if (Clock::now() >= watch_end) break;
        const milliseconds step = std::min(kWatchStep, left_until(watch_end));
        // The new program's probes are read and dropped; a closed channel tells nothing the
        // process check doesn't.
        auto bytes = platform::read_within(reading, 256, step);
        if (bytes && bytes->empty()) std::this_thread::sleep_for(step);
    }
    platform::release_process(std::move(*process));
    return ProgramStart::Ready;
}

bool report_ready(const platform::File& channel, std::string_view version) {
    // A previous launcher that is gone hears nothing; this one runs on all the same.
    return platform::write_to_pipe(channel,
                                   std::string(kReadyPrefix) + std::string(version) + "\n");
}

}  // namespace zumbra
