// The launcher replacing itself with a newer published build.
#pragma once

#include <string>

#include "main/app/launcher_app.h"

namespace zumbra {

// Starts the worker that downloads, checks and swaps in the new launcher; a failure comes back
// as SelfUpdateFailed, success ends the process.
void start_self_update(LauncherApp& app, std::string url, std::string sha256);

}  // namespace zumbra
