// Arbitrary bytes as a fetched patch-notes feed: the entries the loader keeps, the cards the
// frame loop makes of them, and the "released when" texts read from their dates.
#include <cstdint>

#include "core/catalogue/catalogue.h"
#include "core/json/json.h"
#include "fuzz_app.h"
#include "main/app/launcher_app.h"
#include "main/news/news.h"

using namespace zumbra;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::use_private_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input = fuzz::split_input(data, size);
    std::optional<nlohmann::json> document = parse_json(input.text);
    std::vector<nlohmann::json> entries =
        document ? feed_entries(*document) : std::vector<nlohmann::json>();
    fuzz::require(entries.size() <= kNewsEntries);

    LauncherApp app = fuzz::fuzz_app();
    app.news_generation = 2;
    app.news_textures["http://127.0.0.1/news/img/kestro-1.png"] = Texture{1, 4, 4};
    handle_news_loaded(app, NewsLoaded{2, entries});
    fuzz::require(app.news_loaded && app.news.size() == entries.size());

    const GameCatalogue& games = game_catalogue();
    std::string_view game = games[input.choices % games.size()].id;
    // Around today, and at the ends of the clock.
    for (long long seconds : {1765800000LL, 0LL, -1LL, 253402300799LL}) {
        for (const NewsItem& item : app.news) {
            std::string_view v = item.v;
            std::size_t space = v.rfind(' ');
            std::string_view version = space == std::string_view::npos ? v : v.substr(space + 1);
            (void)release_text_at(app.news, game, version, seconds);
        }
        (void)release_text_at(app.news, game, "1.4.2", seconds);
    }
    return 0;
}
