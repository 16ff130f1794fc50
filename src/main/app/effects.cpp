#include "main/app/effects.h"

#include <thread>

#include "core/desktop/open_target.h"
#include "core/platform/platform.h"

namespace zumbra {

Effects system_effects() {
    Effects e;
    e.spawn = [](WorkerWork work) { return std::jthread(std::move(work)); };
    e.port_in_use = [](std::uint16_t port) { return platform::loopback_port_held(port); };
    e.start_process = [](const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& folder) {
        return platform::start_process(program, args, folder);
    };
    e.start_new_launcher =
        [](const std::filesystem::path& program, const std::vector<std::string>& args,
           const NewProgramChecks& checks) { return start_and_watch(program, args, checks); };
    e.process_running = [](const platform::Process& process) {
        return platform::process_running(process);
    };
    e.release_process = [](platform::Process process) {
        platform::release_process(std::move(process));
    };
    e.exit_process = [](int status) { platform::exit_now(status); };
    e.open_target = [](const std::string& target) { open_target(target); };
    // Handed to a thread of its own: a notification service that hangs never stalls a frame.
    // It stays detached on purpose: the launcher's end must never wait for such a service.
    e.show_notification = [](const std::string& title, const std::string& body) {
        std::thread([title, body] { platform::show_notification(title, body); }).detach();
    };
    return e;
}

}  // namespace zumbra
