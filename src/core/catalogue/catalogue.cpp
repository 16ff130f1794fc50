/*
 * Builds the fixed game table on first use and answers lookups with a linear scan for an exact id.
 * Its rows are made of views: most point at literals, but the two web addresses point into strings
 * held by a function-local static, which has to stay in place as long as the table is used.
 */
#include "core/catalogue/catalogue.h"

#include <charconv>
#include <cstdint>

#include "build_config.h"

namespace zumbra {
namespace {

// Absolute addresses are built once from the build's origins; they never follow --site=.
struct Addresses {
    // Members are initialised in declaration order, so each site must stand above the addresses
    // built from it.
    std::string kestro_site = std::string(build::WEBSITE_ORIGIN);
    std::string kestro_updates = kestro_site + "/updates/";
    std::string varnik_site = std::string(build::SECOND_GAME_ORIGIN);
    std::string varnik_updates = varnik_site + "/updates/";
    std::string olumbra_site = kestro_site + "/download";
    std::string olumbra_updates = kestro_site + "/download/";
};

const Addresses& addresses() {
    static const Addresses a;
    return a;
}

}  // namespace

const GameCatalogue& game_catalogue() {
    static const GameCatalogue rows = {{
        {"kestro", "Zumbra Kestro", "FREE TO PLAY", "game", "/launcher/latest.json",
         "/launcher/news.json", "ZumbraKestro.exe", addresses().kestro_site,
         addresses().kestro_updates},
        {"varnik", "Zumbra Varnik", "PUBLIC TEST", "varnik", "/launcher/varnik.json",
         "/launcher/varnik_news.json", "ZumbraVarnik.exe", addresses().varnik_site,
         addresses().varnik_updates},
        {"olumbra", "Zumbra Olumbra", "PUBLIC TEST", "olumbra", "/launcher/olumbra.json",
         "/launcher/olumbra_news.json", "ZumbraOlumbra.exe", addresses().olumbra_site,
         addresses().olumbra_updates},
    }};
    return rows;
}

const GameEntry& find_game(std::string_view id) {
    for (const GameEntry& row : game_catalogue())
        if (row.id == id) return row;
    return game_catalogue().front();
}

bool is_catalogue_id(std::string_view id) {
    for (const GameEntry& row : game_catalogue())
        if (row.id == id) return true;
    return false;
}

std::string version_label(std::string_view game_id, std::string_view version) {
    if (game_id == "olumbra") return "Test " + std::string(version);
    std::string_view first = version.substr(0, version.find('.'));
    // std::from_chars takes no plus sign, so one is dropped here: "+12.3" is read as 12 and shown
    // as "Prototype +12.3", while "9.8" gives "Open Beta 9.8".
    if (!first.empty() && first.front() == '+') first.remove_prefix(1);
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(first.data(), first.data() + first.size(), value);
    // The number must fill the whole piece: "12a.1", an empty piece and a value too large for 64
    // bits all give "Open Beta ".
    bool prototype = ec == std::errc() && ptr == first.data() + first.size() && value >= 10;
    return (prototype ? "Prototype " : "Open Beta ") + std::string(version);
}

}  // namespace zumbra
