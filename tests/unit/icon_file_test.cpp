// The Windows icon file zumbra-icon makes: its directory, its DIB images (bottom-up rows, the
// transparency mask), the PNG at 256 and the resampling of every size.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/image/image.h"
#include "icon_file.h"

namespace zumbra {
namespace {

using assets::kIconSizes;
using assets::make_icon_file;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t u16(const Bytes& b, std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8;
}
std::uint32_t u32(const Bytes& b, std::size_t at) {
    return u16(b, at) | u16(b, at + 2) << 16;
}

struct Entry {
    std::uint32_t side;  // 0 stands for 256
    std::uint32_t bits;
    Bytes data;
};

// The file's directory and each entry's bytes, checking that the entries fill the file exactly.
std::vector<Entry> entries_of(const Bytes& file) {
    EXPECT_EQ(u16(file, 0), 0u);
    EXPECT_EQ(u16(file, 2), 1u);
    std::vector<Entry> entries;
    std::size_t next = 6 + 16 * u16(file, 4);
    for (std::size_t i = 0; i < u16(file, 4); ++i) {
        const std::size_t at = 6 + 16 * i;
        EXPECT_EQ(file.at(at), file.at(at + 1));  // square
        EXPECT_EQ(u16(file, at + 4), 1u);         // planes
        const std::uint32_t size = u32(file, at + 8), offset = u32(file, at + 12);
        EXPECT_EQ(offset, next);
        next = std::size_t{offset} + size;
        if (next > file.size()) return {};
        entries.push_back({file.at(at), u16(file, at + 6),
                           Bytes(file.begin() + offset, file.begin() + offset + size)});
    }
    EXPECT_EQ(next, file.size());
    return entries;
}

// The picture a DIB entry holds (top-down RGBA, like Image), from its colour rows.
Image dib_picture(const Entry& entry) {
    const Bytes& d = entry.data;
    EXPECT_EQ(u32(d, 0), 40u);
    const std::uint32_t w = u32(d, 4), h = u32(d, 8) / 2;
    EXPECT_EQ(u32(d, 8), 2 * w);
    EXPECT_EQ(u16(d, 14), 32u);
    EXPECT_EQ(u32(d, 16), 0u);  // uncompressed
    const std::size_t mask_stride = (w + 31) / 32 * 4;
    EXPECT_EQ(d.size(), 40 + std::size_t{w} * h * 4 + mask_stride * h);
    Image picture{w, h, Bytes(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = &d.at(40 + (std::size_t{h - 1 - y} * w + x) * 4);
            std::uint8_t* q = &picture.rgba[(std::size_t{y} * w + x) * 4];
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
        }
    return picture;
}

Image filled(std::uint32_t side, auto colour_at) {
    Image image{side, side, {}};
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            std::array<std::uint8_t, 4> c = colour_at(x, y);
            image.rgba.insert(image.rgba.end(), c.begin(), c.end());
        }
    return image;
}

TEST(IconFile, EverySizeIsResampledNotPicked) {
    // A one-pixel checkerboard has no right answer but grey (give or take the fraction of a
    // pixel a window covers at 24 and 48); a flat colour stays itself. The 256 image is the
    // picture as it is.
    struct Case {
        const char* name;
        Image picture;
        std::array<int, 4> expected;
    };
    const Case cases[] = {
        {"checkerboard",
         filled(256,
                [](auto x, auto y) {
                    const std::uint8_t v = (x + y) % 2 ? 255 : 0;
                    return std::array<std::uint8_t, 4>{v, v, v, 255};
                }),
         {128, 128, 128, 255}},
        {"flat",
         filled(256,
                [](auto, auto) {
                    return std::array<std::uint8_t, 4>{30, 140, 220, 200};
                }),
         {30, 140, 220, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = make_icon_file(c.picture, kIconSizes);
        ASSERT_TRUE(file);
        std::vector<Entry> entries = entries_of(*file);
        ASSERT_EQ(entries.size(), std::size(kIconSizes));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::uint32_t side = kIconSizes[i];
            SCOPED_TRACE(side);
            EXPECT_EQ(entries[i].side, side & 0xFF);
            EXPECT_EQ(entries[i].bits, 32u);
            std::optional<Image> picture =
                side == 256 ? decode_image(entries[i].data) : dib_picture(entries[i]);
            ASSERT_TRUE(picture);
            ASSERT_EQ(picture->width, side);
            ASSERT_EQ(picture->height, side);
            for (std::size_t p = 0; p < picture->rgba.size(); p += 4)
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(picture->rgba[p + k], c.expected[k], side == 256 ? 128 : 4)
                        << "pixel " << p / 4;
        }
    }
}

TEST(IconFile, DibRowsRunBottomUpAndTheMaskHidesTransparentPixels) {
    // Left half opaque (blue above, red below), right half transparent.
    Image picture = filled(32, [](auto x, auto y) {
        if (x >= 16) return std::array<std::uint8_t, 4>{0, 0, 0, 0};
        return y < 16 ? std::array<std::uint8_t, 4>{0, 0, 255, 255}
                      : std::array<std::uint8_t, 4>{255, 0, 0, 255};
    });
    const std::uint32_t sizes[] = {16};
    auto file = make_icon_file(picture, sizes);
    ASSERT_TRUE(file);
    std::vector<Entry> entries = entries_of(*file);
    ASSERT_EQ(entries.size(), 1u);
    const Bytes& d = entries[0].data;
    // The first stored row is the bottom one: red, as B, G, R, A.
    EXPECT_EQ(Bytes(d.begin() + 40, d.begin() + 44), (Bytes{0, 0, 255, 255}));
    const std::size_t last_row = 40 + 15 * 16 * 4;
    EXPECT_EQ(Bytes(d.begin() + last_row, d.begin() + last_row + 4), (Bytes{255, 0, 0, 255}));
    // Mask rows of 32 bits: the eight transparent pixels on the right set, the padding clear.
    const std::size_t mask = 40 + 16 * 16 * 4;
    for (int row = 0; row < 16; ++row)
        EXPECT_EQ(Bytes(d.begin() + mask + row * 4, d.begin() + mask + row * 4 + 4),
                  (Bytes{0x00, 0xFF, 0x00, 0x00}))
            << "row " << row;
}

TEST(IconFile, LargestImageIsThePngGivenOrOneMadeForIt) {
    Image picture = filled(256, [](auto x, auto y) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x),
                                           static_cast<std::uint8_t>(y), 7, 255};
    });
    const Bytes png = encode_png(picture);
    const std::uint32_t sizes[] = {256};
    auto kept = make_icon_file(picture, sizes, png);
    ASSERT_TRUE(kept);
    EXPECT_EQ(entries_of(*kept).at(0).data, png);

    // Another picture's size: the PNG bytes don't fit it, so they are not taken.
    Image small = filled(64, [](auto, auto) { return std::array<std::uint8_t, 4>{1, 2, 3, 255}; });
    auto made = make_icon_file(small, sizes, png);
    ASSERT_TRUE(made);
    auto decoded = decode_image(entries_of(*made).at(0).data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 256u);
    EXPECT_EQ(decoded->rgba, filled(256, [](auto, auto) {
                                 return std::array<std::uint8_t, 4>{1, 2, 3, 255};
                             }).rgba);
}

TEST(IconFile, RefusesWhatNoIconCanHold) {
    Image picture = filled(8, [](auto, auto) { return std::array<std::uint8_t, 4>{1, 1, 1, 255}; });
    const std::uint32_t zero[] = {0}, too_large[] = {257};
    EXPECT_FALSE(make_icon_file(picture, zero));
    EXPECT_FALSE(make_icon_file(picture, too_large));
    EXPECT_FALSE(make_icon_file(picture, {}));
    EXPECT_FALSE(make_icon_file(Image{}, kIconSizes));
}

}  // namespace
}  // namespace zumbra
