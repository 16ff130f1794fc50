// The selected game's patch notes.
#pragma once

#include "main/app/launcher_app.h"

namespace zumbra {

// Starts a new load of the selected game's patch notes.
void start_news_load(LauncherApp& app);
void handle_news_loaded(LauncherApp& app, NewsLoaded message);
void handle_news_image(LauncherApp& app, NewsImage message);

}  // namespace zumbra
