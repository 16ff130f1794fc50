// Desktop notifications about new versions of the first game.
#pragma once

#include "main/app/app_fwd.h"

namespace zumbra {

// Announces the manifest's version once, when the player asked for notifications.
void announce_new_version(LauncherApp& app, const Manifest& manifest);

}  // namespace zumbra
