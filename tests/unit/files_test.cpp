// Deleting folder trees never through a link, and syncing folders to the disk.
#include <gtest/gtest.h>

#include "core/platform/platform.h"
#include "support/os_support.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

bool gone(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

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

}  // namespace
}  // namespace zumbra
