// The account overlay (log in, sign up, recovery code, account), drawn over everything while
// account_panel is not Closed.
#pragma once

#include <string>
#include <string_view>

#include "main/app/app_fwd.h"

namespace zumbra::ui {

// The name with Unicode white space removed at both ends, as the forms send it.
std::string trim_white_space(std::string_view text);
// True when the trimmed name has 3 to 16 characters, each an ASCII letter, a digit or "_".
bool valid_account_name(std::string_view name);

// Paints the overlay's current face and acts on its controls. It sits in a window of its own
// above the main screen and the settings panel, so nothing beneath it takes a click.
void draw_account_overlay(LauncherApp& app, TimePoint now);

}  // namespace zumbra::ui
