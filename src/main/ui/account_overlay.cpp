#include "main/ui/account_overlay.h"

namespace zumbra::ui {

// Not drawn yet: the account button already opens a face, and the overlay fills this in.
void draw_account_overlay(LauncherApp&, TimePoint) {}

}  // namespace zumbra::ui
