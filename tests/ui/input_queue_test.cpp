// The window's input queue with the real toolkit: input that arrives in one batch (a press with
// its release, a key tap, a move and a click together) still reaches the screens as a click or
// a tap, spread over as many frames as it needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/window/input_queue.h"
#include "ui/imgui_harness.h"

namespace zumbra {
namespace {

const ImVec2 kButtonAt(100, 100), kButtonSize(120, 40);
const ImVec2 kOnButton(150, 120), kBesideButton(400, 400);

struct Seen {
    int frames = 0;
    int clicks = 0;
    int enter_taps = 0;
    std::string text;
};

class InputQueueFrames : public testing::HarnessSuite {
  protected:
    InputQueue queue;

    void SetUp() override {
        queue.modifiers.ctrl = {ImGuiKey_COUNT + 1, ImGuiKey_COUNT + 2};
        // Nothing held over from another test.
        queue_input(queue, FocusChanged{false});
        queue_input(queue, FocusChanged{true});
        queue_input(queue, PointerMoved{});
        run();
    }

    // Queues one batch, then runs frames as the window does: another one at once while input
    // is left over, then two quiet ones.
    Seen run(const std::vector<InputEvent>& batch = {}) {
        for (const InputEvent& event : batch) queue_input(queue, event);
        Seen seen;
        bool more = true;
        for (int quiet = 0; quiet < 2 && seen.frames < 100;) {
            harness->frame_fed([&](ImGuiIO& io) { more = feed_input(queue, io); },
                               [&] {
                                   ImGui::SetCursorScreenPos(kButtonAt);
                                   if (ImGui::Button("Play", kButtonSize)) ++seen.clicks;
                                   if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)))
                                       ++seen.enter_taps;
                                   for (ImWchar c : ImGui::GetIO().InputQueueCharacters)
                                       seen.text += static_cast<char>(c);
                               });
            ++seen.frames;
            if (!more) ++quiet;
        }
        return seen;
    }
};

TEST_F(InputQueueFrames, InputArrivingTogetherStillClicksAndTaps) {
    struct Case {
        const char* what;
        std::vector<InputEvent> batch;
        int clicks;
        int enter_taps;
    };
    const Case cases[] = {
        {"press and release together",
         {PointerMoved{kOnButton.x, kOnButton.y}, ButtonChanged{0, true}, ButtonChanged{0, false}},
         1,
         0},
        {"a move, a click and a move away together: the click lands on the button",
         {PointerMoved{kOnButton.x, kOnButton.y}, ButtonChanged{0, true}, ButtonChanged{0, false},
          PointerMoved{kBesideButton.x, kBesideButton.y}},
         1,
         0},
        {"a double click in one batch is two clicks",
         {PointerMoved{kOnButton.x, kOnButton.y}, ButtonChanged{0, true}, ButtonChanged{0, false},
          ButtonChanged{0, true}, ButtonChanged{0, false}},
         2,
         0},
        {"a click beside the button",
         {PointerMoved{kBesideButton.x, kBesideButton.y}, ButtonChanged{0, true},
          ButtonChanged{0, false}},
         0,
         0},
        {"an Enter tap",
         {KeyChanged{ImGuiKey_Enter, true}, KeyChanged{ImGuiKey_Enter, false}},
         0,
         1},
        {"two Enter taps",
         {KeyChanged{ImGuiKey_Enter, true}, KeyChanged{ImGuiKey_Enter, false},
          KeyChanged{ImGuiKey_Enter, true}, KeyChanged{ImGuiKey_Enter, false}},
         0,
         2},
        {"a press that loses the window's focus before its release is no click",
         {PointerMoved{kOnButton.x, kOnButton.y}, ButtonChanged{0, true}, FocusChanged{false},
          FocusChanged{true}},
         0,
         0},
    };
    for (const Case& c : cases) {
        Seen seen = run(c.batch);
        EXPECT_EQ(seen.clicks, c.clicks) << c.what;
        EXPECT_EQ(seen.enter_taps, c.enter_taps) << c.what;
        EXPECT_TRUE(queue.pending.empty()) << c.what;
        run({PointerMoved{}});
    }
}

TEST_F(InputQueueFrames, TypedTextKeepsItsOrderAroundKeys) {
    // "a", Enter, "b" as a fast typist's batch: the text arrives in order and the tap is seen.
    Seen seen = run({KeyChanged{65, true}, CharacterTyped{'a'}, KeyChanged{65, false},
                     KeyChanged{ImGuiKey_Enter, true}, KeyChanged{ImGuiKey_Enter, false},
                     KeyChanged{66, true}, CharacterTyped{'b'}, KeyChanged{66, false}});
    EXPECT_EQ(seen.text, "ab");
    EXPECT_EQ(seen.enter_taps, 1);
}

TEST_F(InputQueueFrames, ModifiersFollowTheirKeysAndAFocusLossReleasesThem) {
    int left_ctrl = queue.modifiers.ctrl[0];
    queue_input(queue, KeyChanged{left_ctrl, true});
    feed_input(queue, ImGui::GetIO());
    EXPECT_TRUE(ImGui::GetIO().KeyCtrl);
    queue_input(queue, FocusChanged{false});
    feed_input(queue, ImGui::GetIO());
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl) << "a release that never arrives doesn't keep Ctrl held";
}

}  // namespace
}  // namespace zumbra
