/*
 * Resamples RGBA pictures in two passes, across and then down, using weights worked out once per
 * axis. decode_fitted ties the parts together: the header's size and the box give the target size,
 * the decoder may reduce towards it, and resize_area does the rest. Pictures go in and come out
 * with straight alpha; premultiply_alpha is a separate step for afterwards. Nothing is shared
 * between calls.
 */
#include "core/image/resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zumbra {
namespace {

// The source pixels one target pixel draws on along one axis, and their weights (summing to 1).
struct Tap {
    // weights[k] belongs to source pixel first + k, so a tap always covers a consecutive run.
    std::uint32_t first = 0;
    std::vector<float> weights;
};

// Both lengths must be above zero, which resize_area checks: target is a divisor, and source - 1
// would wrap.
std::vector<Tap> axis_taps(std::uint32_t source, std::uint32_t target) {
    std::vector<Tap> taps(target);
    const double scale = static_cast<double>(source) / target;
    for (std::uint32_t t = 0; t < target; ++t) {
        Tap& tap = taps[t];
        if (scale >= 1) {
            // Shrinking 5 pixels to 2 gives a scale of 2.5: target 0 spans 0 to 2.5 and weighs
            // pixels 0, 1 and 2 by 0.4, 0.4 and 0.2.
            double begin = t * scale, end = (t + 1) * scale;
            auto first = static_cast<std::uint32_t>(std::floor(begin));
            // Rounding can push the end just past the source; the cap keeps the tap inside the
            // row.
            auto last = std::min(source, static_cast<std::uint32_t>(std::ceil(end)));
            tap.first = first;
            for (std::uint32_t s = first; s < last; ++s) {
                double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
                tap.weights.push_back(static_cast<float>(std::max(covered, 0.0) / scale));
            }
        } else {
            // Pixel centres line up with the source's, so the edges repeat rather than fade.
            double centre = (t + 0.5) * scale - 0.5;
            double base = std::floor(centre);
            auto fraction = static_cast<float>(centre - base);
            // Signed, since the first centres can fall below zero: growing 2 pixels to 4 puts
            // target 0 at -0.25, so lo is -1.
            auto lo = static_cast<std::int64_t>(base);
            auto clamp = [&](std::int64_t i) {
                return static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, source - 1));
            };
            std::uint32_t a = clamp(lo), b = clamp(lo + 1);
            tap.first = a;
            // Both neighbours clamp to one pixel at an edge. Elsewhere b is a + 1, as a tap's run
            // needs: target 1 of 4 sits at 0.25 and gets 0.75 and 0.25.
            if (a == b)
                tap.weights = {1.0f};
            else
                tap.weights = {1.0f - fraction, fraction};
        }
    }
    return taps;
}

}  // namespace

PixelSize fit_within(PixelSize picture, PixelSize box) {
    if (picture.width == 0 || picture.height == 0) return {};
    // The tighter side decides: 400x300 in 100x100 takes 0.25, not 0.33, and becomes 100x75.
    double ratio = std::min(static_cast<double>(box.width) / picture.width,
                            static_cast<double>(box.height) / picture.height);
    auto side = [ratio](std::uint32_t length) {
        // A very thin picture could round to zero, which resize_area answers with an empty image.
        return static_cast<std::uint32_t>(std::max(1.0, std::round(length * ratio)));
    };
    return {side(picture.width), side(picture.height)};
}

Image resize_area(const Image& picture, PixelSize size) {
    const std::uint32_t sw = picture.width, sh = picture.height;
    if (sw == 0 || sh == 0 || size.width == 0 || size.height == 0 ||
        picture.rgba.size() != std::size_t{sw} * sh * 4)
        return {};
    const std::uint32_t tw = size.width, th = size.height;

    std::vector<Tap> columns = axis_taps(sw, tw), rows = axis_taps(sh, th);
    // Target width by source height, kept as floats so nothing is rounded between the passes. It
    // starts at zero because the taps add into it.
    std::vector<float> wide(std::size_t{tw} * sh * 4, 0.0f);
    std::vector<float> row(std::size_t{sw} * 4);
    for (std::uint32_t y = 0; y < sh; ++y) {
        // Averaging happens on premultiplied colours, so invisible pixels lend no colour.
        const std::uint8_t* bytes = &picture.rgba[std::size_t{y} * sw * 4];
        for (std::size_t x = 0; x < sw; ++x) {
            float alpha = bytes[x * 4 + 3] / 255.0f;
            // Alpha scales the colour as 0 to 1 but is itself stored as 0 to 255, hence the 255 /
            // alpha on the way out.
            for (int c = 0; c < 3; ++c) row[x * 4 + c] = bytes[x * 4 + c] * alpha;
            row[x * 4 + 3] = bytes[x * 4 + 3];
        }
        float* out = &wide[std::size_t{y} * tw * 4];
        for (std::uint32_t x = 0; x < tw; ++x) {
            const Tap& tap = columns[x];
            for (std::size_t k = 0; k < tap.weights.size(); ++k)
                for (int c = 0; c < 4; ++c)
                    out[x * 4 + c] += tap.weights[k] * row[(tap.first + k) * 4 + c];
        }
    }

    Image result{tw, th, std::vector<std::uint8_t>(std::size_t{tw} * th * 4)};
    std::vector<float> pixel(std::size_t{tw} * 4);
    for (std::uint32_t y = 0; y < th; ++y) {
        // The row is reused, so the previous sums must go first.
        std::fill(pixel.begin(), pixel.end(), 0.0f);
        const Tap& tap = rows[y];
        for (std::size_t k = 0; k < tap.weights.size(); ++k) {
            const float* in = &wide[(tap.first + k) * std::size_t{tw} * 4];
            for (std::size_t i = 0; i < pixel.size(); ++i) pixel[i] += tap.weights[k] * in[i];
        }
        std::uint8_t* out = &result.rgba[std::size_t{y} * tw * 4];
        for (std::uint32_t x = 0; x < tw; ++x) {
            float alpha = pixel[x * 4 + 3];
            auto byte = [](float v) {
                return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            };
            // Undoes the premultiplying: opaque red averaged with a clear pixel gives 127.5 red
            // and 127.5 alpha, which comes back as full red at alpha 128. Zero alpha would divide
            // by zero, so it gives black.
            for (int c = 0; c < 3; ++c)
                out[x * 4 + c] = alpha > 0 ? byte(pixel[x * 4 + c] * 255.0f / alpha) : 0;
            out[x * 4 + 3] = byte(alpha);
        }
    }
    return result;
}

Image premultiply_alpha(Image picture) {
    // Adding 127 rounds to the nearest value: 201 at alpha 128 becomes 101, where plain division
    // would give 100.
    for (std::size_t p = 0; p + 3 < picture.rgba.size(); p += 4) {
        unsigned alpha = picture.rgba[p + 3];
        for (int c = 0; c < 3; ++c)
            picture.rgba[p + c] =
                static_cast<std::uint8_t>((picture.rgba[p + c] * alpha + 127) / 255);
    }
    return picture;
}

std::optional<Image> decode_fitted(std::span<const std::uint8_t> bytes, PixelSize box) {
    std::optional<PixelSize> size = image_size(bytes);
    if (!size) return std::nullopt;
    // Taken from the header's size, so a reduced decode can't alter the final dimensions.
    const PixelSize fitted = fit_within(*size, box);
    std::optional<Image> picture = decode_image(bytes, fitted);
    if (!picture) return std::nullopt;
    Image result = resize_area(*picture, fitted);
    // resize_area reports failure as an empty image, passed on here as nothing.
    if (result.rgba.empty()) return std::nullopt;
    return result;
}

}  // namespace zumbra
