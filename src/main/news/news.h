// The selected game's patch notes: the feed load on a worker thread, its results on the UI
// thread, and the footer's "released when" text taken from them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "main/app/app_fwd.h"

namespace zumbra {

// The feed keeps this many entries; the panel has room for no more cards.
inline constexpr std::size_t kNewsEntries = 3;

// The entries a feed document yields: the first kNewsEntries of an array, none of anything else.
std::vector<nlohmann::json> feed_entries(const nlohmann::json& document);
// Starts a new load of the selected game's patch notes, making every earlier load stale.
void start_news_load(LauncherApp& app);
// Takes the list of the latest load (stale lists are dropped), attaching known textures at once.
void handle_news_loaded(LauncherApp& app, NewsLoaded message);
// Makes the picture's texture once per address and attaches it when the load is still current.
void handle_news_image(LauncherApp& app, NewsImage message);

// "{label} ({when})" for the version's label, with when from the matching entry's date relative
// to today on the UTC+1 calendar; just the label when no entry matches.
std::string release_text(const LauncherApp& app, std::string_view game_id,
                         std::string_view version);
// release_text against the given entries and clock (seconds since 1970).
std::string release_text_at(const std::vector<NewsItem>& news, std::string_view game_id,
                            std::string_view version, long long unix_seconds);

}  // namespace zumbra
