#include "core/install/replace_program.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "core/platform/platform.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kFallbackMode = 0755;
constexpr std::string_view kReadyWord = "ready\n";

bool write_program(const fs::path& program, std::span<const std::uint8_t> bytes, unsigned mode) {
    auto file = platform::create_file_below(program.parent_path(), program.filename(), mode);
    if (!file) return false;
    // Flushed before the old program is ever deleted: after a power cut the new one is whole.
    bool ok = platform::write_all(*file, bytes) && platform::flush_file(*file);
    return platform::close_file(*file) && ok;
}

}  // namespace

fs::path previous_program_path(const fs::path& program) {
    fs::path old = program;
    old += ".old";
    return old;
}

std::optional<std::string> replace_program(const fs::path& program,
                                           std::span<const std::uint8_t> bytes) {
    const fs::path old = previous_program_path(program);
    std::error_code ec;
    fs::remove(old, ec);
    fs::rename(program, old, ec);
    if (ec) return "can't move the launcher aside: " + ec.message();

    unsigned mode = kFallbackMode;
    fs::file_status status = fs::status(old, ec);
    if (!ec) mode = static_cast<unsigned>(status.permissions() & fs::perms::all);
    if (write_program(program, bytes, mode)) return std::nullopt;
    restore_program(program);
    return "couldn't write";
}

bool restore_program(const fs::path& program) {
    std::error_code ec;
    fs::rename(previous_program_path(program), program, ec);
    return !ec;
}

ProgramStart start_and_await_ready(const fs::path& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds patience) {
    auto channel = platform::create_pipe();
    if (!channel) return ProgramStart::NotStarted;
    auto& [reading, writing] = *channel;
    auto process = platform::start_process(
        program, args, {}, platform::HandedOn{writing.handle, kReadyChannelVariable});
    // From here on only the new program holds the writing end, so its end is the channel's.
    platform::close_file(writing);
    if (!process) return ProgramStart::NotStarted;

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + patience;
    std::string heard;
    ProgramStart outcome = ProgramStart::Silent;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        auto bytes = platform::read_within(reading, kReadyWord.size(),
                                           std::max(left, std::chrono::milliseconds(0)));
        if (!bytes) break;
        if (bytes->empty()) {
            outcome = ProgramStart::Ended;
            break;
        }
        heard += *bytes;
        if (heard == kReadyWord) {
            platform::release_process(std::move(*process));
            return ProgramStart::Ready;
        }
        // Anything but the word is no report; wait for the word or the end.
        if (!kReadyWord.starts_with(heard)) heard.clear();
    }
    // A program that closed its channel may still run, and one that went silent surely does.
    platform::kill_process(std::move(*process));
    return outcome;
}

void report_ready(platform::File channel) {
    // A previous launcher that is gone hears nothing; this one runs on all the same.
    platform::write_to_pipe(channel, kReadyWord);
    platform::close_file(channel);
}

}  // namespace zumbra
