// Telling whether a frame paints the picture already on screen: only an identical frame may skip
// rendering; any change a user could see, and any texture upload, draws.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "main/ui/theme.h"
#include "main/window/frame_record.h"
#include "ui/imgui_harness.h"

namespace zumbra {
namespace {

// A draw list with a filled rect, an image and text, as the screens produce them.
struct Scene {
    ImDrawList list{ImGui::GetDrawListSharedData()};
    // `lists` points at this object's own `list`, and `data` at `lists`. A copied Scene would
    // still refer to the original's, so each one is built in place.
    ImDrawList* lists[1] = {&list};
    ImDrawData data;

    // The reset opens the first draw command, and the clip rect and font texture go on before any
    // shape so that the commands carry them. Two scenes built this way have equal contents, which
    // the comparisons below rely on.
    Scene() {
        list._ResetForNewFrame();
        list.PushClipRect(ImVec2(0, 0), ImVec2(1100, 640));
        list.PushTextureID(ImGui::GetIO().Fonts->TexID);
        list.AddRectFilled(ImVec2(10, 10), ImVec2(200, 60), IM_COL32(255, 209, 102, 255), 8);
        list.AddImage(reinterpret_cast<ImTextureID>(7), ImVec2(20, 80), ImVec2(340, 260));
        list.AddText(ui::font_for_size(15), 15, ImVec2(30, 300), IM_COL32_WHITE, "LATEST UPDATES");
        data.Valid = true;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        // The totals are read after the last shape is added; anything drawn later has to update
        // them again.
        data.TotalVtxCount = list.VtxBuffer.Size;
        data.TotalIdxCount = list.IdxBuffer.Size;
        data.DisplayPos = ImVec2(0, 0);
        data.DisplaySize = ImVec2(1100, 640);
        data.FramebufferScale = ImVec2(1, 1);
    }
};

class FrameRecordTest : public testing::HarnessSuite {
  protected:
    // The shared draw data (curve tables, font) is set up by a frame.
    static void SetUpTestSuite() {
        // This static function hides the base class's one, so it has to call it, and first,
        // because the next line uses the harness.
        HarnessSuite::SetUpTestSuite();
        harness->frame({}, [] {});
    }
};

// Records an untouched scene as the frame on screen and a second, changed in one respect, as the
// next. The unchanged case shows that equal content in separate buffers matches, so the other
// cases fail to match because of their change alone.
TEST_F(FrameRecordTest, OnlyAnIdenticalFrameMatchesTheOneShown) {
    struct Case {
        std::string name;
        std::function<void(Scene&, std::uint64_t& textures)> change;
        bool same;
    };
    // The fixed positions rely on what Scene draws: vertices 0, 3 and 5 belong to the rounded
    // rect, which is added first. Reordering the scene's shapes changes what these cases touch.
    std::vector<Case> cases = {
        {"nothing changed", [](Scene&, std::uint64_t&) {}, true},
        {"a vertex moved", [](Scene& s, std::uint64_t&) { s.list.VtxBuffer[3].pos.x += 1; }, false},
        {"a vertex colour (hover)",
         [](Scene& s, std::uint64_t&) { s.list.VtxBuffer[0].col = IM_COL32(255, 218, 133, 255); },
         false},
        {"a texture coordinate", [](Scene& s, std::uint64_t&) { s.list.VtxBuffer[5].uv.y = 0.5f; },
         false},
        {"an index",
         [](Scene& s, std::uint64_t&) { std::swap(s.list.IdxBuffer[0], s.list.IdxBuffer[1]); },
         false},
        {"a texture id (new picture)",
         [](Scene& s, std::uint64_t&) {
             // Swaps the id in the draw commands only. The vertices and indices stay equal, as
             // when another picture takes the same place at the same size.
             for (ImDrawCmd& cmd : s.list.CmdBuffer)
                 if (cmd.TextureId == reinterpret_cast<ImTextureID>(7))
                     cmd.TextureId = reinterpret_cast<ImTextureID>(8);
         },
         false},
        {"a clip rect", [](Scene& s, std::uint64_t&) { s.list.CmdBuffer[0].ClipRect.z = 900; },
         false},
        {"a texture uploaded or changed", [](Scene&, std::uint64_t& textures) { ++textures; },
         false},
        {"the window resized", [](Scene& s, std::uint64_t&) { s.data.DisplaySize.y = 700; }, false},
        {"the framebuffer scale", [](Scene& s, std::uint64_t&) { s.data.FramebufferScale.x = 2; },
         false},
        {"a callback",
         [](Scene& s, std::uint64_t&) {
             // Adds a command but no vertices or indices, so the difference lies in the command
             // list alone.
             s.list.AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
         },
         false},
        // The same vertices split differently between lists is a different frame.
        {"one list more",
         [](Scene& s, std::uint64_t&) {
             // Static because `data` keeps pointing at the array and the empty list after this
             // function returns, when the frame is recorded. The second list adds no vertices, so
             // the totals stay as they were and only the number of lists goes from 1 to 2.
             static ImDrawList* two[2];
             static ImDrawList empty(ImGui::GetDrawListSharedData());
             empty._ResetForNewFrame();
             two[0] = &s.list;
             two[1] = &empty;
             s.data.CmdLists = two;
             s.data.CmdListsCount = 2;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh scenes for each case keep one change from leaking into the next.
        Scene shown_scene, next_scene;
        // Starts equal to the 4 recorded for the shown frame. Only the upload case moves it, to 5,
        // with the draw data left identical.
        std::uint64_t textures = 4;
        FrameRecord shown, next;
        record_frame(shown_scene.data, 4, shown);
        c.change(next_scene, textures);
        record_frame(next_scene.data, textures, next);
        EXPECT_EQ(same_picture(shown, next), c.same);
        // Checked both ways round, since a comparison that walks only the first record's contents
        // could miss something extra in the second.
        EXPECT_EQ(same_picture(next, shown), c.same);
    }
}

// A default-made FrameRecord stands for a screen whose content is unknown. It must match nothing,
// on either side of the comparison.
TEST_F(FrameRecordTest, NothingKnownOnScreenAlwaysDraws) {
    Scene scene;
    FrameRecord unknown, next;
    record_frame(scene.data, 0, next);
    EXPECT_FALSE(same_picture(unknown, next));
    EXPECT_FALSE(same_picture(next, unknown));
    // Two blank records are equal in content, yet must still count as different, or a first frame
    // could be skipped.
    EXPECT_FALSE(same_picture(unknown, unknown));
}

// The larger scene is recorded first, so vertices, indices or commands left over from it would
// make the reused record differ from the fresh one.
TEST_F(FrameRecordTest, ARecordReusedForAnotherFrameHoldsOnlyThatFrame) {
    Scene big, small;
    // Drops the shapes the constructor drew, along with its clip rect, which is why one is pushed
    // again.
    small.list._ResetForNewFrame();
    small.list.PushClipRect(ImVec2(0, 0), ImVec2(1100, 640));
    small.list.AddRectFilled(ImVec2(1, 1), ImVec2(2, 2), IM_COL32_WHITE);
    // The constructor's totals still count the dropped shapes, so they are taken again from the
    // redrawn list.
    small.data.TotalVtxCount = small.list.VtxBuffer.Size;
    small.data.TotalIdxCount = small.list.IdxBuffer.Size;
    FrameRecord reused, fresh;
    record_frame(big.data, 1, reused);
    record_frame(small.data, 1, reused);
    record_frame(small.data, 1, fresh);
    EXPECT_TRUE(same_picture(reused, fresh));
}

}  // namespace
}  // namespace zumbra
