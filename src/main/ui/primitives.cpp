/*
 * Turns fixed coordinates into toolkit windows, invisible buttons and draw-list shapes. Painting
 * has to happen between begin_canvas and end_canvas, or inside another open window, because
 * buttons and text blocks take the current window's draw list. Buttons first register an item with
 * the toolkit, then choose colours from its answer, then paint their label through the same text
 * path as everything else. That path cleans the text, measures it, paints it and moves the glyphs
 * onto whole pixels. Two pieces of state outlive a frame: the text recorder and the renderer
 * hooks.
 */
#include "main/ui/primitives.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

namespace zumbra::ui {
namespace {

constexpr Colour kDisabledPrimaryFill{89, 84, 77, 255};
constexpr Colour kSecondaryFill{0, 0, 0, 140};
constexpr Colour kSecondaryStroke{31, 31, 31, 31};

// The colours of one button in one state, picked before anything is painted.
struct Looks {
    ImU32 fill = 0;
    ImU32 stroke = 0;  // 0 = no stroke
    Colour label;
};

// Disabled is settled before hover, so hovering a disabled button changes nothing. Pressed is
// tested before hovered because a pressed button is also hovered. Secondary buttons have no look
// of their own for being pressed.
Looks button_looks(bool primary, bool enabled, bool hovered, bool pressed) {
    if (primary) {
        if (!enabled) return {to_imgui(kDisabledPrimaryFill), 0, palette::dim_text};
        Colour fill = pressed   ? palette::accent_pressed
                      : hovered ? palette::accent_hovered
                                : palette::accent;
        return {to_imgui(fill), 0, palette::text_on_accent};
    }
    if (enabled && hovered)
        return {straight_to_imgui(38, 33, 20, 204), to_imgui(palette::accent), palette::accent};
    return {to_imgui(kSecondaryFill), to_imgui(kSecondaryStroke),
            enabled ? palette::plain_text : palette::disabled_text};
}

// Buttons are told apart by label and place, so equal labels elsewhere stay distinct.
std::string place_id(ImRect rect) {
    char place[96];
    // The id holds the rectangle to one decimal, so a button that moves or changes width gets a
    // new id. If that happens between press and release, the toolkit no longer sees the same item
    // and the click is lost.
    std::snprintf(place, sizeof place, "##button@%.1f,%.1f,%.1f,%.1f", rect.Min.x, rect.Min.y,
                  rect.Max.x, rect.Max.y);
    return place;
}

}  // namespace

void begin_canvas(const char* name) {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // NoBringToFrontOnFocus keeps a click on the canvas from raising it above the panels that lie
    // in windows of their own.
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoNav);
    // Begin has already taken the three style values. Popping them here keeps them from leaking
    // into windows opened before end_canvas.
    ImGui::PopStyleVar(3);
}

void end_canvas() {
    ImGui::End();
}

// Measures with the same font choice and text cleaning as paint_text, so layouts built on it match
// what is painted. Without a font the size is zero.
ImVec2 text_size(std::string_view text, float size) {
    ImFont* font = font_for_size(size);
    if (!font) return ImVec2(0, 0);
    std::string shown = toolkit_text(text);
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size());
}

namespace {
// Returns a reference to the stored pointer so that the setter can replace it. The vector belongs
// to the caller, who must stop recording before destroying it.
std::vector<PaintedText>*& text_recorder() {
    static std::vector<PaintedText>* recorder = nullptr;
    return recorder;
}

void note_painted(std::string_view text, ImVec2 at, float size) {
    if (std::vector<PaintedText>* recorder = text_recorder())
        recorder->push_back({std::string(text), at, size});
}

// The toolkit places text on whole points. On a screen with a fractional scale a whole point is
// not a whole pixel, and a glyph between pixels is smeared over two; each glyph painted since
// `first_vertex` (four vertices each, as the toolkit adds them) moves to the nearest pixel. Glyphs
// are whole pixels in size at the scale their font was rasterised for, so they then land exactly.
void snap_glyphs_to_pixels(ImDrawList* draw_list, int first_vertex) {
    ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    if (scale.x == 1.0f && scale.y == 1.0f) return;
    // A scale of zero or less can't be divided by below, so the glyphs stay where they are.
    if (scale.x <= 0.0f || scale.y <= 0.0f) return;
    ImVector<ImDrawVert>& vertices = draw_list->VtxBuffer;
    for (int at = first_vertex; at + 4 <= vertices.Size; at += 4) {
        // The first vertex sets the shift for all four, so a glyph moves without being stretched.
        // At scale 1.5 a corner at x = 11 is pixel 16.5; it rounds to 17, which is 11.33 in
        // logical units, so the glyph moves right by 0.33.
        ImVec2 corner = vertices[at].pos;
        float dx = std::round(corner.x * scale.x) / scale.x - corner.x;
        float dy = std::round(corner.y * scale.y) / scale.y - corner.y;
        for (int i = at; i < at + 4; ++i) {
            vertices[i].pos.x += dx;
            vertices[i].pos.y += dy;
        }
    }
}
}  // namespace

void record_painted_texts(std::vector<PaintedText>* into) {
    text_recorder() = into;
}

ImRect paint_text(ImDrawList* draw_list, ImVec2 pos, Anchor anchor, std::string_view text,
                  float size, Colour colour) {
    // Recorded before the font is looked up, so a context without fonts still reports its texts.
    note_painted(text, pos, size);
    ImFont* font = font_for_size(size);
    if (!font) return ImRect(pos, pos);
    std::string shown = toolkit_text(text);
    const char* begin = shown.data();
    const char* end = begin + shown.size();
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end);
    // LeftTop uses pos as it is; the other anchors step back by half the measured size. A centred
    // text of 40 x 20 at (570, 97) starts at (550, 87).
    ImVec2 top_left = pos;
    if (anchor == Anchor::LeftCenter) top_left.y -= extent.y * 0.5f;
    if (anchor == Anchor::Center)
        top_left = ImVec2(pos.x - extent.x * 0.5f, pos.y - extent.y * 0.5f);
    ImRect box(top_left, ImVec2(top_left.x + extent.x, top_left.y + extent.y));
    if (!shown.empty() && colour.a != 0) {
        // Must be read before AddText: only vertices added after this index belong to this text
        // and may be moved.
        int first_vertex = draw_list->VtxBuffer.Size;
        draw_list->AddText(font, size, top_left, to_imgui(colour), begin, end);
        snap_glyphs_to_pixels(draw_list, first_vertex);
    }
    return box;
}

void text_block(float x, float& y, float wrap_width, std::string_view text, float size,
                Colour colour) {
    if (text.empty()) return;
    note_painted(text, ImVec2(x, y), size);
    ImFont* font = font_for_size(size);
    if (!font) return;
    std::string shown = toolkit_text(text);
    const char* begin = shown.data();
    const char* end = begin + shown.size();
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap_width, begin, end);
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    int first_vertex = draw_list->VtxBuffer.Size;
    draw_list->AddText(font, size, ImVec2(x, y), to_imgui(colour), begin, end, wrap_width);
    snap_glyphs_to_pixels(draw_list, first_vertex);
    // Leaves y ready for the next block: a text 32 high that starts at 456 moves it to 498.
    // Without a font the function has already returned and y is unchanged.
    y += extent.y + 10;
}

float button_radius(bool primary, float height) {
    // The limit is exclusive: a primary button 60 high still gets 10, while the main button, 66
    // high, gets 14.
    return primary && height > 60 ? 14.0f : 10.0f;
}

ButtonResponse paint_button(ImRect rect, std::string_view label, float size, bool primary,
                            bool enabled) {
    ButtonResponse response;
    std::string place = place_id(rect);
    // The toolkit asserts on an invisible button with a zero side, so the click area is at least 1
    // x 1. The painted rectangle keeps its given size.
    ImVec2 extent(std::max(rect.GetWidth(), 1.0f), std::max(rect.GetHeight(), 1.0f));
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::PushID(label.data(), label.data() + label.size());
    if (enabled) {
        response.clicked = ImGui::InvisibleButton(place.c_str(), extent);
        response.hovered = ImGui::IsItemHovered();
        // An item stays active while the button is held, even after the pointer leaves it.
        // Requiring hover as well drops the pressed look when the pointer is dragged off.
        response.pressed = ImGui::IsItemActive() && response.hovered;
        if (response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    } else {
        // Still an item, so it keeps hover from reaching what lies beneath it.
        ImGui::BeginDisabled(true);
        ImGui::InvisibleButton(place.c_str(), extent);
        // Without this flag the toolkit reports a disabled item as not hovered.
        response.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
        ImGui::EndDisabled();
    }
    ImGui::PopID();

    Looks looks = button_looks(primary, enabled, response.hovered, response.pressed);
    float radius = button_radius(primary, rect.GetHeight());
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddRectFilled(rect.Min, rect.Max, looks.fill, radius);
    if (looks.stroke != 0) draw_list->AddRect(rect.Min, rect.Max, looks.stroke, radius, 0, 1.0f);
    paint_text(draw_list, rect.GetCenter(), Anchor::Center, label, size, looks.label);
    return response;
}

namespace {
// Holds the one copy of the hooks for the program, with every hook unset until set_renderer_hooks
// is called.
RendererHooks& hooks_slot() {
    static RendererHooks hooks;
    return hooks;
}
}  // namespace

void set_renderer_hooks(const RendererHooks& hooks) {
    hooks_slot() = hooks;
}

const RendererHooks& renderer_hooks() {
    return hooks_slot();
}

// The blend callback must be queued before the image and the reset after it, since draw-list
// callbacks run in order with the draw commands. Without a blend hook the picture is drawn with
// the usual blending and its vertex colours stay as they are.
void paint_premultiplied_picture(ImDrawList* draw_list, ImTextureID texture, ImVec2 min, ImVec2 max,
                                 ImVec2 uv_min, ImVec2 uv_max, float rounding,
                                 ImDrawFlags corners) {
    ImDrawCallback blend = renderer_hooks().premultiplied_blend;
    if (blend) draw_list->AddCallback(blend, nullptr);
    int first = draw_list->VtxBuffer.Size;
    draw_list->AddImageRounded(texture, min, max, uv_min, uv_max, IM_COL32_WHITE, rounding,
                               corners);
    if (!blend) return;
    for (int i = first; i < draw_list->VtxBuffer.Size; ++i) {
        ImU32& col = draw_list->VtxBuffer[i].col;
        unsigned alpha = (col >> IM_COL32_A_SHIFT) & 0xFF;
        auto scaled = [&](unsigned shift) {
            // Multiplies a channel by alpha, with 127 added to round to the nearest value. White
            // at alpha 128 gives (255 * 128 + 127) / 255 = 128, and a fully transparent edge
            // vertex becomes 0 in every channel.
            return ((((col >> shift) & 0xFF) * alpha + 127) / 255) << shift;
        };
        col = scaled(IM_COL32_R_SHIFT) | scaled(IM_COL32_G_SHIFT) | scaled(IM_COL32_B_SHIFT) |
              (alpha << IM_COL32_A_SHIFT);
    }
    draw_list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace zumbra::ui
