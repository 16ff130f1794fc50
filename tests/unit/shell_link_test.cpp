// Windows shell links: what an independent reader (lnkinfo) finds in the bytes we write, and the
// fields the format can't hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/desktop/shell_link.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zumbra {
namespace {

using testing::TempDir;

// lnkinfo's "name : value" lines, keyed by name.
std::map<std::string, std::string> lnkinfo(const std::filesystem::path& file) {
    // A name printed twice keeps its last value. Looking up a missing name with [] gives an empty
    // text and adds the entry, so the tests check for absence with count().
    std::map<std::string, std::string> fields;
    // The quotes keep a file name with spaces as one argument, and error output is captured along
    // with the normal text.
    std::string text = testing::run_command("lnkinfo '" + file.string() + "' 2>&1");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline ends at the end of the text; start then moves past the
        // size and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::size_t colon = line.find(": ");  // names hold no colon
        if (colon == std::string::npos) continue;
        auto trim = [](std::string s) {
            // For a blank text the first erase removes everything, and the second then starts at
            // npos + 1, which is 0, so the result is empty.
            s.erase(0, s.find_first_not_of(" \t"));
            s.erase(s.find_last_not_of(" \t") + 1);
            return s;
        };
        fields[trim(line.substr(0, colon))] = trim(line.substr(colon + 2));
    }
    return fields;
}

// Reads a little-endian value; the caller must make sure that at + 3 is within the bytes. The top
// byte is widened to unsigned first, because shifting 0x80 or more by 24 wouldn't fit in an int.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(ShellLink, LnkinfoReadsTheLauncherLink) {
    if (std::system("command -v lnkinfo >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "lnkinfo (Debian package liblnk-utils) is not installed";
    using std::chrono::seconds;
    using std::chrono::system_clock;
    struct Case {
        const char* exe;
        const char* folder;
    };
    // Covers folders with spaces and non-ASCII names, plus a drive root, whose working folder must
    // keep its backslash: "E:" alone would mean the current folder on that drive.
    const Case cases[] = {
        {"C:\\Spiele\\Zumbra L\xC3\xA4uncher\\launcher.exe", "C:\\Spiele\\Zumbra L\xC3\xA4uncher"},
        {"C:\\Games\\Zumbra Launcher\\launcher.exe", "C:\\Games\\Zumbra Launcher"},
        {"D:\\\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\\launcher.exe",
         "D:\\\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"},
        {"E:\\launcher.exe", "E:\\"},
    };
    LinkTargetFacts facts;
    facts.attributes = 0x21;  // read-only, archive
    // The three times lie 61 seconds apart, so swapped fields would show up in both minutes and
    // seconds: 22:13:20, 22:14:21 and 22:15:22.
    facts.creation_time = to_filetime(system_clock::time_point(seconds(1700000000)));
    facts.access_time = to_filetime(system_clock::time_point(seconds(1700000061)));
    facts.write_time = to_filetime(system_clock::time_point(seconds(1700000122)));
    // Dropping the bit above the low 32 leaves 0x01234567, which is the 19088743 bytes expected
    // below.
    facts.size = 0x1'0123'4567;  // the link keeps the low 32 bits

    TempDir dir;
    for (const Case& c : cases) {
        auto bytes = shell_link_bytes(launcher_shell_link(c.exe, facts));
        ASSERT_TRUE(bytes) << c.exe;
        const auto file = dir.path / "Zumbra Kestro.lnk";
        testing::write_file(file, std::string(bytes->begin(), bytes->end()));

        auto info = lnkinfo(file);
        EXPECT_EQ(info["Local path"], c.exe);
        EXPECT_EQ(info["Description"], "Zumbra Launcher") << c.exe;
        EXPECT_EQ(info["Working directory"], c.folder);
        EXPECT_EQ(info["Icon location"], c.exe);
        EXPECT_EQ(info["Icon index"], "0") << c.exe;
        // Fields that weren't set must be missing altogether, not present and empty.
        EXPECT_EQ(info.count("Command line arguments"), 0u) << c.exe;
        EXPECT_EQ(info.count("Relative path"), 0u) << c.exe;
        EXPECT_EQ(info["Drive type"], "Fixed (3)") << c.exe;
        EXPECT_EQ(info["File size"], "19088743 bytes") << c.exe;
        EXPECT_EQ(info["File attribute flags"], "0x00000021") << c.exe;
        EXPECT_EQ(info["Creation time"], "Nov 14, 2023 22:13:20.000000000 UTC") << c.exe;
        EXPECT_EQ(info["Access time"], "Nov 14, 2023 22:14:21.000000000 UTC") << c.exe;
        EXPECT_EQ(info["Modification time"], "Nov 14, 2023 22:15:22.000000000 UTC") << c.exe;

        // This lnkinfo release prints the file size as the show command and hot key, so those
        // two header fields are read here straight from their offsets.
        ASSERT_GE(bytes->size(), 0x4Cu);
        // The header starts with its own size, 0x4C, so this also confirms that the fixed offsets
        // below count from the right place.
        EXPECT_EQ(u32_at(*bytes, 0x00), 0x4Cu);
        EXPECT_EQ(u32_at(*bytes, 0x3C), 1u) << "SW_SHOWNORMAL";
        EXPECT_EQ((*bytes)[0x40] | (*bytes)[0x41] << 8, 0) << "no hot key";
    }
}

TEST(ShellLink, ArgumentsAreWrittenWhenGiven) {
    if (std::system("command -v lnkinfo >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "lnkinfo (Debian package liblnk-utils) is not installed";
    ShellLink link = launcher_shell_link("C:\\Zumbra\\launcher.exe", {});
    // The space and the quotes must come back unchanged, since the link stores the arguments as
    // one text.
    link.arguments = "--tray --site=\"x y\"";
    auto bytes = shell_link_bytes(link);
    ASSERT_TRUE(bytes);
    TempDir dir;
    testing::write_file(dir.path / "a.lnk", std::string(bytes->begin(), bytes->end()));
    auto info = lnkinfo(dir.path / "a.lnk");
    EXPECT_EQ(info["Command line arguments"], "--tray --site=\"x y\"");
    EXPECT_EQ(info["Icon location"], "C:\\Zumbra\\launcher.exe");
}

// This lnkinfo release decodes UTF-16 surrogate pairs wrongly, so the pair is looked for in the
// bytes: the Unicode local path, the working folder and the icon location each hold one.
TEST(ShellLink, CharactersBeyondTheBasicPlaneBecomeSurrogatePairs) {
    auto bytes = shell_link_bytes(launcher_shell_link("D:\\\xF0\x9F\x8E\xAE\\l.exe", {}));
    ASSERT_TRUE(bytes);
    // A std::string built from the byte range keeps the zero bytes of the UTF-16 text, so find can
    // search across them.
    const std::string text(bytes->begin(), bytes->end());
    // "D:\" then U+1F3AE as D83C DFAE, little-endian.
    const std::string pair("D\0:\0\\\0\x3C\xD8\xAE\xDF", 10);
    // U+1F3AE less 0x10000 is 0xF3AE: its upper ten bits, 0x3C, give D83C and its lower ten,
    // 0x3AE, give DFAE. The pattern needs its explicit length of 10 because it holds zero bytes.
    std::size_t count = 0;
    for (auto at = text.find(pair); at != std::string::npos; at = text.find(pair, at + 1)) ++count;
    EXPECT_EQ(count, 3u);
}

TEST(ShellLink, RefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* name;
        ShellLink link;
    };
    // Each case changes one field of an otherwise valid link, so a refusal points to that field.
    auto with = [](auto change) {
        ShellLink link = launcher_shell_link("C:\\Zumbra\\launcher.exe", {});
        change(link);
        return link;
    };
    // "C:launcher.exe" depends on the drive's current folder, so it isn't an absolute path. The
    // byte E4 opens a three-byte UTF-8 sequence that the following dot breaks. The length given
    // for "a\0b" keeps the text from ending at the NUL, and 70000 characters exceed the 65535 that
    // a 16-bit count can hold.
    const Case cases[] = {
        {"relative target", with([](ShellLink& l) { l.target = "launcher.exe"; })},
        {"network target", with([](ShellLink& l) { l.target = "\\\\host\\share\\launcher.exe"; })},
        {"drive-relative target", with([](ShellLink& l) { l.target = "C:launcher.exe"; })},
        {"target not UTF-8", with([](ShellLink& l) { l.target = "C:\\Zumbra\\l\xE4.exe"; })},
        {"NUL in a text", with([](ShellLink& l) { l.description = std::string("a\0b", 3); })},
        {"text too long", with([](ShellLink& l) { l.icon_location = std::string(70000, 'x'); })},
    };
    for (const Case& c : cases) EXPECT_FALSE(shell_link_bytes(c.link)) << c.name;
}

}  // namespace
}  // namespace zumbra
