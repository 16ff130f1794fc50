// Standard base64 (RFC 4648, "+/" with "=" padding), as signatures and keys travel in text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zumbra {

// The padded base64 text of the bytes.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// The bytes of a padded base64 text; nothing for a length that isn't a multiple of four, a
// character outside the alphabet (white space included), misplaced padding or padding bits
// that aren't zero, so every text of a value is the same text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace zumbra
