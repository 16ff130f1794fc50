// Small ASCII text helpers shared by the file formats and the network code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zumbra {

// The text without ASCII white space (space, tab, CR, LF, VT, FF) at either end.
std::string_view trim_ascii(std::string_view text);
// The text with A-Z turned into a-z; other bytes unchanged.
std::string ascii_lower(std::string_view text);
// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace zumbra
