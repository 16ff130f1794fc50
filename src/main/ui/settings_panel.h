// The settings panel, drawn over the main screen while settings_open is set.
#pragma once

#include "main/app/app_fwd.h"

namespace zumbra::ui {

// Paints the panel and acts on its controls.
void draw_settings_panel(LauncherApp& app, TimePoint now);

}  // namespace zumbra::ui
