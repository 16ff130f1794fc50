// Outside JSON is refused when nested deeper than the bound, before any value is built, so a
// hostile document can't exhaust the stack of whatever later copies or destroys it.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "support/nested_json.h"

namespace zumbra {
namespace {

using testing::nested_arrays;
using testing::nested_objects;

// The loop writes count arrays and the return adds one more without a comma, so wide(100000) holds
// 100,001 inner arrays but nests two levels deep.
std::string wide(std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += "[1],";
    return text + "[1]]";
}

TEST(Json, NestingIsBoundedAtThirtyTwoLevels) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Objects and arrays share one count: an object around 31 arrays makes 32 levels and passes,
    // and one more array around that makes 33. In the last string row the backslash is itself
    // escaped, so the quote does end the string and the 40 arrays after it count, 41 levels with
    // the outer one.
    const Case cases[] = {
        {"32 arrays", nested_arrays(32), true},
        {"33 arrays", nested_arrays(33), false},
        {"32 objects", nested_objects(32), true},
        {"33 objects", nested_objects(33), false},
        {"100,000 arrays", nested_arrays(100000), false},
        {"100,000 objects", nested_objects(100000), false},
        {"10 million open brackets, never closed", std::string(10'000'000, '['), false},
        {"mixed, 32 deep", "{\"a\":" + nested_arrays(31) + "}", true},
        {"mixed, 33 deep", "[{\"a\":" + nested_arrays(31) + "}]", false},
        {"brackets inside strings don't count", "[\"" + std::string(100, '[') + "\"]", true},
        {"an escaped quote doesn't end the string", "[\"\\\"" + std::string(100, '{') + "\"]",
         true},
        {"a string then deep nesting", "[\"\\\\\"," + nested_arrays(40) + "]", false},
        {"100,000 arrays side by side", wide(100000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_depth_within(c.text), c.accepted);
        EXPECT_EQ(parse_json(c.text).has_value(), c.accepted);
    }
}

// Besides broken syntax, this covers invalid UTF-8 (the byte FF) and a number too large for a
// double.
TEST(Json, AnythingButJsonGivesNothing) {
    for (const char* text : {"", "   ", "[1,", "{\"a\"}", "nul", "[\"\xff\"]", "1e99999",
                             "[1] trailing", "\"unterminated"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_json(text));
    }
    auto value = parse_json(" {\"game\": \"1.4.2\", \"size\": 12} ");
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["game"], "1.4.2");
    EXPECT_EQ((*value)["size"], 12);
    // The text null is valid JSON, so it must give a value holding null, which differs from giving
    // nothing.
    EXPECT_EQ(parse_json("null"), nlohmann::json());
}

}  // namespace
}  // namespace zumbra
