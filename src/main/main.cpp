// Program start: take the instance port or hand the request to the running launcher, then run
// the window.
#include <cstdio>

#include "main/app/create_app.h"
#include "main/startup/command_line.h"
#include "main/startup/instance.h"
#include "main/window/window.h"

int main(int argc, char** argv) {
    using namespace zumbra;
    CommandLine cl = command_line_from(argc, argv);
    apply_base_overrides(cl);

    ClaimOptions claim;
    claim.exe_path = platform::executable_path();
    auto listener = claim_instance_port(kInstancePort, claim);
    if (!listener) {
        hand_over(kInstancePort, has_flag(cl, "--update"));
        return 0;
    }

    auto error = run_window(launcher_window_options(cl), [&](UiContext ui) {
        return create_app(AppStart{ui, cl, system_effects(), std::move(listener), Clock::now()});
    });
    if (error) {
        std::fprintf(stderr, "Error: %s\n", error->c_str());
        return 1;
    }
    return 0;
}
