// Installs on Linux where the system must misbehave: a full disk (a file size limit), a small disk
// (a tmpfs in a private mount namespace), folders that can't be renamed or emptied (read-only
// bind mounts), a small descriptor limit, and links, folders and pipes planted in the data
// folder; and a program archived without the rights to run, which only a system with such
// rights must give it.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

#include "core/install/partial_download.h"
#include "core/platform/platform.h"
#include "core/text/path_text.h"
#include "net/installs_fixture.h"
#include "support/os_support.h"
#include "support/temp_dir.h"
#include "support/zip_files.h"

namespace zumbra {
namespace {

using install_tests::download_failed;
using install_tests::Installs;
using nlohmann::json;
namespace fs = std::filesystem;

// Links, folders and pipes planted at the names an install reads or writes in the data folder:
// nothing is written through them, none holds the install up or blocks it, and each gives way.
TEST_F(Installs, WhatIsPlantedAtTheDataFolderNamesGivesWay) {
    testing::TempDir outside;
    const fs::path victim = outside.path / "victim.txt";
    struct Kind {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    const Kind kinds[] = {
        {"a symbolic link", [&](const fs::path& at) { fs::create_symlink(victim, at); }},
        {"a hard link", [&](const fs::path& at) { fs::create_hard_link(victim, at); }},
        {"a folder", [](const fs::path& at) { testing::write_file(at / "inside.txt", "x"); }},
        {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    const char* const names[] = {"download.zip.partial", "download.zip.resume", "download.zip",
                                 "game_new", "game_old"};
    const json m = manifest();
    const PartialDownload this_build{"kestro", m["url"], m["sha256"], m["size"], "\"v\""};
    for (const char* name : names) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + " at " + name);
            platform::remove_tree(data_dir());
            fs::create_directories(data_dir());
            testing::write_file(victim, "outside");
            // A record of this very build: kept bytes at the partial name would be continued.
            if (std::string_view(name) != "download.zip.resume") {
                ASSERT_TRUE(write_partial_record(this_build));
            }
            kind.plant(data_dir() / name);
            server->control("requests/clear");

            EXPECT_EQ(run_install(job_for("kestro", m), nullptr), std::nullopt);
            EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), m["game"]);
            EXPECT_EQ(testing::read_file(victim), "outside") << "written through";
            for (const json& r : server->requests())
                EXPECT_FALSE(r["headers"].contains("range")) << "continued what it found";
            EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
        }
    }
}

TEST_F(Installs, AProgramArchivedWithoutRightsIsMadeExecutable) {
    // Made on Windows: the entries' "made by" host is not Unix, so no mode is stored at all.
    testing::TempDir scratch;
    const fs::path archive = scratch.path / "build.zip";
    const std::string script = "#!/bin/sh\nexit 0\n";
    testing::write_file(archive, testing::zip_bytes({{"ZumbraKestro.exe", script, 0},
                                                     {"bin/Kestro", script, 0},
                                                     {"data/level1.bin", "level", 0}},
                                                    scratch.path / "scratch.zip"));
    server->control(
        "publish",
        {{"game", "kestro"}, {"version", "2.0.0"}, {"archive", testing::service_path(archive)}});
    struct Case {
        const char* name;
        std::string exe;  // the job's program; empty: the catalogue's
        std::string program;
    };
    const Case cases[] = {
        {"the catalogue's name", "", "ZumbraKestro.exe"},
        {"the manifest's name in a subfolder", "bin/Kestro", "bin/Kestro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallJob job = job_for("kestro", manifest());
        job.exe_name = c.exe;
        ASSERT_EQ(run_install(job, nullptr), std::nullopt);
        const fs::path program = exe_path("kestro", c.program);
        const fs::perms runnable =
            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        EXPECT_EQ(fs::status(program).permissions() & runnable, runnable);
        EXPECT_EQ(fs::status(install_dir("kestro") / "data" / "level1.bin").permissions(),
                  fs::perms(0644))
            << "other files keep the rights they were given";
        // The launcher's own way of starting the game now works.
        std::optional<platform::Process> process =
            platform::start_process(program, {"--launcher=3.1.2"}, install_dir("kestro"));
        ASSERT_TRUE(process);
        platform::kill_process(std::move(*process));
    }
}

TEST_F(Installs, AFullDiskGivesTheSaveText) {
    install_kestro();
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = run_install(job_for("kestro", manifest()), nullptr);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(result, download_failed(DownloadError::SaveFailed));
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), manifest()["game"]);
}

TEST_F(Installs, ASmallDiskRefusesBigBuildsAndBombsBeforeWriting) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here";
    const std::string folder = data_dir().string();
    fs::create_directories(folder);
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=12m"), 0);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};
    install_kestro();
    const std::string before = testing::read_file(exe_path("kestro", "ZumbraKestro.exe"));

    // 7 MiB to download and as much again unpacked can't fit in what is left of 12 MiB.
    server->control("publish", {{"game", "kestro"}, {"version", "2.0.0"}, {"padding_mb", 7}});
    json big = manifest();
    server->control("requests/clear");
    EXPECT_EQ(run_install(job_for("kestro", big), nullptr), InstallFailure{InstallError::NoRoom});
    EXPECT_EQ(requests_for(path_of(big)), 0u) << "refused before the download";

    // A small archive that declares 64 MiB unpacked: it downloads, then unpacks nothing.
    testing::TempDir temp;
    const fs::path bomb = temp.path / "zeros.zip";
    testing::write_file(bomb, testing::zip_bytes({{"data/zeros.bin", std::string(64 << 20, '\0')}},
                                                 temp.path / "scratch.zip"));
    server->control(
        "publish",
        {{"game", "kestro"}, {"version", "2.0.1"}, {"archive", testing::service_path(bomb)}});
    EXPECT_EQ(run_install(job_for("kestro", manifest()), nullptr),
              InstallFailure{InstallError::OpenFailed});

    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.2");
    EXPECT_EQ(testing::read_file(exe_path("kestro", "ZumbraKestro.exe")), before);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
}

TEST_F(Installs, ASwapThatCannotHappenLeavesTheOldInstallWhole) {
    install_kestro();
    std::string before = testing::read_file(exe_path("kestro", "ZumbraKestro.exe"));
    // A mount point cannot be renamed: a private mount namespace pins the install folder.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here";
    std::string install = install_dir("kestro").string();
    ASSERT_EQ(::mount(install.c_str(), install.c_str(), nullptr, MS_BIND, nullptr), 0);

    server->control("publish", {{"game", "kestro"}, {"version", "2.0.0"}});
    EXPECT_EQ(run_install(job_for("kestro", manifest()), nullptr),
              InstallFailure{InstallError::SwapFailed});
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "1.4.2");
    EXPECT_EQ(testing::read_file(exe_path("kestro", "ZumbraKestro.exe")), before);
    ::umount2(install.c_str(), MNT_DETACH);

    // The next attempt clears the staging folder it left and goes through.
    EXPECT_EQ(run_install(job_for("kestro", manifest()), nullptr), std::nullopt);
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "2.0.0");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
}
// Runs the calling thread in a mount namespace of its own, so its mounts vanish with the test.
bool private_mounts() {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Makes the folder read-only by mounting it over itself: not even root can delete what is in it.
bool lock_read_only(const fs::path& folder) {
    const std::string path = folder.string();
    return ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

TEST_F(Installs, AnOldInstallTooDeepForTheDescriptorLimitIsStillReplaced) {
    install_kestro();
    testing::make_folder_chain(install_dir("kestro") / "saves", 5000);
    server->control("publish", {{"game", "kestro"}, {"version", "2.0.0"}});
    json m = manifest();

    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
    auto result = run_install(job_for("kestro", m), nullptr);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "2.0.0");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
}

TEST_F(Installs, LeftoversThatWontGoDoNotBlockTheNextInstall) {
    install_kestro();
    for (const fs::path& leftover : {aside_dir("kestro"), staging_dir("kestro")})
        testing::write_file(leftover / "locked" / "file.bin", "held");
    if (!private_mounts()) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_TRUE(lock_read_only(aside_dir("kestro") / "locked"));
    ASSERT_TRUE(lock_read_only(staging_dir("kestro") / "locked"));

    server->control("publish", {{"game", "kestro"}, {"version", "2.0.0"}});
    EXPECT_EQ(run_install(job_for("kestro", manifest()), nullptr), std::nullopt);
    EXPECT_EQ(read_installed_version("kestro", "ZumbraKestro.exe"), "2.0.0");
    EXPECT_FALSE(fs::exists(install_dir("kestro") / "locked")) << "nothing of a leftover moves in";

    // Both were moved out of the way whole, and go once nothing holds them any more.
    std::vector<std::string> names = leftovers();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "game");
    EXPECT_TRUE(names[1].starts_with("game_new.")) << names[1];
    EXPECT_TRUE(names[2].starts_with("game_old.")) << names[2];
    for (std::size_t i = 1; i < names.size(); ++i)
        ::umount2((data_dir() / names[i] / "locked").c_str(), MNT_DETACH);
    recover_interrupted_install("kestro");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"game"});
}

}  // namespace
}  // namespace zumbra
