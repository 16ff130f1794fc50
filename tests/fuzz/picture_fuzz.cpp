// Arbitrary bytes as a downloaded patch-notes picture: the header check, the decoding (at a
// reduced scale for JPEGs where it fits) and the fitting into a box, both the card's and a tiny
// one that makes every JPEG take the reduced way.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/image/resize.h"
#include "core/news_cache/news_cache.h"

using namespace zumbra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    std::optional<PixelSize> claimed = image_size(bytes);
    // Pictures claiming millions of pixels only spend the fuzzer's time on filling them.
    if (!claimed || std::uint64_t{claimed->width} * claimed->height > (1u << 22)) return 0;
    for (PixelSize box : {kNewsPictureBox, PixelSize{8, 4}}) {
        std::optional<Image> fitted = decode_fitted(bytes, box);
        if (!fitted) continue;
        const PixelSize expected = fit_within(*claimed, box);
        if (fitted->width != expected.width || fitted->height != expected.height ||
            fitted->rgba.size() != std::size_t{fitted->width} * fitted->height * 4)
            std::abort();
    }
    return 0;
}
