// Shortcuts and the start with the session on Windows: not built yet.
// Implemented: apply_shortcuts does nothing; no shortcut or autostart entry is written or
// removed.
// Missing: the desktop and Start menu shortcuts (.lnk files) and the autostart entry (the Run
// key) come in a later change.
#include "core/platform/platform.h"

namespace zumbra::platform {

void apply_shortcuts(const ShortcutRequest&) {}

}  // namespace zumbra::platform
