// The main screen: background, header, tabs, patch notes and the bottom bar with the main
// button, painted every frame from the state; clicks become calls into the logic.
#pragma once

#include <string_view>

#include "main/app/launcher_app.h"

namespace zumbra::ui {

// True when the dotted version is newer than the current one (fields compared as integers,
// non-numbers and missing fields as 0, the first differing field decides).
bool is_newer_version(std::string_view candidate, std::string_view current);
// Paints the whole window for this frame, overlays included, and acts on its clicks.
void draw_main_screen(LauncherApp& app, TimePoint now);

}  // namespace zumbra::ui
