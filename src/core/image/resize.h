// Changing the size of pictures and preparing them for the renderer.
#pragma once

#include <cstdint>

#include "core/image/image.h"

namespace zumbra {

// The largest size with the picture's aspect that fits the box: one side ends on the box, sides
// round half away from zero and are at least 1. Smaller pictures grow to fit.
PixelSize fit_within(PixelSize picture, PixelSize box);
// The picture resampled by area averaging: a target pixel that covers several source pixels is
// their average weighted by the covered area; one that covers less than a source pixel blends the
// two nearest source pixels by its position. Empty for an empty picture or size.
Image resize_area(const Image& picture, PixelSize size);
// The picture decoded and shrunk (or grown) to fit the box, as fit_within and resize_area do it;
// nothing where decode_image gives nothing.
std::optional<Image> decode_fitted(std::span<const std::uint8_t> bytes, PixelSize box);
// The straight-alpha picture with every colour multiplied by its alpha.
Image premultiply_alpha(Image picture);

}  // namespace zumbra
