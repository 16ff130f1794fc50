// The window toolkit glue: a GLFW window with an OpenGL 3 context running Dear ImGui, driving
// the frame controller and the screens.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/image/image.h"
#include "main/app/launcher_app.h"

namespace zumbra {

struct WindowOptions {
    std::string title;
    int width = 1100;
    int height = 640;
    bool visible = true;
    std::optional<Image> icon;
};

// The window options of the launcher for this command line (title, size, icon, visibility).
WindowOptions launcher_window_options(const CommandLine& cl);

// Opens the window, installs fonts and theme, calls create once to build the state and then runs
// frames until the process ends. Returns the toolkit's error text when it could not start.
std::optional<std::string> run_window(const WindowOptions& options,
                                      const std::function<LauncherApp(UiContext)>& create);

}  // namespace zumbra
