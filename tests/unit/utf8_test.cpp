// UTF-8 checking and repair of outside bytes, and paths as UTF-8 text.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text/path_text.h"
#include "core/text/utf8.h"

namespace zumbra {
namespace {

// Pins down text helpers with tables of input bytes and exact results: repair of ill-formed UTF-8,
// conversion between paths and text, and reduction of outside text to one short line. Each test
// runs its whole table with EXPECT checks, so one bad row doesn't hide the others.
TEST(Utf8, RepairsIllFormedSequences) {
    struct Case {
        std::string in;
        std::string out;
        bool valid;
    };
    // The three bytes encode U+FFFD, the replacement character. The number of copies matters: E2
    // 9A begins a valid sequence and is replaced as one unit, while C0 can't begin any, so C0 and
    // AF are replaced separately.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain", true},
        {"\xE2\x9A\x99 gear", "\xE2\x9A\x99 gear", true},
        {"\xF0\x9F\x91\xA4", "\xF0\x9F\x91\xA4", true},
        {"a\xFFz", "a" + r + "z", false},
        {"\xC0\xAF", r + r, false},                  // overlong
        {"\xED\xA0\x80", r + r + r, false},          // surrogate
        {"\xE2\x9A", r, false},                      // cut sequence counts once
        {"\xF4\x90\x80\x80", r + r + r + r, false},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_utf8_lossy(c.in), c.out);
        EXPECT_EQ(is_valid_utf8(c.in), c.valid);
    }
}

// Whatever the system's own encoding of file names, a path's text is UTF-8 and turns back into
// the same path.
TEST(PathText, IsUtf8BothWays) {
    struct Case {
        const char* name;
        std::string text;
        std::u8string path;
    };
    const Case cases[] = {
        {"ASCII", "/games/game/ZumbraKestro.exe", u8"/games/game/ZumbraKestro.exe"},
        {"non-ASCII", "/home/ana/Zumbra Kestr\xC3\xB6/version.txt",
         u8"/home/ana/Zumbra Kestr\u00F6/version.txt"},
        {"relative, four-byte characters", "bin/\xF0\x9F\x8E\xAE Olumbra",
         u8"bin/\U0001F3AE Olumbra"},
        {"empty", "", u8""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built from char8_t text, which the standard library reads as UTF-8 on each platform, so
        // the expected path doesn't depend on the helpers under test.
        const std::filesystem::path path(c.path);
        EXPECT_EQ(path_text(path), c.text);
        EXPECT_EQ(path_from_text(c.text), path);
        EXPECT_EQ(path_from_text(path_text(path)), path);
        EXPECT_EQ(path_text(path_from_text(c.text)), c.text);
    }
}

TEST(Utf8, PrintableTextIsOneCleanLineOfBoundedLength) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    // The limit counts characters, not bytes, and includes the three dots: nine letters with a
    // limit of 8 keep five. Outer blanks go before measuring, so "abcdefgh" with trailing newlines
    // still fits. A blank left just before the dots goes too, hence "abcd..." with seven
    // characters.
    const Case cases[] = {
        {"Up to date. Ready to play", 64, "Up to date. Ready to play"},
        {"Zumbra \xC2\xB7 \xE2\x9A\x99 \xF0\x9F\x91\xA4", 64,
         "Zumbra \xC2\xB7 \xE2\x9A\x99 \xF0\x9F\x91\xA4"},
        {"two  spaces inside stay", 64, "two  spaces inside stay"},
        {"", 64, ""},
        {"line\nbreak\r\ttab", 64, "line break  tab"},
        {"\x1B[2Jclear\x07\x7F", 64, "[2Jclear"},
        {"c1\xC2\x85next\xC2\x9Bx", 64, "c1 next x"},
        {"\n  padded \t\n", 64, "padded"},
        {"bad\xFF"
         "byte",
         64, "bad" + r + "byte"},
        {std::string("\0nul", 4), 64, "nul"},
        {"abcdefgh", 8, "abcdefgh"},
        {"abcdefghi", 8, "abcde..."},
        {"abcdefgh   \n\n", 8, "abcdefgh"},
        {"abcd efghi", 8, "abcd..."},
        // Cut between characters, never inside one.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5, "\xC3\xA9\xC3\xA9..."},
        {"\xF0\x9F\x91\xA4\xF0\x9F\x91\xA4\xF0\x9F\x91\xA4\xF0\x9F\x91\xA4\xF0\x9F\x91\xA4", 4,
         "\xF0\x9F\x91\xA4..."},
    };
    for (const Case& c : cases) EXPECT_EQ(printable_text(c.in, c.max), c.out) << c.in;

    // A text of many megabytes comes back short, at once: only its start is read.
    std::string huge(9u << 20, 'x');
    // The newline sits near the start so that the one result shows both the cleaning and the cut.
    huge[5] = '\n';
    std::string cut = printable_text(huge, kMessageTextChars);
    // size() counts bytes, which equals the character count here because the text is plain ASCII.
    EXPECT_EQ(cut.size(), kMessageTextChars);
    EXPECT_TRUE(cut.starts_with("xxxxx x") && cut.ends_with("x...")) << cut;
    EXPECT_EQ(printable_text(cut, kMessageTextChars), cut) << "cleaning twice changes nothing";
}

}  // namespace
}  // namespace zumbra
