// Pictures the end-to-end tests take of the real window.
#pragma once

#include <filesystem>
#include <optional>

#include "core/image/image.h"

namespace zumbra::testing {

// The picture in the file (PNG, JPEG, BMP), or nothing when it is missing or unreadable.
std::optional<Image> read_picture(const std::filesystem::path& path);
// True when some pixel of the rectangle [x0, x1) x [y0, y1) differs by more than `tolerance` in
// a colour channel. Both pictures must be at least that large.
bool region_differs(const Image& a, const Image& b, int x0, int y0, int x1, int y1,
                    int tolerance = 24);

}  // namespace zumbra::testing
