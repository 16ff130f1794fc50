// The patch-notes area of the main screen, between y = 300 and y = 502.
#pragma once

#include "main/app/launcher_app.h"

namespace zumbra::ui {

// Paints the heading and the cards, or a message while there are none.
void draw_patch_notes(LauncherApp& app);

}  // namespace zumbra::ui
