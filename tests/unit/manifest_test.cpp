// Reading manifests: usable shapes, wrong types and safe executable names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/app/launcher_app.h"
#include "main/update/manifest.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

using nlohmann::json;

TEST(Manifest, UsableShapesAndTypedReads) {
    // Having both keys in an object is enough: a number for the game and a null url still count as
    // a manifest, because a wrong type empties the field and doesn't refuse the document.
    EXPECT_TRUE(read_manifest(json{{"game", 5}, {"url", nullptr}}));
    EXPECT_FALSE(read_manifest(json{{"game", "1.0"}}));
    // The right words in an array don't help, and neither does a null document: the top level has
    // to be an object.
    EXPECT_FALSE(read_manifest(json::array({"game", "url"})));
    EXPECT_FALSE(read_manifest(json()));

    // The number 12 isn't turned into the text "12"; game reads as empty while the fields beside
    // it keep their values.
    std::optional<Manifest> m =
        read_manifest(json{{"game", 12}, {"url", "u"}, {"size", 36700160}, {"sha256", "AB"}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->game, "");
    EXPECT_EQ(m->sha256, "AB");
    EXPECT_EQ(m->size, 36700160u);
    // A size that isn't a whole number of zero or more reads as 0, and the manifest itself still
    // comes back, which the unchecked -> relies on.
    for (json size : {json(-5), json("100"), json(1.5), json()})
        EXPECT_EQ(read_manifest(json{{"game", "1"}, {"url", "u"}, {"size", size}})->size, 0u)
            << size;

    // Every text field reads as empty when it holds another type.
    json wrong = {{"game", 1},     {"url", 2},          {"sha256", 3},         {"exe", 4},
                  {"launcher", 5}, {"launcher_url", 6}, {"launcher_sha256", 7}};
    EXPECT_EQ(read_manifest(wrong), Manifest{});
    json right = {{"game", "1.4.2"},
                  {"url", "http://h/b.zip"},
                  {"sha256", "ab"},
                  {"size", 5},
                  {"exe", "bin/Game"},
                  {"launcher", "3.1.10"},
                  {"launcher_url", "http://h/l.zip"},
                  {"launcher_sha256", "cd"},
                  {"other", 1}};
    // "bin/Game" stands twice because the manifest holds both the name to use and the text as
    // sent. The unknown key "other" leaves no trace, and without the index fields pieces stays
    // empty.
    EXPECT_EQ(read_manifest(right), (Manifest{"1.4.2", "http://h/b.zip", "ab", 5, "bin/Game",
                                              "bin/Game", "3.1.10", "http://h/l.zip", "cd"}));
}

TEST(Manifest, ABuildInPiecesIsOfferedOnlyWhenAllFourFieldsAreWellFormed) {
    // Upper case on purpose: the expected digest below is 64 small letters, so reading this field
    // also lowers its case, unlike sha256, which kept "AB" above.
    const std::string digest(64, 'A');
    const json good = {{"game", "2"},
                       {"url", "http://h/b.zip"},
                       {"index", "http://h/builds/indexes/x.index"},
                       {"index_sha256", digest},
                       {"index_size", 4096},
                       {"packs", "http://h/builds/packs"}};
    std::optional<Manifest> m = read_manifest(good);
    ASSERT_TRUE(m && m->pieces);
    EXPECT_EQ(*m->pieces, (PiecesSource{"http://h/builds/indexes/x.index", std::string(64, 'a'),
                                        4096, "http://h/builds/packs"}));
    struct Case {
        const char* key;
        json value;
    };
    // Each row spoils one field of the good document. The digests fail by length (63) and by
    // letter (g is no hex digit); the last size is 67108865, one byte over 64 MiB.
    const Case broken[] = {
        {"index", 1},
        {"index", ""},
        {"packs", nullptr},
        {"index_sha256", std::string(63, 'a')},
        {"index_sha256", std::string(64, 'g')},
        {"index_size", 0},
        {"index_size", -1},
        {"index_size", "4096"},
        {"index_size", (64 << 20) + 1},
    };
    for (const Case& c : broken) {
        json document = good;
        document[c.key] = c.value;
        std::optional<Manifest> read = read_manifest(document);
        // Broken piece fields cost only the pieces: the manifest is still read and keeps its url,
        // so the build can be had that way.
        ASSERT_TRUE(read) << c.key;
        EXPECT_FALSE(read->pieces) << c.key << " " << c.value;
        EXPECT_EQ(read->url, "http://h/b.zip");
        document.erase(c.key);
        EXPECT_FALSE(read_manifest(document)->pieces) << "without " << c.key;
    }
}

TEST(Manifest, ExecutableNamesMustStayInsideTheInstallFolder) {
    struct Case {
        json exe;
        const char* expected;
    };
    // Both slashes separate folders on every platform, though std::filesystem on Linux takes a
    // backslash as part of a name. "bin/../../x" enters one folder and leaves two, so it ends
    // outside. Only a whole ".." part counts, which is why "..game.exe" passes.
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
    // The fallback name follows the selected game, so every refused row expects varnik's own
    // executable.
    t.app.selected_game = "varnik";
    for (const Case& c : cases) {
        t.app.manifest = read_manifest(json{{"game", "1"}, {"url", "u"}, {"exe", c.exe}});
        EXPECT_EQ(exe_name(t.app), c.expected) << c.exe;
        // Whatever text was sent is what the settings record.
        EXPECT_EQ(t.app.manifest->exe_as_sent.has_value(), c.exe.is_string()) << c.exe;
    }
    // With no manifest at all the name still has to resolve, to the same fallback.
    t.app.manifest.reset();
    EXPECT_EQ(exe_name(t.app), "ZumbraVarnik.exe");
}

}  // namespace
}  // namespace zumbra
