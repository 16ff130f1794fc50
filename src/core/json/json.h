// Reading JSON that comes from outside the program (web replies, files, request bodies).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zumbra {

// Our documents are flat; anything nested deeper is refused before a value is built, since
// copying, comparing, writing and destroying a value all recurse once per level.
inline constexpr std::size_t kMaxJsonDepth = 32;

// True when no array or object in the text lies more than max_depth levels deep ("[]" is one
// level); brackets inside strings don't count. Meant as a gate before parsing, not a validator.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
// The text as a JSON value; nothing when it isn't JSON or is nested deeper than kMaxJsonDepth.
// Never throws.
std::optional<nlohmann::json> parse_json(std::string_view text);
// The key's value when the document is an object and it holds a JSON string there, else empty.
std::string text_field(const nlohmann::json& document, const char* key);

}  // namespace zumbra
