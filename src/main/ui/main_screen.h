// The main screen: background, header, tabs, patch notes and the bottom bar with the main
// button, painted every frame from the state; clicks become calls into the logic.
#pragma once

#include <string_view>

#include "main/app/app_fwd.h"

namespace zumbra::ui {

// Paints the whole window for this frame, overlays included, and acts on its clicks.
void draw_main_screen(LauncherApp& app, TimePoint now);

}  // namespace zumbra::ui
