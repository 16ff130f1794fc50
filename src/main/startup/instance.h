// One launcher per machine: the first start owns a loopback port; later starts hand their
// request ("show" or "update") to it and end. Games use the same port to call the launcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/platform/platform.h"
#include "main/app/messages.h"
#include "main/app/ui_context.h"

namespace zumbra {

inline constexpr std::uint16_t kInstancePort = 47732;

struct ClaimOptions {
    // The running executable; its ".old" sibling means a self-update just handed over.
    std::optional<std::filesystem::path> exe_path;
    int retries = 40;
    std::chrono::milliseconds retry_pause{150};
    // A previous launcher is known to be ending: retry even without the ".old" file.
    bool previous_ending = false;
};

// Binds the instance port, retrying while the previous launcher may still hold it, and deletes
// the ".old" file once bound. Nothing when another launcher keeps the port.
std::optional<platform::Socket> claim_instance_port(std::uint16_t port, const ClaimOptions& options);
// Second start: sends "update\n" or "show\n" to the running launcher; silent on any failure.
void hand_over(std::uint16_t port, bool update);
// What one received line asks for: UpdateRequested (with a catalogue id, else "kestro") for
// text that begins with "update", otherwise ShowWindow. Bytes beyond the first 64 are ignored.
WorkerMessage instance_message(std::string_view received);
// One turn of the listener: accept a client, read its line (waiting at most 2 s), send the
// message, bring the window forward. Accept errors are ignored.
void serve_one_client(const platform::Socket& listener, const MessageSender& sender,
                      const UiContext& ui);
// The listener loop (runs forever on its own thread).
void run_instance_server(platform::Socket listener, MessageSender sender, UiContext ui);

// The main window, reachable from any thread once the application has been created.
void set_main_window(const UiContext& ui);
// Shows, restores and raises the main window; nothing before the window exists.
void show_main_window();

}  // namespace zumbra
