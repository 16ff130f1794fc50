// Program start: take the instance port or hand the request to the running launcher, then run
// the window.
#include <cstdio>

#include "core/install/replace_program.h"
#include "main/app/create_app.h"
#include "main/selfupdate/self_update.h"
#include "main/startup/command_line.h"
#include "main/startup/instance.h"
#include "main/window/window.h"

int main(int argc, char** argv) {
    using namespace zumbra;
    CommandLine cl = command_line_from(platform::program_arguments(argc, argv));
    apply_base_overrides(cl);

    ClaimOptions claim;
    claim.exe_path = platform::executable_path();
    // Started by a self-update: the previous launcher keeps the instance port until this one
    // has come up and said so, and puts itself back if it never hears that. So this one must
    // not hand over to it; it opens its window first and takes the port afterwards.
    auto ready_channel = platform::take_handed_pipe(kReadyChannelVariable);
    std::optional<platform::Socket> listener;
    if (!ready_channel) {
        listener = claim_instance_port(kInstancePort, claim);
        if (!listener) {
            hand_over(kInstancePort, has_flag(cl, "--update"));
            return 0;
        }
    }

    auto error = run_window(launcher_window_options(cl), [&](UiContext ui) {
        LauncherApp app =
            create_app(AppStart{ui, cl, system_effects(), std::move(listener), Clock::now()});
        if (ready_channel)
            take_over_from_previous(app, std::move(*ready_channel), kInstancePort, claim);
        return app;
    });
    if (error) {
        std::fprintf(stderr, "Error: %s\n", error->c_str());
        return 1;
    }
    return 0;
}
