#include "main/selfupdate/self_update.h"

#include <system_error>

#include "core/archive/archive.h"
#include "core/install/download.h"
#include "core/install/replace_program.h"
#include "core/locations/locations.h"
#include "core/platform/platform.h"
#include "core/text/ascii.h"
#include "core/text/path_text.h"
#include "main/install/install_messages.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;

// Far beyond any launcher; only a damaged or hostile archive gets near it.
constexpr std::uint64_t kLargestLauncherBytes = 512ull << 20;

void remove_quietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

}  // namespace

std::vector<std::string> restart_arguments(const CommandLine& command_line) {
    std::vector<std::string> args;
    for (const char* prefix : {"--site=", "--api="})
        if (auto value = flag_value(command_line, prefix)) args.push_back(prefix + *value);
    return args;
}

void run_self_update(const SelfUpdateJob& job, const Effects& effects, std::stop_token stop) {
    auto fail = [&](const std::string& text) {
        send_and_wake(job.reply, job.ui, SelfUpdateFailed{text});
    };
    // Nothing downloaded is ever run unchecked.
    if (job.sha256.empty()) return fail("no checksum");

    // The release's size isn't announced; no archive holding a launcher comes near the limit.
    HttpAgent agent = download_agent();
    agent.stop = std::move(stop);
    DownloadResult download = download_file(
        job.url, job.archive, [](std::uint64_t, std::uint64_t) {}, kLargestLauncherBytes, agent);
    if (download.error) return fail(download_error_text(*download.error));
    if (download.sha256 != ascii_lower(job.sha256)) {
        remove_quietly(job.archive);
        return fail("damaged");
    }

    std::string own_name = job.program ? path_text(job.program->filename()) : std::string();
    ProgramBytes program = collect_program(job.archive, own_name, kLargestLauncherBytes);
    if (program.error) return fail(*program.error);
    remove_quietly(job.archive);
    if (program.bytes.size() < kMinimumLauncherBytes) return fail("no launcher in the zip");

    if (!job.program) return fail("the launcher's own path is unknown");
    if (auto error = replace_program(*job.program, program.bytes)) return fail(*error);
    // This launcher ends only once the new one has shown that it runs: a release that can't
    // start, dies or hangs must not strand the player without a launcher. The previous program
    // goes back and this one keeps running.
    switch (effects.start_new_launcher(*job.program, job.restart_args, job.patience)) {
        case ProgramStart::Ready:
            effects.exit_process(0);
            return;
        case ProgramStart::NotStarted:
            restore_program(*job.program);
            return fail("the new launcher couldn't start");
        case ProgramStart::Ended:
            restore_program(*job.program);
            return fail("the new launcher ended before it came up");
        case ProgramStart::Silent:
            restore_program(*job.program);
            return fail("the new launcher didn't come up in time");
    }
}

void start_self_update(LauncherApp& app, std::string url, std::string sha256) {
    SelfUpdateJob job{app.sender,
                      std::move(url),
                      std::move(sha256),
                      app.ui,
                      data_dir() / "launcher_update.zip",
                      platform::executable_path(),
                      restart_arguments(app.command_line)};
    start_worker(app.workers, app.effects,
                 [job = std::move(job), effects = app.effects](std::stop_token stop) {
                     run_self_update(job, effects, std::move(stop));
                 });
}

void take_over_from_previous(LauncherApp& app, platform::File channel, std::uint16_t port,
                             ClaimOptions claim) {
    report_ready(std::move(channel));
    // The previous launcher ends as soon as it hears the report; until then it holds the port.
    claim.previous_ending = true;
    start_worker(app.workers, app.effects,
                 [port, claim, sender = app.sender, ui = app.ui,
                  effects = app.effects](std::stop_token stop) {
                     ClaimOptions options = claim;
                     options.stop = stop;
                     if (auto listener = claim_instance_port(port, options))
                         return run_instance_server(std::move(stop), std::move(*listener), sender,
                                                    ui);
                     if (options.stop.stop_requested()) return;  // this launcher is ending anyway
                     // Someone else took the port meanwhile: one launcher per machine still holds.
                     hand_over(port, false);
                     effects.exit_process(0);
                 });
}

}  // namespace zumbra
