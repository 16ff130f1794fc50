/*
 * Keeps the repaint deadline, the window commands and the screenshots behind one mutex, shared by
 * every copy of a UiContext. Producers store under the lock and wake the toolkit once it is
 * released; the take functions empty what they return, so each item is handed out once. The
 * toolkit's callbacks are set before the context is handed out and are called without the lock.
 */
#include "main/app/ui_context.h"

#include <mutex>
#include <utility>

namespace zumbra {

struct UiShared {
    UiToolkit toolkit;
    std::mutex mutex;
    std::vector<WindowCommand> commands;
    std::optional<TimePoint> repaint_at;
    std::vector<Image> screenshots;
};

namespace {

void wake(const UiContext& ui) {
    if (ui.shared->toolkit.wake) ui.shared->toolkit.wake();
}

}  // namespace

UiContext make_ui_context(UiToolkit toolkit) {
    auto shared = std::make_shared<UiShared>();
    shared->toolkit = std::move(toolkit);
    return UiContext{std::move(shared)};
}

void request_repaint(const UiContext& ui) {
    request_repaint_after(ui, std::chrono::milliseconds(0));
}

void request_repaint_after(const UiContext& ui, std::chrono::milliseconds delay) {
    TimePoint at = (ui.shared->toolkit.now ? ui.shared->toolkit.now() : Clock::now()) + delay;
    {
        std::lock_guard lock(ui.shared->mutex);
        // Only an earlier time replaces the stored one: with a frame due in 1000 ms, a request for
        // 100 ms takes over and wakes the toolkit, while one for 2000 ms returns without a wake.
        if (ui.shared->repaint_at && *ui.shared->repaint_at <= at) return;
        ui.shared->repaint_at = at;
    }
    wake(ui);  // the toolkit may be waiting for a later time, or for nothing at all
}

void send_window_command(const UiContext& ui, WindowCommand command) {
    {
        std::lock_guard lock(ui.shared->mutex);
        ui.shared->commands.push_back(command);
    }
    wake(ui);
}

void show_main_window(const UiContext& ui) {
    // Each call locks by itself, so another thread's command can land between these three, but
    // their own order holds.
    send_window_command(ui, WindowCommand::Show);
    send_window_command(ui, WindowCommand::Restore);
    send_window_command(ui, WindowCommand::Focus);
}

Texture upload_texture(const UiContext& ui, const Image& picture, std::string_view name) {
    // Without an uploader the result has id 0, which means no texture.
    if (!ui.shared->toolkit.upload_texture) return {};
    return ui.shared->toolkit.upload_texture(picture, name);
}

std::vector<WindowCommand> take_window_commands(const UiContext& ui) {
    std::lock_guard lock(ui.shared->mutex);
    // Leaves an empty list behind, so a command sent while these are carried out waits for the
    // next take.
    return std::exchange(ui.shared->commands, {});
}

std::optional<TimePoint> take_repaint_deadline(const UiContext& ui) {
    std::lock_guard lock(ui.shared->mutex);
    return std::exchange(ui.shared->repaint_at, std::nullopt);
}

std::optional<TimePoint> peek_repaint_deadline(const UiContext& ui) {
    std::lock_guard lock(ui.shared->mutex);
    return ui.shared->repaint_at;
}

void deliver_screenshot(const UiContext& ui, Image image) {
    {
        std::lock_guard lock(ui.shared->mutex);
        ui.shared->screenshots.push_back(std::move(image));
    }
    wake(ui);
}

std::vector<Image> take_screenshots(const UiContext& ui) {
    std::lock_guard lock(ui.shared->mutex);
    return std::exchange(ui.shared->screenshots, {});
}

}  // namespace zumbra
