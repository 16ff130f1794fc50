/*
 * Hands out the images and fonts linked into the program as read-only views: each function pairs
 * an embedded array with its size, copying nothing, so callers own and free nothing.
 */
#include "assets/assets.h"

#include <cstddef>
#include <cstdint>

// Defined in the sources that zumbra-embed generates at build time (see CMakeLists.txt).
namespace zumbra::assets::embedded {
// The bound is unknown here, so sizeof can't give the length and each array needs its separate
// size constant.
extern const std::uint8_t sniglet_woff[];
extern const std::size_t sniglet_woff_size;
extern const std::uint8_t fallback_ttf[];
extern const std::size_t fallback_ttf_size;
extern const std::uint8_t kestro_jpg[];
extern const std::size_t kestro_jpg_size;
extern const std::uint8_t varnik_jpg[];
extern const std::size_t varnik_jpg_size;
extern const std::uint8_t olumbra_jpg[];
extern const std::size_t olumbra_jpg_size;
extern const std::uint8_t icon256_png[];
extern const std::size_t icon256_png_size;
extern const std::uint8_t tray64_png[];
extern const std::size_t tray64_png_size;
}  // namespace zumbra::assets::embedded

namespace zumbra::assets {

namespace e = embedded;

Bytes font_sniglet() {
    return {e::sniglet_woff, e::sniglet_woff_size};
}

Bytes font_fallback() {
    return {e::fallback_ttf, e::fallback_ttf_size};
}

// Matching is exact and case-sensitive: "kestro" finds its picture, "Kestro" falls through to the
// end.
Bytes background(std::string_view game_id) {
    if (game_id == "kestro") return {e::kestro_jpg, e::kestro_jpg_size};
    if (game_id == "varnik") return {e::varnik_jpg, e::varnik_jpg_size};
    if (game_id == "olumbra") return {e::olumbra_jpg, e::olumbra_jpg_size};
    // This span has a null pointer and size 0, so check empty() before reading.
    return {};
}

Bytes window_icon() {
    return {e::icon256_png, e::icon256_png_size};
}

Bytes tray_icon() {
    return {e::tray64_png, e::tray64_png_size};
}

}  // namespace zumbra::assets
