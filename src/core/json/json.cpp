#include "core/json/json.h"

namespace zumbra {

bool json_depth_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character can't end the string
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<nlohmann::json> parse_json(std::string_view text) {
    // The scan reads strings the way the parser's lexer does, so up to the first error (where
    // the parser stops) both see the same brackets: nothing deeper than the bound is ever built,
    // not even a partial value of a broken document.
    if (!json_depth_within(text)) return std::nullopt;
    try {
        auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (json.is_discarded()) return std::nullopt;
        return json;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string text_field(const nlohmann::json& document, const char* key) {
    if (!document.is_object()) return {};
    auto it = document.find(key);
    return it != document.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace zumbra
