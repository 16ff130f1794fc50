// UTF-8 checks and repair for text that arrives from files and sockets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zumbra {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The bytes with every ill-formed sequence replaced by U+FFFD (maximal-subpart rule).
std::string to_utf8_lossy(std::string_view bytes);

// Longest outside texts the launcher draws or prints: versions, names and dates; patch-notes
// titles (a few lines on a card); and messages.
inline constexpr std::size_t kShortTextChars = 64;
inline constexpr std::size_t kTitleTextChars = 120;
inline constexpr std::size_t kMessageTextChars = 240;

// Outside text made fit to draw or print on one line: ill-formed UTF-8 repaired, each control
// character (C0, DEL, C1) turned into a space, spaces trimmed at both ends, and at most
// max_chars characters, the last three being "..." when it had to be cut (max_chars >= 4).
// Stops reading a long text where it cuts it; sane text comes back unchanged.
std::string printable_text(std::string_view text, std::size_t max_chars);

}  // namespace zumbra
