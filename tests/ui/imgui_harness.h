// A headless Dear ImGui context with the launcher's real fonts and a scripted mouse and keyboard,
// so screens and primitives run frame by frame without a window or renderer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

namespace zumbra::testing {

struct MouseState {
    ImVec2 pos{-1000, -1000};
    bool down = false;
};

// Keys are ImGuiKey_ values; a key held in one frame and not in the one before counts as pressed.
struct KeyboardState {
    std::vector<ImGuiKey> down;
    bool ctrl = false;
    std::string typed;  // UTF-8 text that arrives in this frame
};

struct ImGuiHarness {
    ImGuiContext* context = nullptr;
    ImGuiHarness();
    ~ImGuiHarness();
    ImGuiHarness(const ImGuiHarness&) = delete;
    ImGuiHarness& operator=(const ImGuiHarness&) = delete;

    // One full frame with the mouse and keyboard in this state; draw runs inside the canvas
    // window unless it opens its own, and the cursor it asked for is returned.
    ImGuiMouseCursor frame(MouseState mouse, const std::function<void()>& draw,
                           bool in_canvas = true, const KeyboardState& keys = {});
    // One frame inside the canvas whose input is whatever `feed` puts into the toolkit's state
    // (it is not reset between frames, as with a real window).
    void frame_fed(const std::function<void(ImGuiIO&)>& feed, const std::function<void()>& draw);
};

// A test suite that shares one harness: the font atlas is built once per suite, not per test.
struct HarnessSuite : ::testing::Test {
    static void SetUpTestSuite() { harness = new ImGuiHarness(); }
    static void TearDownTestSuite() {
        delete harness;
        harness = nullptr;
    }
    static inline ImGuiHarness* harness = nullptr;
};

}  // namespace zumbra::testing
