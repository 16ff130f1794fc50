// SHA-256 written out in the test support, an independent check of the launcher's own digests.
#pragma once

#include <string>
#include <string_view>

namespace zumbra::testing {

// The digest of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace zumbra::testing
