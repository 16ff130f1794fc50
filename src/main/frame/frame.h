// The per-frame controller: the launcher's only place of decision. The window toolkit calls
// frame_begin, draws when told to, then frame_end, all on the UI thread.
#pragma once

#include "main/app/launcher_app.h"

namespace zumbra {

// Hands one worker message to the part of the launcher that owns its handling.
void handle_message(LauncherApp& app, WorkerMessage message, TimePoint now);
// Drains every queued message in arrival order, then runs the clock-driven checks.
void controller_step(LauncherApp& app, TimePoint now);
// The controller step, the close request and delivered screenshots; true when the screen is
// to be drawn (never while hidden, unless a screenshot is still to be taken).
bool frame_begin(LauncherApp& app, TimePoint now, bool close_requested);
// Repaint pacing and screenshot mode, after the screen was drawn.
void frame_end(LauncherApp& app, TimePoint now);
// Sends Tick every 1.5 s so frames keep running while the window is hidden; ends when the UI
// is gone or the app stops its workers.
void start_timer_thread(LauncherApp& app);

}  // namespace zumbra
