// The drawing primitives every screen is built from. They paint at fixed logical coordinates
// (origin top-left, canvas 1100 x 640) on the canvas window's draw list; nothing is laid out
// automatically.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "main/ui/theme.h"

namespace zumbra::ui {

inline constexpr float kCanvasWidth = 1100;
inline constexpr float kCanvasHeight = 640;

enum class Anchor { LeftTop, LeftCenter, Center };

struct ButtonResponse {
    bool hovered = false;
    bool pressed = false;
    bool clicked = false;
};

// What the window's renderer offers beyond the toolkit's defaults. Without a renderer (a
// headless context) everything stays unset.
struct RendererHooks {
    // A draw-list callback that makes the draw commands after it blend as premultiplied alpha;
    // ImDrawCallback_ResetRenderState goes back to straight alpha.
    ImDrawCallback premultiplied_blend = nullptr;
};
void set_renderer_hooks(const RendererHooks& hooks);
const RendererHooks& renderer_hooks();

// Paints a picture whose pixels hold premultiplied alpha into the rectangle, cropped to the UV
// range, with the top corners rounded. The vertex colours are premultiplied as well, so the
// smoothed edges fade out instead of brightening.
void paint_premultiplied_picture(ImDrawList* draw_list, ImTextureID texture, ImVec2 min, ImVec2 max,
                                 ImVec2 uv_min, ImVec2 uv_max, float rounding, ImDrawFlags corners);

// Every text painted while a recorder is set, in painting order, as given (before the
// toolkit's text cleaning); for tests that read a screen's words. nullptr stops recording.
struct PaintedText {
    std::string text;
    ImVec2 at;  // the anchor point (paint_text) or the top-left corner (text_block)
    float size = 0;
};
void record_painted_texts(std::vector<PaintedText>* into);

// Opens the one toolkit window that covers the whole display without padding, decoration,
// background, scrolling or saved settings; every primitive paints into it.
void begin_canvas(const char* name);
void end_canvas();

// The size of one line of text at the size.
ImVec2 text_size(std::string_view text, float size);
// Paints one line so that the anchor point of its box lies on pos; returns the box.
ImRect paint_text(ImDrawList* draw_list, ImVec2 pos, Anchor anchor, std::string_view text,
                  float size, Colour colour);
// Paints wrapped text with its top-left at (x, y) and moves y below it plus a gap of 10; empty
// text paints nothing and leaves y as it was.
void text_block(float x, float& y, float wrap_width, std::string_view text, float size,
                Colour colour);
// The corner radius of a button of this height.
float button_radius(bool primary, float height);
// The launcher's only button: clickable when enabled, hover-only when not (never clicked, no
// cursor change); paints a rounded rect with the label centred.
ButtonResponse paint_button(ImRect rect, std::string_view label, float size, bool primary,
                            bool enabled);

}  // namespace zumbra::ui
