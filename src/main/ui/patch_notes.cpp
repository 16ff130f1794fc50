#include "main/ui/patch_notes.h"

#include "main/ui/primitives.h"

namespace zumbra::ui {

// The cards come with the patch-notes panel; until then the heading and the waiting message
// show what the area is for.
void draw_patch_notes(LauncherApp& app) {
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    paint_text(draw_list, ImVec2(32, 300), Anchor::LeftTop, "LATEST UPDATES", 15, palette::accent);
    if (app.news.empty()) {
        const char* message =
            app.news_loaded ? "Couldn't load the patch notes." : "Loading patch notes...";
        paint_text(draw_list, ImVec2(32, 330), Anchor::LeftTop, message, 16,
                   palette::secondary_text);
    }
}

}  // namespace zumbra::ui
