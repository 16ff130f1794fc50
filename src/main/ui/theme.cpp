#include "main/ui/theme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <imgui_freetype.h>

#include "assets/assets.h"

namespace zumbra::ui {
namespace {

// Every size a screen draws text at; text at these sizes is crisp, anything else is scaled.
constexpr std::array<float, 11> kTextSizes = {13, 14, 15, 16, 17, 18, 20, 24, 28, 30, 38};

// Sniglet covers Latin; DejaVu Sans fills in punctuation, arrows, shapes and symbols such as
// "⚙", "✔" and "→" that Sniglet lacks. The earlier source wins where both have a glyph.
constexpr ImWchar kGlyphRanges[] = {
    0x0020, 0x007E,  // Basic Latin
    0x00A0, 0x00FF,  // Latin-1 (its C1 controls hold the glyphs of kPersonGlyph, kReplacementGlyph)
    0x0100, 0x017F,  // Latin Extended-A
    0x2000, 0x206F,  // General Punctuation
    0x20A0, 0x20CF,  // Currency
    0x2190, 0x21FF,  // Arrows
    0x25A0, 0x25FF,  // Geometric Shapes
    0x2600, 0x27BF,  // Misc Symbols + Dingbats
    0xFFFD, 0xFFFD,  // Replacement character, moved to kReplacementGlyph once built
    0,
};

constexpr std::string_view kPersonUtf8 = "\xF0\x9F\x91\xA4";      // U+1F464
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";     // U+FFFD
constexpr std::string_view kPersonToolkitUtf8 = "\xC2\x80";       // kPersonGlyph
constexpr std::string_view kReplacementToolkitUtf8 = "\xC2\x81";  // kReplacementGlyph

struct BakedFont {
    float size = 0;    // in points
    float pixels = 0;  // the size it was rasterised at
    ImFont* font = nullptr;
    int person_rect = -1;
};

std::vector<BakedFont>& baked_fonts() {
    static std::vector<BakedFont> fonts;
    return fonts;
}

std::uint8_t unpremultiply(std::uint8_t channel, std::uint8_t alpha) {
    unsigned value = (channel * 255u + alpha / 2u) / alpha;
    return static_cast<std::uint8_t>(std::min(value, 255u));
}

int person_box(float size) {
    return std::max(6, static_cast<int>(std::lround(size * 0.64f)));
}

// Coverage of a head-and-shoulders bust in the unit square, sampled at one point.
bool inside_person(float x, float y) {
    float hx = x - 0.5f, hy = y - 0.27f;
    if (hx * hx + hy * hy <= 0.215f * 0.215f) return true;
    if (y < 0.56f) return false;
    float sx = (x - 0.5f) / 0.44f, sy = (y - 1.02f) / 0.44f;
    return sx * sx + sy * sy <= 1.0f;
}

// Paints the bust into the atlas rect in white, its edges anti-aliased by 4 x 4 supersampling.
void paint_person(ImFontAtlas& atlas, const ImFontAtlasCustomRect& rect) {
    constexpr int kSamples = 4;
    for (int py = 0; py < rect.Height; ++py) {
        for (int px = 0; px < rect.Width; ++px) {
            int hits = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx)
                    hits += inside_person((px + (sx + 0.5f) / kSamples) / rect.Width,
                                          (py + (sy + 0.5f) / kSamples) / rect.Height);
            auto alpha = static_cast<std::uint8_t>(hits * 255 / (kSamples * kSamples));
            std::size_t at = static_cast<std::size_t>(rect.Y + py) * atlas.TexWidth + rect.X + px;
            if (atlas.TexPixelsAlpha8) atlas.TexPixelsAlpha8[at] = alpha;
            if (atlas.TexPixelsRGBA32) atlas.TexPixelsRGBA32[at] = IM_COL32(255, 255, 255, alpha);
        }
    }
}

// Custom glyphs are placed before the font's ascent is known; this stands the bust on the
// baseline once it is.
void seat_person_glyph(ImFont& font, int box) {
    for (ImFontGlyph& glyph : font.Glyphs) {
        if (glyph.Codepoint != kPersonGlyph) continue;
        float baseline = std::round(font.Ascent);
        glyph.Y1 = baseline;
        glyph.Y0 = baseline - static_cast<float>(box);
    }
}

// U+FFFD is baked under its own code point, then moved down to kReplacementGlyph and made the
// font's fallback, so the lookup table ends at the highest symbol.
void move_replacement_glyph(ImFont& font) {
    for (ImFontGlyph& glyph : font.Glyphs)
        if (glyph.Codepoint == 0xFFFD) glyph.Codepoint = kReplacementGlyph;
    font.FallbackChar = kReplacementGlyph;
    font.BuildLookupTable();
}

ImFont* add_font(ImFontAtlas& atlas, assets::Bytes data, float pixels, bool merge) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the bytes are part of the program
    config.MergeMode = merge;
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    return atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(data.data()),
                                      static_cast<int>(data.size()), pixels, &config, kGlyphRanges);
}

}  // namespace

ImU32 to_imgui(Colour colour) {
    if (colour.a == 0) return IM_COL32(0, 0, 0, 0);
    return IM_COL32(unpremultiply(colour.r, colour.a), unpremultiply(colour.g, colour.a),
                    unpremultiply(colour.b, colour.a), colour.a);
}

ImU32 straight_to_imgui(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return IM_COL32(r, g, b, a);
}

void install_theme() {
    ImGui::StyleColorsDark();
}

bool install_fonts(ImFontAtlas& atlas, float scale) {
    auto& fonts = baked_fonts();
    fonts.clear();
    atlas.Clear();
    if (!(scale >= kMinTextScale && scale <= kMaxTextScale)) return false;
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    // Hinted advances squeeze Sniglet at small sizes (word spaces all but vanish at 13); the
    // unhinted outlines keep its spacing and still land on whole pixels.
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_NoHinting;
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;  // no blank rows in the texture
    // The toolkit's defaults for its own font, at the scale.
    ImFontConfig toolkit_default;
    toolkit_default.OversampleH = 1;
    toolkit_default.OversampleV = 1;
    toolkit_default.PixelSnapH = true;
    toolkit_default.SizePixels = 13.0f * scale;
    atlas.AddFontDefault(&toolkit_default);

    assets::Bytes sniglet = assets::font_sniglet();
    assets::Bytes fallback = assets::font_fallback();
    for (float size : kTextSizes) {
        // Rasterised at the screen's pixels, so text on a scaled screen is drawn, not enlarged.
        float pixels = size * scale;
        ImFont* font = nullptr;
        if (!sniglet.empty()) font = add_font(atlas, sniglet, pixels, false);
        if (!fallback.empty()) {
            ImFont* merged = add_font(atlas, fallback, pixels, font != nullptr);
            if (!font) font = merged;
        }
        if (!font) return false;
        int box = person_box(pixels);
        float advance = static_cast<float>(box) + std::round(pixels * 0.12f);
        int rect = atlas.AddCustomRectFontGlyph(font, kPersonGlyph, box, box, advance,
                                                ImVec2(std::round(pixels * 0.06f), 0));
        fonts.push_back(BakedFont{size, pixels, font, rect});
    }
    if (!atlas.Build()) {
        fonts.clear();
        return false;
    }
    for (const BakedFont& baked : fonts) {
        paint_person(atlas, *atlas.GetCustomRectByIndex(baked.person_rect));
        seat_person_glyph(*baked.font, person_box(baked.pixels));
        move_replacement_glyph(*baked.font);
    }
    // The copies of the font files and the packing records are no longer needed.
    atlas.ClearInputData();
    return true;
}

ImFont* font_for_size(float size) {
    const auto& fonts = baked_fonts();
    if (fonts.empty()) return nullptr;
    for (const BakedFont& baked : fonts)
        if (baked.size >= size) return baked.font;
    return fonts.back().font;
}

std::string toolkit_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::string_view rest = text.substr(at);
        if (rest.starts_with(kPersonUtf8)) {
            out.append(kPersonToolkitUtf8);
            at += kPersonUtf8.size();
        } else if (rest.starts_with(kReplacementUtf8)) {
            out.append(kReplacementToolkitUtf8);
            at += kReplacementUtf8.size();
        } else if (rest.size() >= 2 && rest[0] == '\xC2' &&
                   static_cast<unsigned char>(rest[1]) >= 0x80 &&
                   static_cast<unsigned char>(rest[1]) <= 0x9F) {
            out.append(kReplacementToolkitUtf8);  // a C1 control, never shown as itself
            at += 2;
        } else {
            out.push_back(text[at++]);
        }
    }
    return out;
}

}  // namespace zumbra::ui
