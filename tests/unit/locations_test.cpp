// Data folder, installed version and size texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/locations/locations.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using testing::ScopedAppData;
using testing::write_file;

// An unrecognised key ends in the same folder as kestro, while varnik gets one of its own name.
// The staging folder is the install folder's name with "_new" added, in the same parent.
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
    // Larger than one read, so the pieces must be chained; the test's own digest checks it.
    const std::string big = std::string(3u << 20, 'z') + "tail";
    // The file is 3 MiB and 4 bytes long. Its end differs from the rest, so a lost or repeated
    // last piece changes the digest.
    write_file(appdata.data() / "big", big);
    EXPECT_EQ(file_hash_text(appdata.data() / "big"), testing::sha256_hex(big));
    EXPECT_EQ(file_hash_text(appdata.data() / "missing"), "");
    EXPECT_EQ(file_hash_text(appdata.data()), "") << "a folder is not a file";
}

TEST(Locations, TheTestsOwnDigestMeetsKnownValues) {
    // The empty input and a tail that needs a second padding block.
    EXPECT_EQ(testing::sha256_hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The message has 56 bytes. SHA-256 padding adds at least 1 byte and 8 length bytes, which
    // makes 65, one more than a 64-byte block holds.
    EXPECT_EQ(testing::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Locations, InstalledVersionNeedsExecutableAndReadableMarker) {
    struct Case {
        const char* name;
        bool exe;
        std::optional<std::string> marker;
        std::string expected;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: the "2" of
    // "2.0" and the "b" of "beta" would otherwise join the escape. The long marker shows as 61
    // characters and three dots, 64 in all. The size limit is exact: a file of
    // kVersionFileMaxBytes is still read, and one byte more gives no version instead of a cut one.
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
        // Each case needs its own folder: the marker of "marker without executable" would
        // otherwise still be there for "executable without marker".
        ScopedAppData appdata;
        if (c.exe) write_file(exe_path("varnik", "ZumbraVarnik.exe"), "#!");
        if (c.marker) write_file(install_dir("varnik") / "version.txt", *c.marker);
        EXPECT_EQ(read_installed_version("varnik", "ZumbraVarnik.exe"), c.expected) << c.name;
    }
}

// A folder in place of the marker is no version (pipes and devices: locations_linux_test.cpp).
TEST(Locations, InstalledVersionOfAFolderMarkerIsNone) {
    ScopedAppData appdata;
    write_file(exe_path("varnik", "ZumbraVarnik.exe"), "#!");
    // This makes version.txt itself a folder, with a child whose name looks like a version and
    // must not be taken for the answer.
    fs::create_directories(install_dir("varnik") / "version.txt" / "1.2.3");
    EXPECT_EQ(read_installed_version("varnik", "ZumbraVarnik.exe"), "");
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
        // Cleaning a kept text again must change nothing. The 300 digits, for example, become 61
        // and three dots, and those 64 characters must not be cut a second time.
        EXPECT_EQ(version_text(kept), kept);
    }
    EXPECT_EQ(version_text("1.2.3"), "1.2.3");
}

TEST(Locations, SizeTextRoundsHalfToEven) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // One MB is 1048576 bytes here. The halves show the rule: 524288 is 0.5 and gives 0, 1572864
    // is 1.5 and gives 2, 2621440 is 2.5 and gives 2. Zero bytes mean that the size isn't known,
    // so a single byte already reads "0 MB".
    const Case cases[] = {
        {0, "size unknown"}, {1, "0 MB"},       {524288, "0 MB"},      {1572864, "2 MB"},
        {2621440, "2 MB"},   {1048576, "1 MB"}, {157286400, "150 MB"}, {36700160, "35 MB"},
    };
    for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace zumbra
