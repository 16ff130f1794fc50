// Outside JSON is refused when nested deeper than the bound, before any value is built, so a
// hostile document can't exhaust the stack of whatever later copies or destroys it.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"

namespace zumbra {
namespace {

std::string arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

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
    const Case cases[] = {
        {"32 arrays", arrays(32), true},
        {"33 arrays", arrays(33), false},
        {"32 objects", objects(32), true},
        {"33 objects", objects(33), false},
        {"100,000 arrays", arrays(100000), false},
        {"100,000 objects", objects(100000), false},
        {"10 million open brackets, never closed", std::string(10'000'000, '['), false},
        {"mixed, 32 deep", "{\"a\":" + arrays(31) + "}", true},
        {"mixed, 33 deep", "[{\"a\":" + arrays(31) + "}]", false},
        {"brackets inside strings don't count", "[\"" + std::string(100, '[') + "\"]", true},
        {"an escaped quote doesn't end the string", "[\"\\\"" + std::string(100, '{') + "\"]",
         true},
        {"a string then deep nesting", "[\"\\\\\"," + arrays(40) + "]", false},
        {"100,000 arrays side by side", wide(100000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_depth_within(c.text), c.accepted);
        EXPECT_EQ(parse_json(c.text).has_value(), c.accepted);
    }
}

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
    EXPECT_EQ(parse_json("null"), nlohmann::json());
}

}  // namespace
}  // namespace zumbra
