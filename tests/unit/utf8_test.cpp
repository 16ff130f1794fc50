// UTF-8 checking and repair of outside bytes.
#include <gtest/gtest.h>

#include "core/text/utf8.h"

namespace zumbra {
namespace {

TEST(Utf8, RepairsIllFormedSequences) {
    struct Case {
        std::string in;
        std::string out;
        bool valid;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain", true},
        {"\xE2\x9A\x99 gear", "\xE2\x9A\x99 gear", true},
        {"\xF0\x9F\x91\xA4", "\xF0\x9F\x91\xA4", true},
        {"a\xFFz", "a" + r + "z", false},
        {"\xC0\xAF", r + r, false},                 // overlong
        {"\xED\xA0\x80", r + r + r, false},         // surrogate
        {"\xE2\x9A", r, false},                     // cut sequence counts once
        {"\xF4\x90\x80\x80", r + r + r + r, false}, // above U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_utf8_lossy(c.in), c.out);
        EXPECT_EQ(is_valid_utf8(c.in), c.valid);
    }
}

}  // namespace
}  // namespace zumbra
