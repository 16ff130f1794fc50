// Deleting folder trees never through a link, syncing folders to the disk, and replacing a
// file as one durable step.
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

// Looks at the name itself without following a link, so a dangling link still counts as present.
// An error other than a missing path gives another type, and the answer is false.
bool gone(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// Plants links at three places: deep inside the tree, directly in it, and as the very path handed
// to remove_tree. A delete that followed one of them would take keep.txt with it.
TEST(RemoveTree, LinksGoButNeverWhatTheyPointAt) {
    if (!testing::links_supported()) GTEST_SKIP() << "this system makes no symbolic links";
    TempDir dir;
    const fs::path outside = dir.path / "outside";
    write_file(outside / "keep.txt", "precious");
    const fs::path tree = dir.path / "tree";
    write_file(tree / "a" / "b" / "file.bin", "x");
    testing::make_link(outside, tree / "a" / "folder-link");
    testing::make_link(outside / "keep.txt", tree / "file-link");
    testing::make_link(outside, dir.path / "top-link");

    EXPECT_TRUE(platform::remove_tree(tree));
    EXPECT_TRUE(platform::remove_tree(dir.path / "top-link"));
    EXPECT_TRUE(gone(tree));
    EXPECT_TRUE(gone(dir.path / "top-link"));
    EXPECT_EQ(read_file(outside / "keep.txt"), "precious");
    // A path that isn't there counts as removed, even when its parent folder is missing too.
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
    struct Case {
        const char* name;
        bool needs_links;
        // Puts something at `target` before the write; `outside` is the file that a link or second
        // name leads to and that must keep its text.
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
             // Both names now share one file, so writing into `target` in place would change
             // `outside` as well. Only a new file swapped in at the name leaves "precious" intact.
             fs::create_hard_link(outside, target, ec);
             if (ec) write_file(target, "old text");  // a file system without hard links
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Skips just this case; GTEST_SKIP would end the test and drop the cases after it.
        if (c.needs_links && !testing::links_supported()) continue;
        TempDir dir;
        const fs::path outside = dir.path / "outside.txt";
        write_file(outside, "precious");
        const fs::path folder = dir.path / "data";
        fs::create_directories(folder);
        const fs::path target = folder / "settings.cfg";
        c.plant(target, outside);

        EXPECT_TRUE(platform::write_file_durably(target, std::string_view("new text"), 0600));
        // symlink_status doesn't follow links, so a link still standing at the name fails here
        // even if it leads to a regular file with the right text.
        EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
        EXPECT_EQ(read_file(target), "new text");
        EXPECT_EQ(read_file(outside), "precious");
        // The exact listing also catches a leftover temporary file, whatever its name.
        EXPECT_EQ(testing::file_names(folder), std::vector<std::string>{"settings.cfg"});
        // Where the system reports no Unix mode the check is left out; elsewhere the file must
        // have exactly the 0600 asked for.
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
    // The failed write must not create the missing parent folder either.
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
    // A folder at the name: the rename can't replace it, and the staged file goes again.
    fs::create_directories(dir.path / "a.cfg" / "inside");
    EXPECT_FALSE(platform::write_file_durably(dir.path / "a.cfg", std::string_view("new"), 0600));
    // The folder at the name must survive with its contents, not be cleared to make room for the
    // file.
    EXPECT_TRUE(fs::is_directory(dir.path / "a.cfg" / "inside"));
    EXPECT_EQ(testing::file_names(dir.path), std::vector<std::string>{"a.cfg"});
}

TEST(DurableFiles, AStagedFileWaitsBesideItsNameUntilPutInPlace) {
    TempDir dir;
    write_file(dir.path / "manifest.json", "old");
    {
        // Staged with no bytes and never put in place. The inner block ends the object's life, and
        // its destruction is what removes the temporary file, as the listing after the block
        // checks.
        auto staged =
            platform::stage_file(dir.path / "manifest.json", std::span<const std::uint8_t>(), 0644);
        ASSERT_TRUE(staged);
        EXPECT_EQ(read_file(dir.path / "manifest.json"), "old") << "not in place yet";
        // The temporary file sits in the target's own folder, which keeps the later rename within
        // one file system.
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
    // Ownership of the temporary file passes to `moved`, so the emptied `staged` must not delete
    // or place it when it is destroyed at the end of the test.
    platform::StagedFile moved = std::move(*staged);
    ASSERT_TRUE(platform::put_in_place(moved));
    // An empty temp() marks the file as already placed. The second put_in_place then answers false
    // and leaves the new manifest.json as it is, which the last two checks confirm.
    EXPECT_TRUE(moved.temp().empty());
    EXPECT_FALSE(platform::put_in_place(moved)) << "only once";
    EXPECT_EQ(read_file(dir.path / "manifest.json"), text);
    EXPECT_EQ(testing::file_names(dir.path), std::vector<std::string>{"manifest.json"});
}

}  // namespace
}  // namespace zumbra
