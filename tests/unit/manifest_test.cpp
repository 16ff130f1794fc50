// Reading manifests: usable shapes, wrong types, safe executable names and the version order.
#include <gtest/gtest.h>

#include "main/update/manifest.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

using nlohmann::json;

TEST(Manifest, VersionNewer) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"3.1.10", "3.1.2", true},  {"3.1.2", "3.1.2", false},  {"3.1.2.0", "3.1.2", false},
        {"3.1", "3.1.2", false},    {"0", "3.1.2", false},      {"1.10", "1.4", true},
        {"1.4.0", "1.4", false},    {"1.9", "2.0", false},      {"+4", "3.9", true},
        {"-1", "0", false},         {"1.a", "1.0", false},      {"1. 2", "1.0", false},
        {"99999999999999999999", "1", false},  // overflow reads as 0
        {"", "", false},            {"2", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(version_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(Manifest, UsableShapesAndTypedReads) {
    EXPECT_TRUE(is_usable_manifest(json{{"game", 5}, {"url", nullptr}}));
    EXPECT_FALSE(is_usable_manifest(json{{"game", "1.0"}}));
    EXPECT_FALSE(is_usable_manifest(json::array({"game", "url"})));
    EXPECT_FALSE(is_usable_manifest(json()));

    json m = {{"game", 12}, {"size", 36700160}, {"sha256", "AB"}};
    EXPECT_EQ(manifest_text(m, "game"), "");
    EXPECT_EQ(manifest_text(m, "sha256"), "AB");
    EXPECT_EQ(manifest_size(m), 36700160u);
    for (json size : {json(-5), json("100"), json(1.5), json()})
        EXPECT_EQ(manifest_size(json{{"size", size}}), 0u) << size;
}

TEST(Manifest, ExecutableNamesMustStayInsideTheInstallFolder) {
    struct Case {
        json exe;
        const char* expected;
    };
    const Case cases[] = {
        {"Game.exe", "Game.exe"},
        {"bin/Game.exe", "bin/Game.exe"},
        {"..", "ZumbraVarnik.exe"},
        {"../varnik_new/Game.exe", "ZumbraVarnik.exe"},
        {"bin/../../x", "ZumbraVarnik.exe"},
        {"bin\\..\\..\\x", "ZumbraVarnik.exe"},
        {"/usr/bin/xterm", "ZumbraVarnik.exe"},
        {"\\\\server\\share\\x.exe", "ZumbraVarnik.exe"},
        {"C:\\Windows\\notepad.exe", "ZumbraVarnik.exe"},
        {"c:x.exe", "ZumbraVarnik.exe"},
        {"", "ZumbraVarnik.exe"},
        {42, "ZumbraVarnik.exe"},
        {"..game.exe", "..game.exe"},
    };
    testing::ScopedAppData appdata;
    testing::TestApp t;
    t.app.selected_game = "varnik";
    for (const Case& c : cases) {
        t.app.manifest = {{"game", "1"}, {"url", "u"}, {"exe", c.exe}};
        EXPECT_EQ(exe_name(t.app), c.expected) << c.exe;
    }
    t.app.manifest = nullptr;
    EXPECT_EQ(exe_name(t.app), "ZumbraVarnik.exe");
}

}  // namespace
}  // namespace zumbra
