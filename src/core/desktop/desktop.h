// Shortcuts and the start with the session, kept in line with the settings.
#pragma once

#include <filesystem>

#include "core/config/config_file.h"

namespace zumbra {

// Writes or deletes the shortcuts and the autostart entry as the "win" settings say ("desktop"
// and "startmenu" default on, "autostart" off), for the running executable; nothing changes
// when the system can't tell its path. Silent.
void apply_desktop_integration(const ConfigFile& config);
// The same for the executable at `executable`.
void apply_desktop_integration(const ConfigFile& config, const std::filesystem::path& executable);

}  // namespace zumbra
