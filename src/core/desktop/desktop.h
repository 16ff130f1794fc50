// Shortcuts and the start with the session, kept in line with the settings.
#pragma once

#include "core/config/config_file.h"

namespace zumbra {

// Writes or deletes the shortcuts and the autostart entry as the "win" settings say; silent.
void apply_desktop_integration(const ConfigFile& config);

}  // namespace zumbra
