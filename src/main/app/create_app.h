// Builds the launcher's state and starts its long-lived threads; runs once on the UI thread
// before the first frame, after the window toolkit has installed fonts and theme.
#pragma once

#include <optional>

#include "core/platform/platform.h"
#include "main/app/launcher_app.h"

namespace zumbra {

struct AppStart {
    UiContext ui;
    CommandLine command_line;
    Effects effects;
    // The bound instance port; tests may leave it out.
    std::optional<platform::Socket> listener;
    TimePoint now{};
    // Started by a self-update: the channel to report on once a frame was drawn.
    std::optional<platform::File> ready_channel{};
};

LauncherApp create_app(AppStart start);

}  // namespace zumbra
