#include "core/platform/platform.h"

namespace zumbra::platform {

// The system's cryptography has no Ed25519, so nothing verifies yet; the build refuses a
// manifest key for Windows until it does (CMakeLists.txt).
bool verify_ed25519(std::span<const std::uint8_t, 32>, std::string_view,
                    std::span<const std::uint8_t, 64>) {
    return false;
}

}  // namespace zumbra::platform
