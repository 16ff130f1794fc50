/*
 * Paints the patch-notes strip from app.news and opens the page of a clicked card. Each entry
 * becomes a card at a fixed place worked out from its index, with an invisible button for the
 * pointer and the picture, version line and title painted over it. Pictures are cropped through
 * their texture coordinates, so the texture itself is left alone. A click only notes the page;
 * opening it waits until the loop is over.
 */
#include "main/ui/patch_notes.h"

#include <cstdint>
#include <optional>
#include <string>

#include "main/app/launcher_app.h"
#include "main/startup/command_line.h"
#include "main/ui/primitives.h"

namespace zumbra::ui {
namespace {

// The picture area is 2 units narrower than the 334-wide card, which leaves room for the 1-unit
// border on both sides.
constexpr float kPictureWidth = 332;
constexpr float kPictureHeight = 104;
constexpr Colour kCardFill{13, 13, 18, 219};
constexpr Colour kCardStroke{31, 31, 31, 31};
constexpr Colour kNoPictureFill{20, 18, 15, 255};

ImTextureID texture_id(const Texture& texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture.id));
}

void paint_picture(ImDrawList* draw_list, const NewsItem& item, float x) {
    ImVec2 min(x + 1, 327), max(x + 1 + kPictureWidth, 327 + kPictureHeight);
    // An image with texture id 0 is treated like no image at all and gets the fill and message
    // below.
    if (item.image && item.image->id != 0) {
        CropRange crop = picture_crop(item.image->width, item.image->height);
        // Patch-note pictures are kept with premultiplied alpha.
        paint_premultiplied_picture(draw_list, texture_id(*item.image), min, max, crop.uv_min,
                                    crop.uv_max, 13, ImDrawFlags_RoundCornersTop);
        return;
    }
    draw_list->AddRectFilled(min, max, to_imgui(kNoPictureFill), 13, ImDrawFlags_RoundCornersTop);
    paint_text(draw_list, ImVec2(x + 167, 379), Anchor::Center, "No preview image for this update",
               13, palette::disabled_text);
}

// True when the card was clicked this frame.
bool draw_card(ImDrawList* draw_list, const NewsItem& item, std::size_t index) {
    // Cards are 334 wide with a gap of 16, so they start at 32, 382 and 732. The third ends at
    // 1066; a fourth would run past the canvas edge at 1100.
    float x = 32 + 350 * static_cast<float>(index);
    ImVec2 min(x, 326), max(x + 334, 502);
    ImGui::SetCursorScreenPos(min);
    // All cards use the same button name, so the index is what keeps their ids apart.
    ImGui::PushID(static_cast<int>(index));
    bool clicked = ImGui::InvisibleButton("##news-card", ImVec2(max.x - min.x, max.y - min.y));
    bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();

    if (hovered) {
        draw_list->AddRectFilled(min, max, straight_to_imgui(31, 26, 15, 235), 14);
        draw_list->AddRect(min, max, to_imgui(palette::accent), 14, 0, 1.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    } else {
        draw_list->AddRectFilled(min, max, to_imgui(kCardFill), 14);
        draw_list->AddRect(min, max, to_imgui(kCardStroke), 14, 0, 1.0f);
    }
    paint_picture(draw_list, item, x);
    paint_text(draw_list, ImVec2(x + 14, 438), Anchor::LeftTop, item.v + "  \xC2\xB7  " + item.date,
               13, palette::accent);
    // text_block moves its y argument below the text, so it needs a variable even though the new
    // value is not used.
    float title_y = 456;
    text_block(x + 14, title_y, 306, item.title, 16, palette::plain_text);
    return clicked;
}

}  // namespace

// Compares the picture's shape with the card's, about 3.19 to 1, and trims the longer direction
// evenly about the middle. A 1000 x 200 picture has ratio 5 and keeps u from about 0.18 to 0.82; a
// 1920 x 1080 one keeps v from about 0.22 to 0.78. A zero side returns the whole texture and
// avoids a division by zero.
CropRange picture_crop(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return {ImVec2(0, 0), ImVec2(1, 1)};
    double a = static_cast<double>(width) / height;
    double area = static_cast<double>(kPictureWidth) / kPictureHeight;
    if (a > area) {
        auto half = static_cast<float>(0.5 * area / a);
        return {ImVec2(0.5f - half, 0), ImVec2(0.5f + half, 1)};
    }
    auto half = static_cast<float>(0.5 * a / area);
    return {ImVec2(0, 0.5f - half), ImVec2(1, 0.5f + half)};
}

void draw_patch_notes(LauncherApp& app) {
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    paint_text(draw_list, ImVec2(32, 300), Anchor::LeftTop, "LATEST UPDATES", 15, palette::accent);
    if (app.news.empty()) {
        const char* message =
            app.news_loaded ? "Couldn't load the patch notes." : "Loading patch notes...";
        paint_text(draw_list, ImVec2(32, 330), Anchor::LeftTop, message, 16,
                   palette::secondary_text);
    }
    // Opened only after every card is drawn, so the page opens once even if clicks overlap.
    std::optional<std::string> page;
    for (std::size_t i = 0; i < app.news.size(); ++i)
        if (draw_card(draw_list, app.news[i], i)) page = site_url(app.news[i].url);
    if (page) app.effects.open_target(*page);
}

}  // namespace zumbra::ui
