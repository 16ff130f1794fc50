#include "icon_file.h"

#include "core/image/resize.h"

namespace zumbra::assets {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// An icon's DIB: the header says twice the height, for the colour rows and the mask rows that
// follow them, both bottom-up. The mask still matters to whatever draws without alpha (old
// shell paths, some remote sessions): a fully transparent pixel is masked out.
std::vector<std::uint8_t> icon_dib(const Image& image) {
    const std::uint32_t w = image.width, h = image.height;
    const std::uint32_t mask_stride = (w + 31) / 32 * 4;
    std::vector<std::uint8_t> out;
    put32(out, 40);
    put32(out, w);
    put32(out, h * 2);
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, 0);   // uncompressed
    put32(out, w * h * 4 + mask_stride * h);
    for (int i = 0; i < 4; ++i) put32(out, 0);  // resolution, palette
    for (std::uint32_t row = h; row-- > 0;) {
        const std::uint8_t* p = &image.rgba[std::size_t{row} * w * 4];
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    for (std::uint32_t row = h; row-- > 0;) {
        std::vector<std::uint8_t> mask(mask_stride, 0);
        for (std::uint32_t x = 0; x < w; ++x) {
            if (image.rgba[(std::size_t{row} * w + x) * 4 + 3] == 0)
                mask[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), mask.begin(), mask.end());
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> make_icon_file(const Image& picture,
                                                        std::span<const std::uint32_t> sizes,
                                                        std::span<const std::uint8_t> png) {
    if (picture.width == 0 || picture.height == 0 || sizes.empty() || sizes.size() > 0xFFFF)
        return std::nullopt;
    std::vector<std::vector<std::uint8_t>> images;
    for (std::uint32_t size : sizes) {
        if (size == 0 || size > 256) return std::nullopt;
        const bool as_is = size == picture.width && size == picture.height;
        if (size == 256 && as_is && !png.empty()) {
            images.emplace_back(png.begin(), png.end());
            continue;
        }
        Image scaled = as_is ? picture : resize_area(picture, {size, size});
        if (scaled.rgba.empty()) return std::nullopt;
        images.push_back(size == 256 ? encode_png(scaled) : icon_dib(scaled));
        if (images.back().empty()) return std::nullopt;
    }

    std::vector<std::uint8_t> out;
    put16(out, 0);  // reserved
    put16(out, 1);  // an icon, not a cursor
    put16(out, static_cast<std::uint32_t>(sizes.size()));
    std::size_t offset = 6 + 16 * sizes.size();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto side = static_cast<std::uint8_t>(sizes[i] & 0xFF);  // 256 is written as 0
        out.insert(out.end(), {side, side, 0, 0});
        put16(out, 1);   // planes
        put16(out, 32);  // bits per pixel
        put32(out, static_cast<std::uint32_t>(images[i].size()));
        put32(out, static_cast<std::uint32_t>(offset));
        offset += images[i].size();
    }
    for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

}  // namespace zumbra::assets
