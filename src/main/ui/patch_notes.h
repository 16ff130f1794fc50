// The patch-notes area of the main screen, between y = 300 and y = 502.
#pragma once

#include <cstdint>

#include <imgui.h>

#include "main/app/app_fwd.h"

namespace zumbra::ui {

// The region of a picture's texture (0..1 on both axes) that fills a card's picture area: the
// middle, cropped on the sides that stick out, never letterboxed.
struct CropRange {
    ImVec2 uv_min;
    ImVec2 uv_max;
};
CropRange picture_crop(std::uint32_t width, std::uint32_t height);

// Paints the heading and one card per entry, or a message while there are none; a click on a
// card opens its page.
void draw_patch_notes(LauncherApp& app);

}  // namespace zumbra::ui
