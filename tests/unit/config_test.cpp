// The settings file format: reading, the written form, escapes and silent saves.
#include <gtest/gtest.h>

#include <functional>

#include "core/config/config_file.h"
#include "core/platform/platform.h"
#include "core/shared/shared_files.h"
#include "core/text/path_text.h"
#include "support/os_support.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedAppData;
using testing::TempDir;
using testing::write_file;

TEST(ConfigFormat, ReadsTheFileFormat) {
    struct Case {
        const char* name;
        std::string text;
        std::string section, key;
        // The fallback is a text that no row stores, so a missing key can't be mistaken for an
        // empty value.
        std::string expected_text;  // get_text with fallback "<none>"
    };
    const Case cases[] = {
        {"crlf line ends", "[launcher]\r\ngame=\"varnik\"\r\n", "launcher", "game", "varnik"},
        {"spaces around =", "[launcher]\ngame = \"varnik\"\n", "launcher", "game", "varnik"},
        {"spaces inside brackets name another section", "[ launcher ]\ngame=\"x\"\n", "launcher",
         "game", "<none>"},
        {"... whose name keeps the spaces", "[ launcher ]\ngame=\"x\"\n", " launcher ", "game",
         "x"},
        {"byte-order mark spoils the first header", "\xEF\xBB\xBF[launcher]\ngame=\"x\"\n",
         "launcher", "game", "<none>"},
        {"keys before any header", "game=\"x\"\n[launcher]\n", "", "game", "x"},
        {"comments and lines without = are skipped", "[a]\n; k=v\nnonsense\nk=v\n", "a", "k", "v"},
        {"a later line replaces an earlier one", "[a]\nk=1\nk=2\n", "a", "k", "2"},
        {"only the first = splits", "[a]\nk=x=y\n", "a", "k", "x=y"},
        {"bare value is raw", "[a]\nk=  plain  \n", "a", "k", "plain"},
        {"a lone quote is raw", "[a]\nk=\"\n", "a", "k", "\""},
        {"escapes undone", "[a]\nk=\"t\\tn\\nq\\\"b\\\\z\\x\"\n", "a", "k", "t\tn\nq\"b\\zx"},
        {"backslash at the end dropped", "[a]\nk=\"ab\\\"\n", "a", "k", "ab"},
        {"empty section name", "[]\nk=v\n", "", "k", "v"},
    };
    for (const Case& c : cases) {
        ConfigFile config = parse_config(c.text);
        EXPECT_EQ(get_text(config, c.section, c.key, "<none>"), c.expected_text) << c.name;
    }
}

// The raw text is compared, so a quoted "true" is not the word true. Whatever isn't exactly true
// or false gives the fallback: "yes" reads as true here just because its fallback is true.
TEST(ConfigFormat, GetBoolTakesOnlyTheExactWords) {
    struct Case {
        const char* raw;
        bool fallback;
        bool expected;
    };
    const Case cases[] = {
        {"true", false, true}, {"false", true, false},     {"True", false, false},
        {"1", false, false},   {"\"true\"", false, false}, {"yes", true, true},
    };
    for (const Case& c : cases) {
        ConfigFile config;
        // set_raw adds no quotes, so the row with quotes really tests quotes in the stored text.
        set_raw(config, "win", "k", c.raw);
        EXPECT_EQ(get_bool(config, "win", "k", c.fallback), c.expected) << c.raw;
    }
    EXPECT_TRUE(get_bool(ConfigFile{}, "win", "missing", true));
}

TEST(ConfigFormat, WritesSortedSectionsWithEmptyNameFirst) {
    // Keys before any header belong to the section with the empty name. It is written as "[]",
    // which the parser reads back as the same section, so such keys survive a save. Keys are
    // sorted too: b=2, a=1 comes out as a=1, b=2.
    ConfigFile config = parse_config("top=1\n[win]\nb=2\na=1\n[launcher]\ngame=\"varnik\"\n");
    EXPECT_EQ(format_config(config),
              "[]\n\ntop=1\n\n"
              "[launcher]\n\ngame=\"varnik\"\n\n"
              "[win]\n\na=1\nb=2\n\n");
}

TEST(ConfigFormat, QuotedTextSurvivesASaveAndLoad) {
    TempDir dir;
    // Holds the characters that need an escape, and ends in spaces that would be trimmed if the
    // value were written without quotes.
    const std::string tricky = "a \"quote\", a back\\slash,\na line feed, a\ttab and  spaces  ";
    // Neither "deep" nor "er" exists yet, so the save has to create the folders on its way.
    ConfigFile config{dir.path / "deep" / "er" / "launcher.cfg", {}};
    set_text(config, "account", "token", tricky);
    set_raw(config, "account", "bare", "  spaced  ");
    save_config(config);

    std::string written = read_file(config.path);
    // A raw line feed would cut the value in two, and the rest, having no "=", would be skipped on
    // loading.
    EXPECT_EQ(written.find("line feed\n"), std::string::npos) << "the value must stay on one line";
    ConfigFile loaded = load_config(config.path);
    EXPECT_EQ(get_text(loaded, "account", "token", ""), tricky);
    // Written without quotes, the value loses its outer spaces when it is read back.
    EXPECT_EQ(get_text(loaded, "account", "bare", ""), "spaced");
    EXPECT_EQ(loaded.path, config.path);
}

TEST(ConfigFile, UnreadableOrInvalidFilesReadAsEmptyButKeepThePath) {
    TempDir dir;
    EXPECT_TRUE(load_config(dir.path / "missing.cfg").sections.empty());
    // The byte 0xFF can't occur in UTF-8. One bad value empties the whole result, although the
    // section header before it is well formed.
    write_file(dir.path / "bad.cfg", "[a]\nk=\xFF\xFE\n");
    ConfigFile bad = load_config(dir.path / "bad.cfg");
    EXPECT_TRUE(bad.sections.empty());
    // save_config writes to the path held in the config, so it has to survive a failed load.
    EXPECT_EQ(bad.path, dir.path / "bad.cfg");
}

TEST(ConfigFile, AFailedSaveLeavesTheOldFileAlone) {
    TempDir dir;
    write_file(dir.path / "blocker", "a file where a folder should be");
    // A regular file in the place of the parent folder makes the save fail for every user, root
    // included, which permission bits would not.
    ConfigFile config{dir.path / "blocker" / "launcher.cfg", {}};
    set_raw(config, "win", "notify", "true");
    save_config(config);  // must not throw
    EXPECT_EQ(read_file(dir.path / "blocker"), "a file where a folder should be");

    write_file(dir.path / "launcher.cfg", "[win]\n\nnotify=false\n\n");
    ConfigFile good{dir.path / "launcher.cfg", {}};
    set_raw(good, "win", "notify", "true");
    save_config(good);
    EXPECT_EQ(read_file(dir.path / "launcher.cfg"), "[win]\n\nnotify=true\n\n");
    // The listing covers both saves, the failed one and the good one.
    EXPECT_EQ(testing::file_names(dir.path), (std::vector<std::string>{"blocker", "launcher.cfg"}))
        << "no temporary file stays behind";
}

// Each row plants a link to a file elsewhere at the name that is about to be saved. A save that
// opened the name for writing would follow the link and overwrite the target.
TEST(ConfigFile, SavesReplaceLinksPlantedBesideTheFileInsteadOfWritingThrough) {
    if (!testing::links_supported()) GTEST_SKIP() << "this system makes no symbolic links";
    struct Case {
        const char* name;
        std::function<fs::path()> file;  // the saved file, once the data folder exists
        const char* link;                // the name beside it that links out
        std::function<void()> save;
    };
    // Paths are given as functions because they depend on the data folder that ScopedAppData sets
    // up inside the loop. Worked out here, they would follow the environment the test was started
    // in.
    const Case cases[] = {
        {"settings, the file itself",
         [] { return path_from_text(platform::env("APPDATA").value_or("")) / "launcher.cfg"; },
         "launcher.cfg",
         [] {
             ConfigFile config{
                 path_from_text(platform::env("APPDATA").value_or("")) / "launcher.cfg", {}};
             set_text(config, "launcher", "game", "varnik");
             save_config(config);
         }},
        {"account, the file itself", [] { return shared_folder() / "account.cfg"; }, "account.cfg",
         [] { save_account_file("7f3a90c1", "varnik"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAppData appdata;
        TempDir outside;
        write_file(outside.path / "target.txt", "precious");
        const fs::path file = c.file();
        fs::create_directories(file.parent_path());
        // In both rows the link's name is the file's own name, so the link stands exactly where
        // the save goes.
        testing::make_link(outside.path / "target.txt", file.parent_path() / c.link);
        c.save();
        EXPECT_EQ(read_file(outside.path / "target.txt"), "precious");
        // symlink_status looks at the name itself; status would follow a surviving link and report
        // a regular file as well.
        EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
        // Both rows save the text varnik, so one check proves that the new content arrived.
        EXPECT_NE(read_file(file).find("\"varnik\""), std::string::npos);
        EXPECT_EQ(testing::file_names(file.parent_path()),
                  std::vector<std::string>{file.filename().string()})
            << "no temporary file stays behind";
    }
}

}  // namespace
}  // namespace zumbra
