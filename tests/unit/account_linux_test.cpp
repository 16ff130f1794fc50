// The files shared with the first game where the game engine keeps them on Linux: the XDG data
// home when APPDATA is not set, and the move from where earlier launchers kept them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "core/platform/platform.h"
#include "core/shared/shared_files.h"
#include "main/account/account.h"
#include "main/app/launcher_app.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TestApp;
using testing::write_file;

TEST(SharedFiles, TheFolderIsWhereTheGameEngineKeepsTheGamesData) {
    using Env = std::optional<fs::path>;
    struct Case {
        const char* name;
        Env appdata, xdg_data_home, home;
        fs::path folder;
    };
    const Case cases[] = {
        {"APPDATA set", "/a/Roaming", "/x/data", "/h",
         "/a/Roaming/Godot/app_userdata/Zumbra Kestro"},
        {"the XDG data home", {}, "/x/data", "/h", "/x/data/godot/app_userdata/Zumbra Kestro"},
        {"no XDG data home", {}, {}, "/h", "/h/.local/share/godot/app_userdata/Zumbra Kestro"},
        {"an empty XDG data home",
         {},
         "",
         "/h",
         "/h/.local/share/godot/app_userdata/Zumbra Kestro"},
        {"a relative XDG data home",
         {},
         "x/data",
         "/h",
         "/h/.local/share/godot/app_userdata/Zumbra Kestro"},
    };
    for (const Case& c : cases) {
        testing::ScopedEnv env{
            {"APPDATA", c.appdata}, {"XDG_DATA_HOME", c.xdg_data_home}, {"HOME", c.home}};
        EXPECT_EQ(shared_folder(), c.folder) << c.name;
    }
}

// Earlier launchers kept the files below their own data folder on Linux, where the game never
// looked: the start moves them over once, and never over a file the game's folder already has.
TEST(SharedFiles, StartMovesTheFilesOfTheEarlierPlaceOnce) {
    struct Case {
        const char* name;
        std::optional<std::string> there;  // account.cfg already in the game's folder
        std::string kept;                  // the session read afterwards
    };
    const Case cases[] = {
        {"nothing there yet", std::nullopt, "u1"},
        {"the game's folder has its own", "[account]\nid=\"u2\"\ntoken=\"t2\"\n", "u2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::ScopedEnv env{
            {"APPDATA", std::nullopt}, {"XDG_DATA_HOME", dir.path / "data"}, {"HOME", dir.path}};
        const fs::path earlier = dir.path / "data" / "Godot" / "app_userdata" / "Zumbra Kestro";
        const fs::path folder = dir.path / "data" / "godot" / "app_userdata" / "Zumbra Kestro";
        const std::string session = "[account]\nid=\"u1\"\ntoken=\"t1\"\n";
        write_file(earlier / "account.cfg", session);
        write_file(earlier / "launcher_path.txt", "/old/launcher");
        if (c.there) write_file(folder / "account.cfg", *c.there);
        {
            TestApp t;
            EXPECT_EQ(t.app.account_id, c.kept);
            EXPECT_EQ(read_file(folder / "account.cfg"), c.there.value_or(session));
            EXPECT_EQ(read_file(folder / "launcher_path.txt"),
                      platform::executable_path()->string());
            if (c.there) {
                // Left where it was rather than lost.
                EXPECT_EQ(read_file(earlier / "account.cfg"), session);
                EXPECT_FALSE(fs::exists(earlier / "launcher_path.txt"));
                continue;
            }
            EXPECT_FALSE(fs::exists(dir.path / "data" / "Godot")) << "the emptied folders go";
            save_account(t.app, "", "");
        }
        // Once: what the launcher wrote since stays, even when an old file shows up again.
        write_file(earlier / "account.cfg", session);
        TestApp again;
        EXPECT_EQ(again.app.account_id, "");
        EXPECT_EQ(read_file(folder / "account.cfg"), "[account]\n\nid=\"\"\ntoken=\"\"\n\n");
    }
}

TEST(SharedFiles, TheLauncherPathReplacesWhateverStoodAtItsName) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file, const fs::path& outside)> plant;
    };
    const Case cases[] = {
        {"a link to a file elsewhere",
         [](const fs::path& file, const fs::path& outside) { fs::create_symlink(outside, file); }},
        {"a second name of a file elsewhere",
         [](const fs::path& file, const fs::path& outside) {
             fs::create_hard_link(outside, file);
         }},
        // Opened for writing, a pipe without a reader would hold the start for good.
        {"a pipe",
         [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedAppData appdata;
        const fs::path file = shared_folder() / "launcher_path.txt";
        const fs::path outside = appdata.dir.path / "outside.txt";
        write_file(outside, "someone else's");
        fs::create_directories(file.parent_path());
        c.plant(file, outside);

        TestApp t;
        EXPECT_EQ(read_file(outside), "someone else's");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(read_file(file), platform::executable_path()->string());
    }
}

}  // namespace
}  // namespace zumbra
