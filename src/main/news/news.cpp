#include "main/news/news.h"

namespace zumbra {

// The feed is not fetched yet; the panel keeps saying that the notes are loading.
void start_news_load(LauncherApp&) {}
void handle_news_loaded(LauncherApp&, NewsLoaded) {}
void handle_news_image(LauncherApp&, NewsImage) {}

}  // namespace zumbra
