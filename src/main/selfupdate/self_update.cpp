#include "main/selfupdate/self_update.h"

#include <memory>
#include <system_error>

#include "build_config.h"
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
using std::chrono::milliseconds;

// Far beyond any launcher; only a damaged or hostile archive gets near it.
constexpr std::uint64_t kLargestLauncherBytes = 512ull << 20;
// How often the new launcher looks whether the previous one has ended.
constexpr milliseconds kPreviousProbeStep{250};

void remove_quietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

std::string start_failure_text(ProgramStart outcome) {
    switch (outcome) {
        case ProgramStart::NotStarted:
            return "the new launcher couldn't start";
        case ProgramStart::Ended:
            return "the new launcher ended before it came up";
        case ProgramStart::Silent:
            return "the new launcher didn't come up in time";
        case ProgramStart::OtherVersion:
            return "the new launcher is not the version announced";
        case ProgramStart::EndedAfterReady:
            return "the new launcher ended right after it came up";
        case ProgramStart::Ready:
            break;
    }
    return "";
}

// Puts the previous program back; a failure is told with the rest and tried again later.
void restore_into(SelfUpdateFailed& failure, const fs::path& program) {
    if (std::optional<std::string> error = restore_program(program)) {
        failure.error += "; " + *error;
        failure.restore_failed = true;
    }
}

}  // namespace

std::vector<std::string> restart_arguments(const CommandLine& command_line) {
    std::vector<std::string> args;
    for (const char* prefix : {"--site=", "--api="})
        if (auto value = flag_value(command_line, prefix)) args.push_back(prefix + *value);
    return args;
}

void run_self_update(const SelfUpdateJob& job, const Effects& effects, std::stop_token stop) {
    auto fail = [&](SelfUpdateFailed failure) {
        send_and_wake(job.reply, job.ui, std::move(failure));
    };
    const std::string digest = ascii_lower(job.sha256);
    // Checked bytes that fail now fail the same way every time: that release is refused.
    auto refuse = [&](std::string text) { fail({std::move(text), digest}); };

    // Nothing downloaded is ever run unchecked.
    if (job.sha256.empty()) return fail({"no checksum"});
    if (!job.program) return fail({"the launcher's own path is unknown"});
    // A packaged install's folder can't take the new program; then it isn't even downloaded.
    if (!program_folder_writable(*job.program))
        return fail({"the launcher's folder can't be written"});

    // The release's size isn't announced; no archive holding a launcher comes near the limit.
    HttpAgent agent = download_agent();
    agent.stop = stop;
    DownloadResult download = download_file(
        job.url, job.archive, [](std::uint64_t, std::uint64_t) {}, kLargestLauncherBytes, agent);
    if (download.error) return fail({download_error_text(*download.error)});
    if (download.sha256 != digest) {
        remove_quietly(job.archive);
        return fail({"damaged"});
    }

    std::string own_name = path_text(job.program->filename());
    ProgramBytes program = collect_program(job.archive, own_name, kLargestLauncherBytes);
    if (program.error) return refuse(*program.error);
    remove_quietly(job.archive);
    if (program.bytes.size() < kMinimumLauncherBytes) return refuse("no launcher in the zip");

    if (auto error = replace_program(*job.program, program.bytes)) return fail({*error});
    // The new launcher counts as running only once it holds the port, so this one lets go of
    // it first, and ends only once the new one has reported and lived on a while: a release that
    // can't start, dies, hangs or is another version must not strand the player.
    if (job.give_up_port) job.give_up_port();
    ProgramStart outcome = effects.start_new_launcher(
        *job.program, job.restart_args, NewProgramChecks{job.version, job.patience, job.watch});
    if (outcome == ProgramStart::Ready) {
        effects.exit_process(0);
        return;
    }
    SelfUpdateFailed failure{start_failure_text(outcome), digest};
    restore_into(failure, *job.program);
    if (job.give_up_port) {
        ClaimOptions claim;
        claim.previous_ending = true;
        claim.stop = stop;
        std::optional<platform::Socket> listener = claim_instance_port(job.port, claim);
        if (!listener) {
            if (stop.stop_requested()) return;  // this launcher is ending anyway
            // Another launcher took the port meanwhile: one launcher per machine still holds.
            hand_over(job.port, false);
            effects.exit_process(0);
            return;
        }
        failure.listener = std::make_shared<platform::Socket>(std::move(*listener));
    }
    fail(std::move(failure));
}

void start_self_update(LauncherApp& app, std::string url, std::string sha256, std::string version) {
    SelfUpdateJob job{app.sender,
                      std::move(url),
                      std::move(sha256),
                      app.ui,
                      data_dir() / "launcher_update.zip",
                      app.own_program,
                      restart_arguments(app.command_line)};
    job.version = std::move(version);
    if (std::shared_ptr<platform::Socket> bell = app.instance_port_bell)
        job.give_up_port = [bell] { give_up_instance_port(bell); };
    start_worker(app.workers, app.effects,
                 [job = std::move(job), effects = app.effects](std::stop_token stop) {
                     run_self_update(job, effects, std::move(stop));
                 });
}

void start_launcher_restore(LauncherApp& app) {
    std::optional<fs::path> program = app.own_program;
    start_worker(app.workers, app.effects,
                 [program, sender = app.sender, ui = app.ui](std::stop_token) {
                     SelfUpdateFailed failure{"a failed release was put back"};
                     if (program) restore_into(failure, *program);
                     send_and_wake(sender, ui, std::move(failure));
                 });
}

void handle_self_update_failed(LauncherApp& app, SelfUpdateFailed failure) {
    app.busy = false;
    app.self_update_running = false;
    if (!failure.refused_sha256.empty()) app.refused_launcher_sha256 = failure.refused_sha256;
    app.launcher_restore_pending = failure.restore_failed;
    if (failure.listener && failure.listener->valid())
        app.instance_port_bell = start_instance_server(
            app.workers, app.effects, std::move(*failure.listener), app.sender, app.ui);
}

void report_running(LauncherApp& app) {
    if (!app.ready_channel) return;
    auto channel = std::make_shared<platform::File>(std::move(*app.ready_channel));
    app.ready_channel.reset();
    // A previous launcher that is gone hears nothing; its program is deleted all the same.
    report_ready(*channel, build::LAUNCHER_VERSION);
    std::optional<fs::path> previous;
    if (app.own_program) previous = previous_program_path(*app.own_program);
    auto running = app.previous_launcher_running;
    start_worker(app.workers, app.effects, [channel, previous, running](std::stop_token stop) {
        // The previous launcher keeps its end until it has ended; while it runs it may still
        // need its program to come back, so that is deleted only afterwards.
        const auto give_up_at = Clock::now() + kPreviousLauncherPatience;
        bool ended = true;
        while (platform::write_to_pipe(*channel, "\n")) {
            if (Clock::now() >= give_up_at || !wait_unless_stopped(stop, kPreviousProbeStep)) {
                ended = false;
                break;
            }
        }
        if (running) running->store(false);
        if (!ended || !previous) return;
        // Windows keeps a program's file in use a moment after it ended.
        std::error_code ec;
        for (int i = 0; !fs::remove(*previous, ec) && ec && i < 40; ++i)
            if (!wait_unless_stopped(stop, milliseconds(150))) return;
    });
}

}  // namespace zumbra
