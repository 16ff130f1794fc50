#include "main/selfupdate/self_update.h"

namespace zumbra {

// This build cannot replace itself yet: report the failure at once, so busy ends and the
// banner offers the download page instead.
void start_self_update(LauncherApp& app, std::string, std::string) {
    if (app.sender.send(SelfUpdateFailed{"this build can't update itself"})) request_repaint(app.ui);
}

}  // namespace zumbra
