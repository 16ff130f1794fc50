/*
 * Fetches the selected game's news feed on a worker and turns it into items and textures on the UI
 * side. A loader sends the list first and then one message per picture, so text can be shown
 * before images arrive. Each load carries the generation current when it was spawned, and a result
 * of an older generation leaves the shown items alone. One list fetch is in flight at a time; a
 * request made meanwhile is remembered and started when that list arrives. Textures are kept by
 * address across loads, and release_text reads its dates from the same items.
 */
#include "main/news/news.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <set>
#include <utility>

#include "core/catalogue/catalogue.h"
#include "core/net/fetch_json.h"
#include "core/news_cache/news_cache.h"
#include "core/text/utf8.h"
#include "main/app/launcher_app.h"
#include "main/startup/command_line.h"

namespace zumbra {
namespace {

// What a loader thread owns; it touches nothing else.
struct NewsLoad {
    MessageSender sender;
    UiContext ui;
    std::string url;
    // Addresses that had a texture when the load was spawned, copied because the map itself
    // belongs to the UI side.
    std::set<std::string> made_textures;
    std::uint32_t generation = 0;
};

// The fallback covers a missing key and also a value of another type, since get<std::string>()
// would throw on a number or null.
std::string text_member(const nlohmann::json& entry, const char* key, std::string fallback) {
    if (!entry.is_object()) return fallback;
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A text the panel shows, cut and cleaned as it arrives; empty when absent or not a string.
std::string shown_member(const nlohmann::json& entry, const char* key, std::size_t max_chars) {
    if (!entry.is_object()) return {};
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return {};
    return printable_text(it->get_ref<const std::string&>(), max_chars);
}

// The absolute address of the entry's picture; empty when it names none.
std::string image_key(const nlohmann::json& entry) {
    // An absent picture must stay empty here: site_url would turn it into the bare website base,
    // which callers would take for a real address.
    std::string image = text_member(entry, "image", "");
    return image.empty() ? image : site_url(image);
}

void run_news_load(const NewsLoad& load, std::stop_token stop) {
    std::optional<nlohmann::json> document = fetch_json(load.url, stop);
    if (stop.stop_requested()) return;
    // A failed fetch still sends an empty list, because the message's arrival is what clears
    // news_list_in_flight and lets a remembered request start.
    std::vector<nlohmann::json> entries =
        document ? feed_entries(*document) : std::vector<nlohmann::json>();
    if (!send_and_wake(load.sender, load.ui, NewsLoaded{load.generation, entries})) return;
    for (std::size_t i = 0; i < entries.size() && !stop.stop_requested(); ++i) {
        std::string key = image_key(entries[i]);
        if (key.empty() || load.made_textures.count(key)) continue;
        std::optional<Image> picture = load_news_picture(key, stop);
        if (!picture) continue;
        // The index i matches the item's place in app.news, as handle_news_loaded makes one item
        // per entry in the same order.
        if (!send_and_wake(load.sender, load.ui,
                           NewsImage{key, load.generation, i, std::move(*picture)}))
            return;
    }
}

// A field that isn't a plain decimal number counts as 0.
int date_field(std::string_view text) {
    // std::from_chars accepts no leading plus, so it is dropped first; "+07" gives 7, while "7a"
    // stops before the end and gives 0.
    if (text.starts_with('+')) text.remove_prefix(1);
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date, counting months from March.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February count as months of the year before, which puts the leap day at the end
    // of the counted year.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 to round down to their
    // 400-year era.
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    // For 2024-03-01 doy is 0, yoe is 24 and doe is 8766; with era 5 the result is 730485 + 8766 -
    // 719468 = 19783.
    std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string relative_day(int year, int month, int day, long long unix_seconds) {
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The studio's calendar day: UTC+1.
    std::int64_t today = unix_seconds < 0 ? 0 : (unix_seconds + 3600) / 86400;
    // Dates in the future make n negative and, like those seven or more days back, are written out
    // in full, such as "1 Mar 2024".
    std::int64_t n = today - days_from_civil(year, month, day);
    if (n == 0) return "today";
    if (n == 1) return "yesterday";
    if (n >= 2 && n <= 6) return std::to_string(n) + " days ago";
    // The month comes from feed text without a range check, so the clamp keeps the index inside
    // the table.
    std::size_t index = static_cast<std::size_t>(std::clamp(month - 1, 0, 11));
    return std::to_string(day) + " " + kMonths[index] + " " + std::to_string(year);
}

// Starts a loader for the selected game and the current generation.
void spawn_news_loader(LauncherApp& app) {
    app.news_list_in_flight = true;
    NewsLoad load{app.sender,
                  app.ui,
                  site_url(find_game(app.selected_game).news_path),
                  {},
                  app.news_generation};
    for (const auto& [key, texture] : app.news_textures) load.made_textures.insert(key);
    start_worker(app.workers, app.effects,
                 [load = std::move(load)](std::stop_token stop) { run_news_load(load, stop); });
}

}  // namespace

std::vector<nlohmann::json> feed_entries(const nlohmann::json& document) {
    if (!document.is_array()) return {};
    auto end =
        document.begin() + static_cast<std::ptrdiff_t>(std::min(document.size(), kNewsEntries));
    return {document.begin(), end};
}

void start_news_load(LauncherApp& app) {
    ++app.news_generation;
    // The old items go at once, even when the new load has to wait, so another game's notes don't
    // linger.
    app.news.clear();
    app.news_loaded = false;
    // Quick switches between games (or a flood of them) load only the last one's list once the
    // list under way has arrived; its pictures may still come in meanwhile.
    if (app.news_list_in_flight) {
        app.news_load_again = true;
        return;
    }
    spawn_news_loader(app);
}

void handle_news_loaded(LauncherApp& app, NewsLoaded message) {
    app.news_list_in_flight = false;
    if (app.news_load_again) {
        app.news_load_again = false;
        // The list that just arrived is then stale, since the remembered request raised the
        // generation; the check below drops it.
        spawn_news_loader(app);
    }
    if (message.generation != app.news_generation) return;
    app.news_loaded = true;
    std::vector<NewsItem> items;
    for (const nlohmann::json& entry : message.entries) {
        NewsItem item{shown_member(entry, "title", kTitleTextChars),
                      shown_member(entry, "date", kShortTextChars),
                      shown_member(entry, "v", kShortTextChars),
                      text_member(entry, "url", "/updates/"),
                      {}};
        std::string key = image_key(entry);
        if (auto it = app.news_textures.find(key); !key.empty() && it != app.news_textures.end())
            item.image = it->second;
        items.push_back(std::move(item));
    }
    app.news = std::move(items);
}

void handle_news_image(LauncherApp& app, NewsImage message) {
    auto it = app.news_textures.find(message.url);
    // Even a stale picture becomes a texture, so a later list naming the same address gets it
    // without another download.
    if (it == app.news_textures.end())
        it = app.news_textures
                 .emplace(message.url,
                          upload_texture(app.ui, message.picture, "news:" + message.url))
                 .first;
    // The generation check comes before the index is used, because an index only has meaning
    // within its own list.
    if (message.generation == app.news_generation && message.index < app.news.size())
        app.news[message.index].image = it->second;
}

std::string release_text(const LauncherApp& app, std::string_view game_id,
                         std::string_view version) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return release_text_at(app.news, game_id, version, seconds);
}

std::string release_text_at(const std::vector<NewsItem>& news, std::string_view game_id,
                            std::string_view version, long long unix_seconds) {
    std::string label = version_label(game_id, version);
    // The first entry with this label and a date wins; one without a date is passed over, as it
    // has nothing to add.
    auto entry = std::find_if(news.begin(), news.end(), [&](const NewsItem& item) {
        return item.v == label && !item.date.empty();
    });
    if (entry == news.end()) return label;

    std::vector<int> fields;
    std::string_view rest = entry->date;
    for (;;) {
        std::size_t dash = rest.find('-');
        // On the last part dash is npos, so substr takes all that remains; "2024-03-01" yields
        // 2024, 3 and 1.
        fields.push_back(date_field(rest.substr(0, dash)));
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    // Text that doesn't split into three fields, or whose year is unreadable (0) or before 2000,
    // is shown as the feed wrote it.
    if (fields.size() != 3 || fields[0] < 2000) return label + " (" + entry->date + ")";
    return label + " (" + relative_day(fields[0], fields[1], fields[2], unix_seconds) + ")";
}

}  // namespace zumbra
