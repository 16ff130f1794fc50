/*
 * Builds one Dear ImGui context with the launcher's theme and fonts and steps it by hand, with no
 * platform or renderer backend behind it. The constructor has to complete the font atlas before
 * the first NewFrame. After that a frame takes its input, calls NewFrame, draws and calls Render,
 * so its draw data can be read until the next frame starts. frame() overwrites the mouse and key
 * state, while frame_fed() leaves that to its callback.
 */
#include "ui/imgui_harness.h"

#include <stdexcept>

#include "main/ui/primitives.h"
#include "main/ui/theme.h"

namespace zumbra::testing {

ImGuiHarness::ImGuiHarness() {
    context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With null file names ImGui writes no settings or log file next to the tests.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(ui::kCanvasWidth, ui::kCanvasHeight);
    io.DeltaTime = 1.0f / 60.0f;
    // The key map is the identity: the harness holds keys by their ImGuiKey_ values.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    ui::install_theme();
    if (!ui::install_fonts(*io.Fonts)) throw std::runtime_error("fonts did not build");
    // The texture data is what a renderer would upload; asking for it completes the atlas.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
}

ImGuiHarness::~ImGuiHarness() {
    ImGui::DestroyContext(context);
}

ImGuiMouseCursor ImGuiHarness::frame(MouseState mouse, const std::function<void()>& draw,
                                     bool in_canvas, const KeyboardState& keys) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse.pos;
    io.MouseDown[0] = mouse.down;
    for (bool& down : io.KeysDown) down = false;
    for (ImGuiKey key : keys.down) io.KeysDown[key] = true;
    io.KeyCtrl = keys.ctrl;
    if (!keys.typed.empty()) io.AddInputCharactersUTF8(keys.typed.c_str());
    ImGui::NewFrame();
    if (in_canvas) ui::begin_canvas("##test-canvas");
    draw();
    if (in_canvas) ui::end_canvas();
    // NewFrame resets the cursor to the arrow, so this is what the current draw asked for.
    ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    ImGui::Render();
    return cursor;
}

void ImGuiHarness::frame_fed(const std::function<void(ImGuiIO&)>& feed,
                             const std::function<void()>& draw) {
    feed(ImGui::GetIO());
    ImGui::NewFrame();
    ui::begin_canvas("##test-canvas");
    draw();
    ui::end_canvas();
    ImGui::Render();
}

}  // namespace zumbra::testing
