#include "core/platform/platform.h"

namespace zumbra::platform {

std::filesystem::path user_data_base() {
    if (auto appdata = env("APPDATA")) return *appdata;
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
    if (auto home = env("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".local" / "share";
    return ".";
}

}  // namespace zumbra::platform
