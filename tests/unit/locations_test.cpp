// Data folder, installed version and size texts.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/locations/locations.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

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
        {"unicode space trimmed", true, "\xC2\xA0" "2.0\xE3\x80\x80", "2.0"},
        {"marker without executable", false, "1.2.3", ""},
        {"executable without marker", true, std::nullopt, ""},
        {"marker not utf-8", true, "1.\xFF", ""},
    };
    for (const Case& c : cases) {
        ScopedAppData appdata;
        if (c.exe) write_file(exe_path("varnik", "ZumbraVarnik.exe"), "#!");
        if (c.marker) write_file(install_dir("varnik") / "version.txt", *c.marker);
        EXPECT_EQ(read_installed_version("varnik", "ZumbraVarnik.exe"), c.expected) << c.name;
    }
}

TEST(Locations, SizeTextRoundsHalfToEven) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "size unknown"},   {1, "0 MB"},           {524288, "0 MB"},
        {1572864, "2 MB"},     {2621440, "2 MB"},     {1048576, "1 MB"},
        {157286400, "150 MB"}, {36700160, "35 MB"},
    };
    for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace zumbra
