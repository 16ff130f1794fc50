// Built-in resources embedded in the program.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zumbra::assets {

using Bytes = std::span<const std::uint8_t>;

// Sniglet Regular, the launcher's own font (WOFF, loaded through FreeType).
Bytes font_sniglet();
// Fallback font for symbols Sniglet lacks ("⚙", "✔", "→", ...): DejaVu Sans (TTF).
Bytes font_fallback();
// 1100 x 620 JPEG background of a catalogue game; empty for an unknown id.
Bytes background(std::string_view game_id);
// 256 x 256 RGBA PNG window icon.
Bytes window_icon();
// 64 x 64 RGBA PNG tray icon.
Bytes tray_icon();

}  // namespace zumbra::assets
