// The thread-safe handle on the window toolkit that the UI thread and workers share: repaint
// requests, window commands and delivered screenshots. The toolkit glue (src/main/window) and the
// tests stand on the other side of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/image/image.h"
#include "main/app/app_fwd.h"

namespace zumbra {

enum class WindowCommand { Show, Hide, Restore, Focus, Screenshot };

// A texture known to the renderer; id 0 means none.
struct Texture {
    std::uint64_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct UiShared;

struct UiContext {
    std::shared_ptr<UiShared> shared;
};

// The toolkit's side: how to wake the UI thread (any thread) and how to make a texture
// (UI thread). Both may be left empty, as in tests.
struct UiToolkit {
    std::function<void()> wake;
    std::function<Texture(const Image& picture, std::string_view name)> upload_texture;
    // The clock behind repaint delays; tests pin it.
    std::function<TimePoint()> now;
};

UiContext make_ui_context(UiToolkit toolkit);

// ---- Any thread ------------------------------------------------------------------------------
// Runs a frame as soon as possible.
void request_repaint(const UiContext& ui);
// Runs a frame no later than after the delay (an earlier request still wins).
void request_repaint_after(const UiContext& ui, std::chrono::milliseconds delay);
// Queues a command for the window; the UI thread carries it out before its next frame.
void send_window_command(const UiContext& ui, WindowCommand command);
// Brings the main window forward: shows it, un-minimises it and gives it the focus. The one way
// every part of the launcher shows the window.
void show_main_window(const UiContext& ui);

// ---- UI thread -------------------------------------------------------------------------------
Texture upload_texture(const UiContext& ui, const Image& picture, std::string_view name);

// ---- Toolkit glue --------------------------------------------------------------------------
std::vector<WindowCommand> take_window_commands(const UiContext& ui);
// The time of the next requested frame, cleared by taking it; nothing when none was asked for.
std::optional<TimePoint> take_repaint_deadline(const UiContext& ui);
std::optional<TimePoint> peek_repaint_deadline(const UiContext& ui);
void deliver_screenshot(const UiContext& ui, Image image);
std::vector<Image> take_screenshots(const UiContext& ui);

}  // namespace zumbra
