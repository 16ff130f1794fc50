// Base64 as signatures and keys travel: the standard alphabet with padding, and exactly one text
// per value, so nothing else decodes.
#include <gtest/gtest.h>

#include "core/text/base64.h"

namespace zumbra {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
    struct Case {
        std::string plain;
        const char* text;
    };
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"\xff\xfe\xfd", "//79"},
                          {std::string("\0\xfb", 2), "APs="}};
    for (const Case& c : cases) {
        EXPECT_EQ(base64_encode(bytes_of(c.plain)), c.text) << c.text;
        EXPECT_EQ(base64_decode(c.text), bytes_of(c.plain)) << c.text;
    }
}

TEST(Base64, RefusesEverythingButTheOneTextOfAValue) {
    const char* refused[] = {
        "Zg",        // no padding
        "Zg=",       // short padding
        "Zh==",      // padding bits that aren't zero
        "Zm9=",      // likewise with one "="
        "Z===",      // three "="
        "====",      // padding alone
        "Zg==Zm9v",  // padding in the middle
        "Zm9v\n",    // a line end
        "Zm 9v",     // a space
        "Zm-_",      // the URL alphabet
        "Zm9v====",  // padding after a whole group
    };
    for (const char* text : refused) EXPECT_FALSE(base64_decode(text)) << text;
}

}  // namespace
}  // namespace zumbra
