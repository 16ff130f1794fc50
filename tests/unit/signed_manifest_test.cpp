// What a launcher with a manifest key decides about signed manifests: a manifest signed before
// the newest one it took for that game is refused like no answer, so neither the game nor the
// launcher can be rolled back or frozen with a replayed one; equal and newer ones are taken,
// and the newest is remembered in launcher.cfg. A manifest counts only for the game it names.
#include <gtest/gtest.h>

#include "core/config/config_file.h"
#include "core/locations/locations.h"
#include "main/app/launcher_app.h"
#include "main/update/manifest.h"
#include "main/update/update.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

using nlohmann::json;
using testing::ScopedAppData;
using testing::TestApp;

// A manifest that announces a newer launcher, as it arrives from a checked signature (or
// unsigned without signed_at); the first game's unless id says otherwise (null: no "id").
Manifest signed_manifest(std::optional<std::int64_t> signed_at, json id = "kestro") {
    json document = {{"game", "2.0"},
                     {"url", "http://127.0.0.1:9/b.zip"},
                     {"launcher", "9.0.0"},
                     {"launcher_url", "http://127.0.0.1:9/l.zip"},
                     {"launcher_sha256", "ab12"}};
    if (!id.is_null()) document["id"] = id;
    std::optional<Manifest> manifest = read_manifest(document);
    manifest->signed_at = signed_at;
    return *manifest;
}

std::string stored_signed_at(const char* game) {
    return get_text(load_config(data_dir() / "launcher.cfg"), "signed", game, "none");
}

TEST(SignedManifests, AnOlderSignatureIsRefusedAndANewerOneRemembered) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> newest;  // already taken for kestro
        std::int64_t signed_at;
        bool taken;
        const char* remembered;
    };
    const Case cases[] = {
        {"first", std::nullopt, 1000, true, "1000"},
        {"older", 1000, 999, false, "1000"},
        {"the same again", 1000, 1000, true, "1000"},
        {"newer", 1000, 1001, true, "1001"},
    };
    for (const Case& c : cases) {
        ScopedAppData appdata;
        TestApp t;
        t.app.manifest_key = std::vector<std::uint8_t>(32, 1);
        t.app.selected_game = "varnik";  // the launcher's own update is decided all the same
        if (c.newest) {
            set_raw(t.app.config, "signed", "kestro", std::to_string(*c.newest));
            save_config(t.app.config);
        }
        handle_manifest_checked(t.app, {"kestro", signed_manifest(c.signed_at), false}, t.start);
        EXPECT_EQ(t.app.manifests.count("kestro"), c.taken ? 1u : 0u) << c.name;
        EXPECT_EQ(t.app.self_update_running, c.taken) << c.name;
        EXPECT_EQ(stored_signed_at("kestro"), c.remembered) << c.name;
        EXPECT_EQ(stored_signed_at("varnik"), "none") << c.name;
    }
}

TEST(SignedManifests, ARefusedManifestOfTheSelectedGameCountsAsNoAnswer) {
    ScopedAppData appdata;
    TestApp t;
    t.app.manifest_key = std::vector<std::uint8_t>(32, 1);
    set_raw(t.app.config, "signed", "kestro", "1000");
    handle_manifest_checked(t.app, {"kestro", signed_manifest(500), true}, t.start);
    EXPECT_FALSE(t.app.busy) << "no install, no launcher update";
    EXPECT_FALSE(t.app.manifest);
    EXPECT_EQ(t.app.status_text, "Couldn't check for updates. Check your internet and try again.");
}

TEST(SignedManifests, OnlyABuildWithoutAKeyTakesUnsignedManifests) {
    for (bool keyed : {false, true}) {
        ScopedAppData appdata;
        TestApp t;
        if (keyed) t.app.manifest_key = std::vector<std::uint8_t>(32, 1);
        t.app.selected_game = "varnik";
        handle_manifest_checked(t.app, {"kestro", signed_manifest(std::nullopt), false}, t.start);
        EXPECT_EQ(t.app.self_update_running, !keyed) << keyed;
        EXPECT_EQ(t.app.manifests.count("kestro"), keyed ? 0u : 1u) << keyed;
        EXPECT_EQ(stored_signed_at("kestro"), "none") << keyed;
    }
}

// Another game's manifest served at a game's address (its signature is as good as any) would put
// that game's build in this game's folder and move this game's replay mark; it is no answer.
// The launcher's own update comes only from the first game's own manifest.
TEST(SignedManifests, AManifestCountsOnlyForTheGameItNames) {
    struct Case {
        const char* name;
        bool keyed;
        const char* fetched_for;
        json id;  // null: no "id"
        bool taken;
    };
    const Case cases[] = {
        {"its own", true, "kestro", "kestro", true},
        {"another game's", true, "kestro", "varnik", false},
        {"the first game's at another game's address", true, "olumbra", "kestro", false},
        {"signed without an id", true, "kestro", nullptr, false},
        {"an id that is not text", true, "kestro", 5, false},
        {"an id in another letter case", true, "kestro", "Kestro", false},
        {"unsigned without an id", false, "kestro", nullptr, true},
        {"unsigned naming another game", false, "kestro", "varnik", false},
        {"unsigned naming its game", false, "varnik", "varnik", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAppData appdata;
        TestApp t;
        if (c.keyed) {
            t.app.manifest_key = std::vector<std::uint8_t>(32, 1);
            for (const char* game : {"kestro", "varnik", "olumbra"})
                set_raw(t.app.config, "signed", game, "1000");
            save_config(t.app.config);
        }
        t.app.selected_game = c.fetched_for;
        handle_manifest_checked(
            t.app,
            {c.fetched_for, signed_manifest(c.keyed ? std::optional(2000) : std::nullopt, c.id),
             true},
            t.start);
        EXPECT_EQ(t.app.manifests.count(c.fetched_for), c.taken ? 1u : 0u);
        EXPECT_EQ(t.app.manifest.has_value(), c.taken);
        const bool first_game = std::string_view(c.fetched_for) == "kestro";
        EXPECT_EQ(t.app.self_update_running, c.taken && first_game);
        if (!c.taken) {
            EXPECT_EQ(t.app.status_text,
                      "Couldn't check for updates. Check your internet and try again.");
        }
        for (const char* game : {"kestro", "varnik", "olumbra"}) {
            const bool moved = c.keyed && c.taken && std::string_view(game) == c.fetched_for;
            EXPECT_EQ(stored_signed_at(game), moved ? "2000" : c.keyed ? "1000" : "none") << game;
        }
    }
}

}  // namespace
}  // namespace zumbra
