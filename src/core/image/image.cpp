#include "core/image/image.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "core/text/path_text.h"

namespace zumbra {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// Only the three formats the launcher promises; stb would also take GIF, PSD, TGA and others.
bool known_format(std::span<const std::uint8_t> bytes) {
    return starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) ||
           starts_with(bytes, {0xFF, 0xD8, 0xFF}) || starts_with(bytes, {'B', 'M'});
}

// stb's writer callback: appends the encoded bytes to the std::vector<std::uint8_t> it is given.
void append_to_vector(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    auto* bytes = static_cast<std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

bool is_jpeg(std::span<const std::uint8_t> bytes) {
    return starts_with(bytes, {0xFF, 0xD8, 0xFF});
}

// The JPEG decoded at the smallest of the scaling decoder's reductions that keeps both sides at
// least `at_least`; nothing when no reduction fits or the decoder turns the data down (for a
// warning too: the full decoder then has its say, as for any JPEG).
std::optional<Image> decode_jpeg_reduced(std::span<const std::uint8_t> bytes, PixelSize full,
                                         PixelSize at_least) {
    std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitDecompress(), &tjDestroy);
    if (!handle) return std::nullopt;
    auto* data = const_cast<unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) !=
            0 ||
        width != static_cast<int>(full.width) || height != static_cast<int>(full.height))
        return std::nullopt;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    std::optional<PixelSize> best;
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        // Halves, quarters and eighths only: the decoder has fast code for those.
        if (f.num != 1 || (f.denom != 2 && f.denom != 4 && f.denom != 8)) continue;
        const auto w = static_cast<std::uint32_t>(TJSCALED(width, f));
        const auto h = static_cast<std::uint32_t>(TJSCALED(height, f));
        if (w < std::max<std::uint32_t>(at_least.width, 1) ||
            h < std::max<std::uint32_t>(at_least.height, 1))
            continue;
        if (!best || static_cast<std::uint64_t>(w) * h <
                         static_cast<std::uint64_t>(best->width) * best->height)
            best = PixelSize{w, h};
    }
    if (!best) return std::nullopt;
    Image image{best->width, best->height, {}};
    image.rgba.resize(static_cast<std::size_t>(best->width) * best->height * 4);
    // A crafted progressive JPEG can ask for endless scans; the limit refuses it instead.
    if (tjDecompress2(handle.get(), data, size, image.rgba.data(), static_cast<int>(best->width), 0,
                      static_cast<int>(best->height), TJPF_RGBA,
                      TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0)
        return std::nullopt;
    return image;
}

}  // namespace

std::optional<PixelSize> image_size(std::span<const std::uint8_t> bytes) {
    if (!known_format(bytes) || bytes.size() > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    int w = 0, h = 0, channels = 0;
    // A few kilobytes can claim a gigantic picture; such a one is refused before allocating it.
    constexpr std::uint64_t kMaxDecodedBytes = 512ull << 20;
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels) ||
        w <= 0 || h <= 0 ||
        static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4 > kMaxDecodedBytes)
        return std::nullopt;
    return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::optional<Image> decode_image(std::span<const std::uint8_t> bytes, PixelSize at_least) {
    std::optional<PixelSize> full = image_size(bytes);
    if (!full) return std::nullopt;
    if (is_jpeg(bytes))
        if (std::optional<Image> reduced = decode_jpeg_reduced(bytes, *full, at_least))
            return reduced;
    return decode_image(bytes);
}

std::optional<Image> decode_image(std::span<const std::uint8_t> bytes) {
    if (!image_size(bytes)) return std::nullopt;
    int w = 0, h = 0, channels = 0;
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4),
        &stbi_image_free);
    if (!pixels || w <= 0 || h <= 0) return std::nullopt;
    Image image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
    image.rgba.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(w) * h * 4);
    return image;
}

bool save_image(const Image& image, const std::filesystem::path& path) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return false;
    std::string ext = path_text(path.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Encoded in memory and written through the path itself: stb's own file writing takes a
    // narrow name, which on Windows is read in the ANSI code page.
    std::vector<std::uint8_t> bytes;
    int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    const void* data = image.rgba.data();
    int encoded;
    if (ext == ".jpg" || ext == ".jpeg")
        encoded = stbi_write_jpg_to_func(append_to_vector, &bytes, w, h, 4, data, 92);
    else if (ext == ".bmp")
        encoded = stbi_write_bmp_to_func(append_to_vector, &bytes, w, h, 4, data);
    else
        encoded = stbi_write_png_to_func(append_to_vector, &bytes, w, h, 4, data, w * 4);
    if (!encoded || bytes.empty()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

std::vector<std::uint8_t> encode_png(const Image& image) {
    std::vector<std::uint8_t> out;
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return out;
    int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    if (!stbi_write_png_to_func(append_to_vector, &out, w, h, 4, image.rgba.data(), w * 4))
        out.clear();
    return out;
}

}  // namespace zumbra
