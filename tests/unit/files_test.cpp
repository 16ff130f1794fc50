// Deleting folder trees never through a link, syncing folders to the disk, replacing a file as
// one durable step, and second names of a file in another tree.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string_view>

#include "core/platform/platform.h"
#include "support/os_support.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Looks at the name itself, not at what a link there points to, so a link whose target is missing
// still counts as present. A missing parent folder also reads as not_found and gives true, while
// any other error gives a different type and so false.
bool gone(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

TEST(RemoveTree, LinksGoButNeverWhatTheyPointAt) {
    // The whole case is about links, so it is skipped as one; the table further down only passes
    // over its link row.
    if (!testing::links_supported()) GTEST_SKIP() << "this system makes no symbolic links";
    TempDir dir;
    const fs::path outside = dir.path / "outside";
    write_file(outside / "keep.txt", "precious");
    const fs::path tree = dir.path / "tree";
    write_file(tree / "a" / "b" / "file.bin", "x");
    // One link to a folder deep in the tree, one to a file near its top, and one that is itself
    // handed to remove_tree. A delete that walked through any folder link would reach keep.txt.
    testing::make_link(outside, tree / "a" / "folder-link");
    testing::make_link(outside / "keep.txt", tree / "file-link");
    testing::make_link(outside, dir.path / "top-link");

    EXPECT_TRUE(platform::remove_tree(tree));
    // The argument is a link to a folder: the link has to go while the folder behind it stays
    // full.
    EXPECT_TRUE(platform::remove_tree(dir.path / "top-link"));
    EXPECT_TRUE(gone(tree));
    EXPECT_TRUE(gone(dir.path / "top-link"));
    EXPECT_EQ(read_file(outside / "keep.txt"), "precious");
    // What is already absent counts as removed, even when its parent folder is missing too, so a
    // caller can repeat a delete without checking first.
    EXPECT_TRUE(platform::remove_tree(dir.path / "never-there"));
    EXPECT_TRUE(platform::remove_tree(dir.path / "no-folder" / "never-there"));
}

TEST(SyncFolders, RealFoldersSyncAndMissingOnesSayNo) {
    TempDir dir;
    EXPECT_TRUE(platform::sync_file_system(dir.path));
    EXPECT_TRUE(platform::sync_folder(dir.path));
    EXPECT_FALSE(platform::sync_file_system(dir.path / "missing"));
    EXPECT_FALSE(platform::sync_folder(dir.path / "missing"));
}

// Whatever stood at the name is replaced by a whole new file; nothing it pointed at changes and
// no temporary file stays behind.
TEST(DurableFiles, ReplaceWhatStandsAtTheNameAndLeaveNothingBehind) {
    // Each plant decides what stands at target before the write; outside already holds "precious"
    // by then, and target's folder is empty.
    struct Case {
        const char* name;
        bool needs_links;
        std::function<void(const fs::path& target, const fs::path& outside)> plant;
    };
    const Case cases[] = {
        {"nothing", false, [](const fs::path&, const fs::path&) {}},
        {"an old file", false,
         [](const fs::path& target, const fs::path&) { write_file(target, "old text"); }},
        {"a link out", true,
         [](const fs::path& target, const fs::path& outside) {
             testing::make_link(outside, target);
         }},
        {"a second name of a file outside", false,
         [](const fs::path& target, const fs::path& outside) {
             std::error_code ec;
             // Both names now share one file, so writing into target in place would change outside
             // as well. Only a new file renamed over the name leaves "precious" there.
             fs::create_hard_link(outside, target, ec);
             if (ec) write_file(target, "old text");  // a file system without hard links
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passes over this row alone, so the rows that need no links still run.
        if (c.needs_links && !testing::links_supported()) continue;
        TempDir dir;
        const fs::path outside = dir.path / "outside.txt";
        write_file(outside, "precious");
        const fs::path folder = dir.path / "data";
        fs::create_directories(folder);
        const fs::path target = folder / "settings.cfg";
        c.plant(target, outside);

        EXPECT_TRUE(platform::write_file_durably(target, std::string_view("new text"), 0600));
        // symlink_status doesn't follow links: had the write gone through the planted link, the
        // type here would still be symlink.
        EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
        EXPECT_EQ(read_file(target), "new text");
        EXPECT_EQ(read_file(outside), "precious");
        EXPECT_EQ(testing::file_names(folder), std::vector<std::string>{"settings.cfg"});
        // Holds a value only where the system has such permission bits. The mode asked for must
        // win over whatever the planted file had.
        if (auto mode = testing::unix_mode(target)) {
            EXPECT_EQ(*mode, 0600u);
        }
    }
}

TEST(DurableFiles, AFailureKeepsTheOldFileWhole) {
    TempDir dir;
    // No folder to write in.
    EXPECT_FALSE(platform::write_file_durably(dir.path / "missing" / "a.cfg",
                                              std::string_view("new"), 0600));
    // The write doesn't create missing parent folders.
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
    // A folder at the name: the rename can't replace it, and the staged file goes again.
    fs::create_directories(dir.path / "a.cfg" / "inside");
    EXPECT_FALSE(platform::write_file_durably(dir.path / "a.cfg", std::string_view("new"), 0600));
    // The folder inside makes a.cfg non-empty, and both must survive the failed write.
    EXPECT_TRUE(fs::is_directory(dir.path / "a.cfg" / "inside"));
    EXPECT_EQ(testing::file_names(dir.path), std::vector<std::string>{"a.cfg"});
}

TEST(DurableFiles, AStagedFileWaitsBesideItsNameUntilPutInPlace) {
    TempDir dir;
    write_file(dir.path / "manifest.json", "old");
    {
        // The inner block ends this staged file's life without put_in_place, and its destructor
        // then removes the temporary file. The empty span stages a file of no bytes, which is
        // enough here.
        auto staged =
            platform::stage_file(dir.path / "manifest.json", std::span<const std::uint8_t>(), 0644);
        ASSERT_TRUE(staged);
        EXPECT_EQ(read_file(dir.path / "manifest.json"), "old") << "not in place yet";
        // The temporary file sits in the target's own folder, so putting it in place is a rename
        // within one folder and never a copy between file systems.
        EXPECT_EQ(staged->temp().parent_path(), dir.path);
        EXPECT_TRUE(fs::exists(staged->temp()));
    }
    EXPECT_EQ(testing::file_names(dir.path), std::vector<std::string>{"manifest.json"})
        << "a staged file never put in place goes";

    const std::string text = "{\"game\": \"1.4.3\"}";
    auto staged = platform::stage_file(
        dir.path / "manifest.json",
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 0644);
    ASSERT_TRUE(staged);
    // The temporary file belongs to one StagedFile at a time: after the move, moved is the one to
    // put in place.
    platform::StagedFile moved = std::move(*staged);
    ASSERT_TRUE(platform::put_in_place(moved));
    // An empty temp() marks a staged file that has nothing left to place or clean up, which is why
    // the second put_in_place returns false.
    EXPECT_TRUE(moved.temp().empty());
    EXPECT_FALSE(platform::put_in_place(moved)) << "only once";
    EXPECT_EQ(read_file(dir.path / "manifest.json"), text);
    EXPECT_EQ(testing::file_names(dir.path), std::vector<std::string>{"manifest.json"});
}

// The second name reads the same bytes, is never opened for writing while the first stays, and
// none of the ways in is followed through a link or makes a folder in the source tree.
TEST(SecondNames, AFileSharedWithAnotherTreeIsReadButNeverWritten) {
    TempDir dir;
    const fs::path from = dir.path / "installed", to = dir.path / "staging";
    write_file(from / "data" / "pack.bin", "shared bytes");
    // Sets the bits outright, whatever the process's umask made of them, because link_file_below
    // refuses a file whose bits differ from the mode it is given.
    fs::permissions(from / "data" / "pack.bin", fs::perms(0644));
    // A file already stands at the second name, so the link must replace it: afterwards the name
    // reads "shared bytes".
    write_file(to / "data" / "pack.bin", "an older attempt");
    const fs::path name = fs::path("data") / "pack.bin";
    ASSERT_TRUE(platform::link_file_below(from, to, name, 0644));
    EXPECT_EQ(read_file(to / name), "shared bytes");
    // Opening for writing is refused through either name while the file has two, since a write
    // through one would show in the other tree.
    EXPECT_FALSE(platform::open_file_below(to, name)) << "it has two names";
    EXPECT_FALSE(platform::open_file_below(from, name));
    std::optional<platform::File> reading = platform::open_file_below_to_read(to, name);
    ASSERT_TRUE(reading);
    // "shared bytes" is 6 + 1 + 5 = 12 bytes, the size of the file that was linked and not the 16
    // of "an older attempt".
    EXPECT_EQ(platform::file_size(*reading), 12u);
    ASSERT_TRUE(platform::close_file(*reading));
    // Takes the count of names from two back to one, so the file now belongs to the second tree
    // alone and may be opened for writing there.
    fs::remove(from / name);
    EXPECT_TRUE(platform::open_file_below(to, name)) << "one name again";

    // Nothing to link, and nothing made on the way.
    EXPECT_FALSE(platform::link_file_below(from, to, fs::path("missing") / "x.bin", 0644));
    EXPECT_TRUE(gone(from / "missing"));
    fs::create_directories(from / "folder");
    // Only regular files can get a second name; a folder is refused, and so is opening one to
    // read.
    EXPECT_FALSE(platform::link_file_below(from, to, "folder", 0644));
    EXPECT_FALSE(platform::open_file_below_to_read(from, "folder"));
    EXPECT_FALSE(platform::open_file_below_to_read(from, fs::path("..") / "installed" / "folder"));

    // Returns instead of skipping, so the checks above still count as a pass where links can't be
    // made.
    if (!testing::links_supported()) return;
    const fs::path outside = dir.path / "outside";
    write_file(outside / "pack.bin", "precious");
    testing::make_link(outside / "pack.bin", from / "file-link.bin");
    testing::make_link(outside, from / "folder-link");
    testing::make_link(outside, to / "folder-link");
    // A link as the last part of the path, then a link as a folder on the way: both must be
    // refused, although each leads to a readable regular file.
    for (const fs::path& way : {fs::path("file-link.bin"), fs::path("folder-link") / "pack.bin"}) {
        SCOPED_TRACE(way.string());
        EXPECT_FALSE(platform::link_file_below(from, to, way, 0644));
        EXPECT_FALSE(platform::open_file_below_to_read(from, way));
    }
    write_file(from / "pack.bin", "mine");
    fs::permissions(from / "pack.bin", fs::perms(0644));
    EXPECT_FALSE(platform::link_file_below(from, to, fs::path("folder-link") / "pack.bin", 0644))
        << "a link on the way into the second tree";
    EXPECT_EQ(read_file(outside / "pack.bin"), "precious");
}

}  // namespace
}  // namespace zumbra
