// Windows icon files (.ico) made from one picture, for the resource compiler to put into the
// Windows programs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/image/image.h"

namespace zumbra::assets {

// The image sizes of the program's icon: what Explorer, the taskbar, the title bar and the
// shortcuts ask for at the usual display scales.
inline constexpr std::uint32_t kIconSizes[] = {16, 24, 32, 48, 64, 256};

// An icon file with one square image per size, in the order given, each resampled from the
// picture by area averaging. Sizes up to 255 are 32-bit bottom-up DIBs with their transparency
// mask; 256 is a PNG (the original bytes when the picture is already 256 x 256 and `png`
// holds it). Nothing for an empty picture or a size outside 1..256.
std::optional<std::vector<std::uint8_t>> make_icon_file(const Image& picture,
                                                        std::span<const std::uint32_t> sizes,
                                                        std::span<const std::uint8_t> png = {});

}  // namespace zumbra::assets
