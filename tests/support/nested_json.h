// JSON documents nested to a given depth, for the readers' depth bound.
#pragma once

#include <cstddef>
#include <string>

namespace zumbra::testing {

// `depth` arrays inside each other: "[[...]]".
inline std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// `depth` objects inside each other, each holding the next under "game".
inline std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"game\":";
    return text + "\"1.0\"" + std::string(depth, '}');
}

}  // namespace zumbra::testing
