// The built-in game table and how versions are labelled.
#include <gtest/gtest.h>

#include "build_config.h"
#include "core/catalogue/catalogue.h"
#include "main/startup/command_line.h"

namespace zumbra {
namespace {

// find_game gives an entry even for an id it doesn't know, so its result can't tell whether the id
// was valid. is_catalogue_id answers that, and case counts there too.
TEST(Catalogue, UnknownIdsFallBackToTheFirstGame) {
    for (const char* id : {"Kestro", "", "game", "varnik ", "olumbra\n"})
        EXPECT_EQ(find_game(id).id, "kestro") << '"' << id << '"';
    EXPECT_EQ(find_game("olumbra").install_subfolder, "olumbra");
    // This subfolder differs from the id, so install paths have to come from the entry and can't
    // be built from the id.
    EXPECT_EQ(find_game("kestro").install_subfolder, "game");
    EXPECT_FALSE(is_catalogue_id("Kestro"));
    EXPECT_TRUE(is_catalogue_id("varnik"));
}

TEST(Catalogue, WebAddressesComeFromTheBuildNotFromTheSiteOption) {
    // Applied before the lookups, so a table that followed the option would show the loopback
    // address below. website_base() is the one that follows it.
    apply_base_overrides(CommandLine{{"launcher", "--site=http://127.0.0.1:9"}});
    std::string site = build::WEBSITE_ORIGIN;
    EXPECT_EQ(find_game("kestro").website_url, site);
    EXPECT_EQ(find_game("kestro").updates_page_url, site + "/updates/");
    EXPECT_EQ(find_game("varnik").updates_page_url,
              std::string(build::SECOND_GAME_ORIGIN) + "/updates/");
    EXPECT_EQ(find_game("olumbra").website_url, site + "/download");
    EXPECT_EQ(find_game("olumbra").updates_page_url, site + "/download/");
    EXPECT_EQ(website_base(), "http://127.0.0.1:9");
}

// The wording depends on the game and on the number before the first dot: for kestro 1 gives "Open
// Beta", 10 and 12 give "Prototype". That part must be a whole number, so "10a.1" stays "Open
// Beta", while "+12.1" counts as 12.
TEST(Catalogue, VersionLabels) {
    struct Case {
        const char* game;
        const char* version;
        const char* label;
    };
    const Case cases[] = {
        {"varnik", "9.9", "Open Beta 9.9"},     {"kestro", "10", "Prototype 10"},
        {"olumbra", "10", "Test 10"},           {"kestro", "", "Open Beta "},
        {"kestro", "1.4.2", "Open Beta 1.4.2"}, {"kestro", "12.0", "Prototype 12.0"},
        {"kestro", "beta3", "Open Beta beta3"}, {"kestro", "+12.1", "Prototype +12.1"},
        {"kestro", "-12.1", "Open Beta -12.1"}, {"kestro", "10a.1", "Open Beta 10a.1"},
        {"unknown", "11", "Prototype 11"},
    };
    for (const Case& c : cases) EXPECT_EQ(version_label(c.game, c.version), c.label);
}

TEST(CommandLine, FlagsMatchExactlyAndValuesTakeTheFirstPrefix) {
    CommandLine cl{
        {"/opt/zumbra-launcher", "--trayx", "-tray", "--shot=", "--shot=b.png", "--open=login"}};
    EXPECT_FALSE(has_flag(cl, "--tray"));
    EXPECT_TRUE(has_flag(cl, "-tray"));
    // The first match wins even though it is empty and "--shot=b.png" follows. An empty value
    // means the flag was given; nullopt means it was absent.
    EXPECT_EQ(flag_value(cl, "--shot="), "");
    EXPECT_EQ(flag_value(cl, "--open="), "login");
    EXPECT_EQ(flag_value(cl, "--site="), std::nullopt);
    // The program path is an argument like any other.
    EXPECT_EQ(flag_value(CommandLine{{"--site=x"}}, "--site="), "x");
}

}  // namespace
}  // namespace zumbra
