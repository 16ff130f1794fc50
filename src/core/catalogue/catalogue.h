// The built-in table of the three games. Row order is tab order, check order and the order of
// the search for another running game; the first row is the fallback of every lookup.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zumbra {

struct GameEntry {
    std::string_view id;
    std::string_view display_name;
    std::string_view tagline;
    std::string_view install_subfolder;
    std::string_view manifest_path;
    std::string_view news_path;
    std::string_view exe_name;
    std::string_view website_url;
    std::string_view updates_page_url;
};

using GameCatalogue = std::array<GameEntry, 3>;

// All rows in table order.
const GameCatalogue& game_catalogue();
// The row with exactly this id (case-sensitive), else the first row.
const GameEntry& find_game(std::string_view id);
// True when the id is one of the three catalogue ids.
bool is_catalogue_id(std::string_view id);
// How a version is shown: "Test {}" for "olumbra", else "Prototype " when the first dotted
// piece is a number of 10 or more, otherwise "Open Beta ", before the version text.
std::string version_label(std::string_view game_id, std::string_view version);

}  // namespace zumbra
