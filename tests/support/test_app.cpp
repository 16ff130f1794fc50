/*
 * Builds a launcher app whose effects write to a shared EffectLog instead of acting on the system.
 * TestApp first lets `before` change the log, then makes the UI context and hands both to
 * create_app, so effects used during creation already meet the prepared world and are recorded.
 */
#include "support/test_app.h"

namespace zumbra::testing {

Effects recording_effects(std::shared_ptr<EffectLog> log) {
    Effects e;
    // Recorded work runs with a token that is never asked to stop.
    e.spawn = [log](WorkerWork work) {
        log->spawned.push_back([work = std::move(work)] { work(std::stop_token()); });
        // An empty jthread has nothing to stop or join, so the caller can keep or drop it like a
        // real one.
        return std::jthread();
    };
    e.port_in_use = [log](std::uint16_t port) {
        log->probes.push_back(port);
        return log->ports_in_use.count(port) > 0;
    };
    e.start_process = [log](const std::filesystem::path& program,
                            const std::vector<std::string>& args,
                            const std::filesystem::path& folder) {
        log->started.push_back({program, args, folder});
        std::optional<platform::Process> process;
        // next_process is not used up: each start returns the same id until the test changes it,
        // and an empty one makes starts fail.
        if (log->next_process) process = platform::Process::stand_in(*log->next_process);
        return process;
    };
    e.start_new_launcher = [log](const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const NewProgramChecks& checks) {
        log->started.push_back({program, args, {}});
        log->launcher_checks.push_back(checks);
        return log->next_launcher;
    };
    e.process_running = [](const platform::Process&) { return false; };
    e.release_process = [log](platform::Process process) { log->released.push_back(process.id()); };
    e.exit_process = [log](int status) { log->exits.push_back(status); };
    e.open_target = [log](const std::string& target) { log->opened.push_back(target); };
    e.show_notification = [log](const std::string& title, const std::string& body) {
        log->notifications.emplace_back(title, body);
    };
    return e;
}

TestApp::TestApp(std::vector<std::string> args, const std::function<void(EffectLog&)>& before) {
    if (before) before(*log);
    UiToolkit toolkit;
    // The pointer is captured, not the time, so a test that changes *clock moves the toolkit's
    // time too.
    toolkit.now = [clock = clock] { return *clock; };
    toolkit.upload_texture = [uploaded = uploaded](const Image& picture, std::string_view name) {
        uploaded->emplace_back(name);
        // The name is added first, so texture ids start at 1: the first picture gets 1, the second
        // 2.
        return Texture{uploaded->size(), picture.width, picture.height};
    };
    ui = make_ui_context(std::move(toolkit));
    app = create_app(
        AppStart{ui, CommandLine{std::move(args)}, recording_effects(log), std::nullopt, start});
}

TestApp::~TestApp() {
    log->spawned.clear();
}

}  // namespace zumbra::testing
