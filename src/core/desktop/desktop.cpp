#include "core/desktop/desktop.h"

namespace zumbra {

// Shortcut and autostart writers are not built yet; until they are, the desktop is left as it is.
void apply_desktop_integration(const ConfigFile&) {}

}  // namespace zumbra
