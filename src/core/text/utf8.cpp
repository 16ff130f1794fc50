#include "core/text/utf8.h"

#include <vector>

namespace zumbra {
namespace {

// Length of the well-formed sequence at the start of s, or the length of its maximal
// ill-formed prefix negated (at least 1), following the Unicode "maximal subpart" practice.
int sequence_length(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(0);
    if (b0 < 0x80) return 1;
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if (static_cast<std::size_t>(i) >= s.size()) return -i;
        unsigned char b = byte(i);
        if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return -i;
    }
    return need + 1;
}

// C0, DEL and C1 controls: line breaks, escapes and the like that would break a line of text
// or a terminal.
bool is_control(std::string_view character) {
    auto b0 = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return b0 < 0x20 || b0 == 0x7F;
    return character.size() == 2 && b0 == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        int n = sequence_length(bytes);
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        int n = sequence_length(bytes);
        if (n > 0) {
            out.append(bytes.substr(0, static_cast<std::size_t>(n)));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else {
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(static_cast<std::size_t>(-n));
        }
    }
    return out;
}

std::string printable_text(std::string_view text, std::size_t max_chars) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t chars = 0;
    // Byte length of `out` after each kept character, to cut back to a character boundary.
    std::vector<std::size_t> ends;
    bool cut = false;
    while (!text.empty()) {
        int n = sequence_length(text);
        std::size_t length = static_cast<std::size_t>(n > 0 ? n : -n);
        std::string_view character = n > 0 ? text.substr(0, length) : kReplacement;
        text.remove_prefix(length);
        bool space = is_control(character) || character == " ";
        if (space && out.empty()) continue;  // leading space
        if (chars == max_chars) {
            if (space) continue;  // trailing space may still be trimmed away
            cut = true;
            break;
        }
        out += space ? std::string_view(" ") : character;
        ends.push_back(out.size());
        ++chars;
    }
    if (cut) {
        std::size_t keep = max_chars >= 3 ? max_chars - 3 : 0;
        out.resize(keep == 0 ? 0 : ends[keep - 1]);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (cut) out += "...";
    return out;
}

}  // namespace zumbra
