// Pictures in memory: decoding built-in and downloaded images, and writing them out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace zumbra {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// 8-bit RGBA pixels, row by row from the top.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes PNG, JPEG or BMP data (recognised by content) to RGBA; nothing for anything else or
// for a picture that would take more than 512 MiB decoded.
std::optional<Image> decode_image(std::span<const std::uint8_t> bytes);
// The same, for a picture that will be shrunk to `at_least` anyway: a JPEG may then come out
// reduced by a half, a quarter or an eighth while both sides stay at least that large, which
// decodes several times faster. Other formats, and JPEGs the scaling decoder turns down, decode
// in full.
std::optional<Image> decode_image(std::span<const std::uint8_t> bytes, PixelSize at_least);
// The size of a picture decode_image would take, from its header alone.
std::optional<PixelSize> image_size(std::span<const std::uint8_t> bytes);
// Writes the image in the format the path's extension names (".png", ".jpg"/".jpeg", ".bmp");
// any other extension gets PNG. False when the file couldn't be written.
bool save_image(const Image& image, const std::filesystem::path& path);
// The image as PNG bytes; empty when it holds no pixels.
std::vector<std::uint8_t> encode_png(const Image& image);

}  // namespace zumbra
