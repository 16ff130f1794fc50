#include "main/ui/settings_panel.h"

namespace zumbra::ui {

// Not drawn yet: the gear button already flips settings_open, and the panel fills this in.
void draw_settings_panel(LauncherApp&, TimePoint) {}

}  // namespace zumbra::ui
