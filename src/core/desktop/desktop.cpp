#include "core/desktop/desktop.h"

#include "assets/assets.h"
#include "core/platform/platform.h"

namespace zumbra {

void apply_desktop_integration(const ConfigFile& config) {
    if (auto executable = platform::executable_path())
        apply_desktop_integration(config, *executable);
}

void apply_desktop_integration(const ConfigFile& config, const std::filesystem::path& executable) {
    platform::ShortcutRequest request;
    request.executable = executable;
    request.icon = assets::window_icon();
    request.desktop = get_bool(config, "win", "desktop", true);
    request.start_menu = get_bool(config, "win", "startmenu", true);
    request.autostart = get_bool(config, "win", "autostart", false);
    // Runs at every start: a failure here must never keep the launcher from opening.
    try {
        platform::apply_shortcuts(request);
    } catch (...) {
    }
}

}  // namespace zumbra
