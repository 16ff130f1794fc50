// What every screen shares: the palette, the colour conversion for the toolkit, the dark theme
// and the fonts baked at the sizes the screens draw with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

namespace zumbra::ui {

// 8-bit RGBA with premultiplied alpha, as the screens are designed.
struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
};

namespace palette {
inline constexpr Colour accent{255, 209, 102, 255};
inline constexpr Colour accent_hovered{255, 218, 133, 255};
inline constexpr Colour accent_pressed{217, 178, 87, 255};
inline constexpr Colour text_on_accent{27, 16, 6, 255};
inline constexpr Colour window_background{11, 11, 13, 255};
inline constexpr Colour bar_fill{13, 13, 18, 219};
inline constexpr Colour plain_text{255, 255, 255, 255};
inline constexpr Colour secondary_text{153, 153, 153, 153};
inline constexpr Colour dim_text{128, 128, 128, 128};
inline constexpr Colour disabled_text{90, 90, 90, 90};
inline constexpr Colour account_alert{255, 138, 101, 255};
}  // namespace palette

// The code points that stand for "👤" (the toolkit's 16-bit characters can't hold it) and for
// U+FFFD. Each font's glyph index is as long as its highest code point, so both live low, among
// the C1 controls that no text shows; the index ends at the symbols, not near 0xFFFF.
inline constexpr ImWchar kPersonGlyph = 0x0080;
inline constexpr ImWchar kReplacementGlyph = 0x0081;

// A premultiplied colour as the toolkit's straight-alpha ImU32; alpha 0 gives transparent.
ImU32 to_imgui(Colour colour);
// A colour given with straight alpha, for the few places the design states it that way.
ImU32 straight_to_imgui(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

// Applies the toolkit's dark colour scheme and nothing else.
void install_theme();
// The screen scales (pixels per point) text can be rasterised for.
inline constexpr float kMinTextScale = 0.5f;
inline constexpr float kMaxTextScale = 4.0f;
// Adds the toolkit's default font and ours at every drawing size to the atlas (before anything
// draws), rasterised at `scale` pixels per point, builds it and paints the person glyph into it.
// Each font keeps its size in pixels: drawing at a size in points takes the toolkit's global font
// scale of 1 / `scale` for its own widgets. False when the fonts could not be built or the scale
// is outside kMinTextScale..kMaxTextScale.
bool install_fonts(ImFontAtlas& atlas, float scale = 1.0f);
// The font baked for the size, else the nearest larger, else the largest; null before
// install_fonts.
ImFont* font_for_size(float size);
// The text ready for the toolkit: every "👤" becomes the person glyph, and U+FFFD and the C1
// controls become the replacement glyph.
std::string toolkit_text(std::string_view text);

}  // namespace zumbra::ui
