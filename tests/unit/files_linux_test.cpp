// Deleting folder trees on Linux: under a small descriptor limit, and with a read-only mount in
// the way (children of the test with an rlimit or a private mount namespace).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>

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

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Linux file systems count a name's bytes (Windows counts UTF-16 units: the Japanese names
// fit there).
TEST(FileNames, LengthIsCountedInBytes) {
    struct Case {
        const char* what;
        std::string name;
        bool fits;
    };
    const Case cases[] = {
        {"255 ASCII", std::string(255, 'a'), true},
        {"256 ASCII", std::string(256, 'a'), false},
        {"85 Japanese (255 bytes)", repeat("\xE3\x81\x82", 85), true},
        {"100 Japanese (300 bytes)", repeat("\xE3\x81\x82", 100), false},
        {"255 Japanese", repeat("\xE3\x81\x82", 255), false},
        {"128 emoji (512 bytes)", repeat("\xF0\x9F\x98\x80", 128), false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::name_length_fits(c.name), c.fits) << c.what;
}

// A second name shares the permission bits too: it is only made when they are the ones wanted.
TEST(SecondNames, OnlyAFileWithTheWantedBitsGetsOne) {
    TempDir dir;
    write_file(dir.path / "from" / "game.exe", "program");
    fs::permissions(dir.path / "from" / "game.exe", fs::perms(0755));
    fs::create_directories(dir.path / "to");
    EXPECT_FALSE(platform::link_file_below(dir.path / "from", dir.path / "to", "game.exe", 0644));
    EXPECT_FALSE(fs::exists(dir.path / "to" / "game.exe"));
    EXPECT_TRUE(platform::link_file_below(dir.path / "from", dir.path / "to", "game.exe", 0755));
    EXPECT_EQ(fs::hard_link_count(dir.path / "to" / "game.exe"), 2u);
}

}  // namespace
}  // namespace zumbra
