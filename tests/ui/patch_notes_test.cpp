// The patch-notes cards: which region of a picture fills a card, and that a click (never a mere
// hover) opens the clicked card's page.
#include <gtest/gtest.h>

#include "main/app/launcher_app.h"
#include "main/startup/command_line.h"
#include "main/ui/patch_notes.h"
#include "main/ui/primitives.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "ui/imgui_harness.h"

namespace zumbra::ui {
namespace {

using testing::ImGuiHarness;
using testing::MouseState;

// The crop keeps the card's 332:104 shape, centred in the picture: a picture that is too wide
// loses its sides, one that is too tall loses its top and bottom, and one of the same shape is
// used whole at whatever size.
TEST(PatchNotes, PicturesAreCroppedToTheCardNeverLetterboxed) {
    struct Case {
        std::uint32_t width, height;
        float u0, v0, u1, v1;
    };
    // The card's ratio is about 3.19 and a 1000x100 picture's is 10, so 0.319 of the width stays
    // visible. Half of the rest, 0.340, is cut from each side, and u runs from 0.340 to 0.660.
    const float wide = 0.5f * (1 - (332.0f / 104.0f) / 10.0f);
    // Here the ratios swap places: 0.1 / 3.19 leaves 0.031 of the height, so 0.484 is cut from the
    // top and from the bottom.
    const float tall = 0.5f * (1 - 0.1f / (332.0f / 104.0f));
    const Case cases[] = {
        {1000, 100, wide, 0, 1 - wide, 1},
        {100, 1000, 0, tall, 1, 1 - tall},
        {332, 104, 0, 0, 1, 1},
        {664, 208, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        CropRange crop = picture_crop(c.width, c.height);
        EXPECT_NEAR(crop.uv_min.x, c.u0, 1e-5);
        EXPECT_NEAR(crop.uv_min.y, c.v0, 1e-5);
        EXPECT_NEAR(crop.uv_max.x, c.u1, 1e-5);
        EXPECT_NEAR(crop.uv_max.y, c.v1, 1e-5);
    }
}

// The points in these tests assume cards 332 wide that start at x 32 and repeat every 350. The
// first card then ends at 364 and the second starts at 382, which makes x 372 a gap.
class PatchNotesCards : public testing::HarnessSuite {
  protected:
    testing::ScopedAppData appdata;
    testing::TestApp test;
    LauncherApp& app = test.app;

    void SetUp() override {
        // Only the second item has a picture, and its texture id 5 is how the blending test finds
        // it in the draw data. Its page is a full address, while the other two are paths on the
        // website.
        app.news = {NewsItem{"First", "2025-03-07", "Open Beta 1.4.2", "/updates/1-4-2", {}},
                    NewsItem{"Second", "2025-03-06", "Open Beta 1.4.1",
                             "http://127.0.0.1:9/updates/1-4-1", Texture{5, 668, 208}},
                    NewsItem{"Third", "2025-03-01", "Open Beta 1.4.0", "/updates/", {}}};
        app.news_loaded = true;
    }
    ImGuiMouseCursor draw(MouseState mouse) {
        return harness->frame(mouse, [&] { draw_patch_notes(app); });
    }
};

TEST_F(PatchNotesCards, AClickOpensThatCardsPage) {
    struct Case {
        ImVec2 at;
        std::string opened;
    };
    // A path gets website_base() in front and a full address is opened as it is. The points are
    // the middle of the second card, a spot near the first card's top left corner and one near the
    // third card's bottom right corner.
    const Case cases[] = {
        {ImVec2(32 + 350 + 167, 414), "http://127.0.0.1:9/updates/1-4-1"},
        {ImVec2(32 + 10, 330), website_base() + "/updates/1-4-2"},
        {ImVec2(32 + 700 + 330, 500), website_base() + "/updates/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        test.log->opened.clear();
        draw({c.at, false});
        draw({c.at, false});
        draw({c.at, true});
        draw({c.at, false});
        // Comparing the whole list also catches a click that opens its page twice or opens a
        // neighbour's as well.
        EXPECT_EQ(test.log->opened, std::vector<std::string>{c.opened});
    }
}

TEST_F(PatchNotesCards, HoveringShowsTheHandAndOpensNothing) {
    const ImVec2 points[] = {ImVec2(32 + 350 + 167, 414), ImVec2(32 + 167, 460)};
    for (ImVec2 at : points) {
        draw({at, false});
        EXPECT_EQ(draw({at, false}), ImGuiMouseCursor_Hand);
    }
    // Between the cards and below them nothing is a card.
    EXPECT_NE(draw({ImVec2(32 + 340, 414), false}), ImGuiMouseCursor_Hand);
    EXPECT_NE(draw({ImVec2(200, 510), false}), ImGuiMouseCursor_Hand);
    // A full press and release in the gap, so the empty log covers clicks beside the cards as well
    // as hovering over them.
    draw({ImVec2(32 + 340, 414), true});
    draw({ImVec2(32 + 340, 414), false});
    EXPECT_TRUE(test.log->opened.empty());
}

// Pictures are kept with premultiplied alpha: with a renderer, the picture is drawn between a
// switch to premultiplied blending and the switch back, and its smoothed edges carry
// premultiplied colours too (white at alpha 0 would light up the edge instead of fading it).
TEST_F(PatchNotesCards, PicturesBlendAsPremultipliedAlpha) {
    // The hook does nothing, as no renderer runs the commands; it only serves as an address to
    // look for in the command list.
    auto blend = [](const ImDrawList*, const ImDrawCmd*) {};
    set_renderer_hooks({blend});
    draw({ImVec2(-1000, -1000), false});
    // Cleared before the first assertion, so a failing ASSERT can't leave the hook set for later
    // tests.
    set_renderer_hooks({});

    const ImTextureID picture = reinterpret_cast<ImTextureID>(5);
    ImDrawData* data = ImGui::GetDrawData();
    bool found = false;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.UserCallback || cmd.TextureId != picture || cmd.ElemCount == 0) continue;
            found = true;
            // The checks below read the commands before and after this one, so both must exist.
            ASSERT_GT(c, 0);
            ASSERT_LT(c + 1, list->CmdBuffer.Size);
            EXPECT_EQ(list->CmdBuffer[c - 1].UserCallback, static_cast<ImDrawCallback>(blend));
            EXPECT_EQ(list->CmdBuffer[c + 1].UserCallback, ImDrawCallback_ResetRenderState);
            int faded = 0;
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                // An index counts from the command's IdxOffset, and the vertex it names is shifted
                // by VtxOffset. In a premultiplied colour no channel exceeds alpha, so white at
                // alpha 0 fails with 255 > 0.
                ImU32 col = list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset].col;
                unsigned alpha = col >> IM_COL32_A_SHIFT;
                EXPECT_LE((col >> IM_COL32_R_SHIFT) & 0xFF, alpha);
                if (alpha == 0) ++faded;
            }
            EXPECT_GT(faded, 0) << "the edges are smoothed";
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zumbra::ui
