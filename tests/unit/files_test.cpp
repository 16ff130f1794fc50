// Deleting folder trees of any depth with few descriptors, never through a link, and syncing
// folders to the disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core/platform/platform.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs `work` in a child process with at most `files` open descriptors; its exit status.
int with_descriptor_limit(rlim_t files, const std::function<bool()>& work) {
    pid_t pid = ::fork();
    if (pid == 0) {
        rlimit limit{files, files};
        ::_exit(::setrlimit(RLIMIT_NOFILE, &limit) == 0 && work() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool gone(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

TEST(RemoveTree, ADeepChainGoesUnderASmallDescriptorLimit) {
    TempDir dir;
    const fs::path top = dir.path / "game_old";
    testing::make_folder_chain(top, 5000);
    // The usual recursive delete needs a descriptor per level and gives up: the fault itself.
    EXPECT_EQ(with_descriptor_limit(64,
                                    [&] {
                                        std::error_code ec;
                                        fs::remove_all(top, ec);
                                        return !ec;
                                    }),
              1);
    EXPECT_EQ(with_descriptor_limit(64, [&] { return platform::remove_tree(top); }), 0);
    EXPECT_TRUE(gone(top));
}

TEST(RemoveTree, LinksGoButNeverWhatTheyPointAt) {
    TempDir dir;
    const fs::path outside = dir.path / "outside";
    write_file(outside / "keep.txt", "precious");
    const fs::path tree = dir.path / "tree";
    write_file(tree / "a" / "b" / "file.bin", "x");
    fs::create_directory_symlink(outside, tree / "a" / "folder-link");
    fs::create_symlink(outside / "keep.txt", tree / "file-link");
    fs::create_directory_symlink(outside, dir.path / "top-link");

    EXPECT_TRUE(platform::remove_tree(tree));
    EXPECT_TRUE(platform::remove_tree(dir.path / "top-link"));
    EXPECT_TRUE(gone(tree));
    EXPECT_TRUE(gone(dir.path / "top-link"));
    EXPECT_EQ(read_file(outside / "keep.txt"), "precious");
    EXPECT_TRUE(platform::remove_tree(dir.path / "never-there"));
    EXPECT_TRUE(platform::remove_tree(dir.path / "no-folder" / "never-there"));
}

TEST(RemoveTree, WhatWontGoStaysAndTheRestGoes) {
    TempDir dir;
    const fs::path tree = dir.path / "tree";
    write_file(tree / "first" / "file.bin", "x");
    write_file(tree / "locked" / "inside" / "file.bin", "held");
    write_file(tree / "last" / "deep" / "file.bin", "x");
    // A read-only mount in a private mount namespace: its files can't be deleted even by root.
    pid_t pid = ::fork();
    if (pid == 0) {
        const std::string locked = (tree / "locked").string();
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(77);
        if (::mount(locked.c_str(), locked.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, locked.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0)
            ::_exit(77);
        bool removed = platform::remove_tree(tree);
        bool held = read_file(tree / "locked" / "inside" / "file.bin") == "held";
        ::_exit(!removed && held && gone(tree / "first") && gone(tree / "last") ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Outside that namespace nothing holds the files: the rest goes now.
    EXPECT_TRUE(platform::remove_tree(tree));
    EXPECT_TRUE(gone(tree));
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
