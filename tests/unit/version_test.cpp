// The two dotted version orders: signed fields for the launcher's own update and the
// notifications, unsigned fields for the banner that offers the download page.
#include <gtest/gtest.h>

#include "core/version/version.h"

namespace zumbra {
namespace {

struct Case {
    const char* a;
    const char* b;
    bool newer;
};

TEST(VersionOrder, SignedFields) {
    const Case cases[] = {
        {"3.1.10", "3.1.2", true},
        {"3.1.2", "3.1.2", false},
        {"3.1.2.0", "3.1.2", false},
        {"3.1", "3.1.2", false},
        {"0", "3.1.2", false},
        {"1.10", "1.4", true},
        {"1.4.0", "1.4", false},
        {"1.9", "2.0", false},
        {"+4", "3.9", true},
        {"-1", "0", false},
        {"1.a", "1.0", false},
        {"1. 2", "1.0", false},
        {"99999999999999999999", "1", false},  // overflow reads as 0
        {"", "", false},
        {"2", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(version_newer_signed_fields(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(VersionOrder, UnsignedFields) {
    const Case cases[] = {
        {"3.1.10", "3.1.2", true}, {"3.1.2", "3.1.10", false}, {"3.1.2.0", "3.1.2", false},
        {"3.1.2", "3.1.2", false}, {"0", "3.1.2", false},      {"4", "3.1.2", true},
        {"3.2", "3.1.9", true},    {"x.5", "0.4", true},       {"3.1.2.1", "3.1.2", true},
        {"", "0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(version_newer_unsigned_fields(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// Where the two orders part: a sign, and fields beyond the signed range.
TEST(VersionOrder, TheRulesDifferOnSignsAndLargeFields) {
    struct Split {
        const char* a;
        const char* b;
        bool signed_newer;
        bool unsigned_newer;
    };
    const Split cases[] = {
        {"+4", "3", true, false},
        {"0", "-1", true, false},
        {"10000000000000000000", "1", false, true},
    };
    for (const Split& c : cases) {
        EXPECT_EQ(version_newer_signed_fields(c.a, c.b), c.signed_newer) << c.a << " vs " << c.b;
        EXPECT_EQ(version_newer_unsigned_fields(c.a, c.b), c.unsigned_newer)
            << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace zumbra
