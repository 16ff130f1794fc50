// The account overlay (log in, sign up, recovery code, account), drawn over everything while
// account_panel is not Closed.
#pragma once

#include "main/app/launcher_app.h"

namespace zumbra::ui {

// Paints the overlay's current face and acts on its controls.
void draw_account_overlay(LauncherApp& app, TimePoint now);

}  // namespace zumbra::ui
