// Data folder, installed version and size texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "core/locations/locations.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::ScopedAppData;
using testing::write_file;

TEST(Locations, FoldersFollowAppData) {
    ScopedAppData appdata;
    EXPECT_EQ(data_dir(), appdata.data() / "ZumbraKestro");
    EXPECT_EQ(install_dir("kestro"), appdata.data() / "ZumbraKestro" / "game");
    EXPECT_EQ(install_dir("nonsense"), appdata.data() / "ZumbraKestro" / "game");
    EXPECT_EQ(exe_path("varnik", "V.exe"), appdata.data() / "ZumbraKestro" / "varnik" / "V.exe");
    EXPECT_EQ(staging_dir("kestro"), appdata.data() / "ZumbraKestro" / "game_new");
    EXPECT_EQ(staging_dir("olumbra"), appdata.data() / "ZumbraKestro" / "olumbra_new");
}

TEST(Locations, FileHashIsLowerCaseSha256OrEmpty) {
    ScopedAppData appdata;
    write_file(appdata.data() / "abc", "abc");
    EXPECT_EQ(file_hash_text(appdata.data() / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Larger than one read, so the pieces must be chained.
    write_file(appdata.data() / "big", std::string(3u << 20, 'z') + "tail");
    std::string expected;
    FILE* pipe = ::popen(("sha256sum '" + (appdata.data() / "big").string() + "'").c_str(), "r");
    char buffer[65] = {};
    if (pipe && std::fread(buffer, 1, 64, pipe) == 64) expected = buffer;
    if (pipe) ::pclose(pipe);
    EXPECT_EQ(file_hash_text(appdata.data() / "big"), expected);
    EXPECT_EQ(file_hash_text(appdata.data() / "missing"), "");
    EXPECT_EQ(file_hash_text(appdata.data()), "") << "a folder is not a file";
}

TEST(Locations, InstalledVersionNeedsExecutableAndReadableMarker) {
    struct Case {
        const char* name;
        bool exe;
        std::optional<std::string> marker;
        std::string expected;
    };
    const Case cases[] = {
        {"installed", true, "1.2.3", "1.2.3"},
        {"trimmed", true, "  2.0.1\r\n", "2.0.1"},
        {"unicode space trimmed", true,
         "\xC2\xA0"
         "2.0\xE3\x80\x80",
         "2.0"},
        {"marker without executable", false, "1.2.3", ""},
        {"executable without marker", true, std::nullopt, ""},
        {"marker not utf-8", true, "1.\xFF", ""},
        {"control characters become spaces", true,
         "2.0\x1B[2J\x07"
         "beta\n",
         "2.0 [2J beta"},
        {"a long marker is cut for display", true, std::string(100, '7'),
         std::string(61, '7') + "..."},
        {"largest marker read", true, "1.2" + std::string(kVersionFileMaxBytes - 3, ' '), "1.2"},
        {"larger marker is none", true, std::string(kVersionFileMaxBytes + 1, '1'), ""},
        {"a huge marker is none", true, std::string(32u << 20, '9'), ""},
    };
    for (const Case& c : cases) {
        ScopedAppData appdata;
        if (c.exe) write_file(exe_path("varnik", "ZumbraVarnik.exe"), "#!");
        if (c.marker) write_file(install_dir("varnik") / "version.txt", *c.marker);
        EXPECT_EQ(read_installed_version("varnik", "ZumbraVarnik.exe"), c.expected) << c.name;
    }
}

// Anything but a regular file in place of the marker is no version, and reading it never waits:
// a pipe nobody writes to would otherwise hold up the start while the port is taken.
TEST(Locations, InstalledVersionOfANonRegularMarkerIsNoneAtOnce) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"folder", [](const fs::path& p) { fs::create_directories(p / "1.2.3"); }},
        {"endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"link to a pipe",
         [](const fs::path& p) {
             ASSERT_EQ(::mkfifo((p.string() + ".fifo").c_str(), 0644), 0);
             fs::create_symlink(p.string() + ".fifo", p);
         }},
    };
    for (const Case& c : cases) {
        ScopedAppData appdata;
        write_file(exe_path("varnik", "ZumbraVarnik.exe"), "#!");
        fs::path marker = install_dir("varnik") / "version.txt";
        c.make(marker);
        // On a thread, so a read that hangs fails the case instead of the whole run.
        auto result = std::make_shared<std::promise<std::string>>();
        auto answer = result->get_future();
        std::thread([result] {
            result->set_value(read_installed_version("varnik", "ZumbraVarnik.exe"));
        }).detach();
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": still reading";
            // Let the stuck reader go: a writer that opens and closes the pipe ends its wait.
            int fd = ::open(marker.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            answer.wait();
            continue;
        }
        EXPECT_EQ(answer.get(), "") << c.name;
    }
}

TEST(Locations, VersionTextIsWhatTheMarkerReadsBack) {
    // A manifest version goes through version_text before it is compared or written, so what
    // is written reads back equal and the build isn't installed again at every check.
    for (std::string version : {std::string("1.2.3"), std::string(" 2.0\n"),
                                std::string("3.0\x1B[31m red"), std::string(300, '4'),
                                std::string("\xE2\x80\x83"
                                            "5.0\r\n"
                                            "\xC2\x85")}) {
        ScopedAppData appdata;
        std::string kept = version_text(version);
        write_file(exe_path("varnik", "ZumbraVarnik.exe"), "#!");
        write_file(install_dir("varnik") / "version.txt", kept);
        EXPECT_EQ(read_installed_version("varnik", "ZumbraVarnik.exe"), kept) << version;
        EXPECT_EQ(version_text(kept), kept);
    }
    EXPECT_EQ(version_text("1.2.3"), "1.2.3");
}

TEST(Locations, SizeTextRoundsHalfToEven) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "size unknown"}, {1, "0 MB"},       {524288, "0 MB"},      {1572864, "2 MB"},
        {2621440, "2 MB"},   {1048576, "1 MB"}, {157286400, "150 MB"}, {36700160, "35 MB"},
    };
    for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace zumbra
