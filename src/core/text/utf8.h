// UTF-8 checks and repair for text that arrives from files and sockets.
#pragma once

#include <string>
#include <string_view>

namespace zumbra {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The bytes with every ill-formed sequence replaced by U+FFFD (maximal-subpart rule).
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace zumbra
