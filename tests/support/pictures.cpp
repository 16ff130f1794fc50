/*
 * Decodes a picture file into pixels and compares a rectangle of two decoded pictures, for tests
 * that look for a change on screen.
 */
#include "support/pictures.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "support/temp_dir.h"

namespace zumbra::testing {

std::optional<Image> read_picture(const std::filesystem::path& path) {
    std::string bytes = read_file(path);
    return decode_image(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool region_differs(const Image& a, const Image& b, int x0, int y0, int x1, int y1, int tolerance) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) {
                // Four bytes a pixel, row by row; c stops at 2, so alpha is ignored. With width
                // 10, x=3, y=2, c=1 gives (2*10+3)*4+1 = 93.
                std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 4 + c;
                if (std::abs(a.rgba[at] - b.rgba[at]) > tolerance) return true;
            }
    return false;
}

}  // namespace zumbra::testing
