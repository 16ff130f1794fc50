// Program start: take the instance port or hand the request to the running launcher, then run
// the window.
#include <cstdio>

#include "core/install/replace_program.h"
#include "main/app/create_app.h"
#include "main/startup/command_line.h"
#include "main/startup/instance.h"
#include "main/window/window.h"

int main(int argc, char** argv) {
    using namespace zumbra;
    CommandLine cl = command_line_from(platform::program_arguments(argc, argv));
    apply_base_overrides(cl);

    ClaimOptions claim;
    claim.exe_path = platform::executable_path();
    // Started by a self-update: the previous launcher has let go of the instance port and waits
    // on this channel for this one to hold it and show its window. It may still need its program
    // back, so the ".old" file stays until it has ended (report_running).
    auto ready_channel = platform::take_handed_pipe(kReadyChannelVariable);
    if (ready_channel) {
        claim.exe_path.reset();
        claim.previous_ending = true;
    }
    std::optional<platform::Socket> listener = claim_instance_port(kInstancePort, claim);
    if (!listener) {
        // Someone else holds the port: one launcher per machine. A previous launcher waiting
        // on the channel sees it close and carries on.
        hand_over(kInstancePort, !ready_channel && has_flag(cl, "--update"));
        return 0;
    }

    auto error = run_window(launcher_window_options(cl), [&](UiContext ui) {
        return create_app(AppStart{ui, cl, system_effects(), std::move(listener), Clock::now(),
                                   std::move(ready_channel)});
    });
    if (error) {
        std::fprintf(stderr, "Error: %s\n", error->c_str());
        return 1;
    }
    return 0;
}
