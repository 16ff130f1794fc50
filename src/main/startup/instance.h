// One launcher per machine: the first start owns a loopback port; later starts hand their
// request ("show" or "update") to it and end. Games use the same port to call the launcher.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "core/platform/platform.h"
#include "main/app/effects.h"
#include "main/app/messages.h"
#include "main/app/ui_context.h"
#include "main/app/workers.h"

namespace zumbra {

inline constexpr std::uint16_t kInstancePort = 47732;

struct ClaimOptions {
    // The running executable; its ".old" sibling means a self-update just handed over.
    std::optional<std::filesystem::path> exe_path;
    int retries = 40;
    std::chrono::milliseconds retry_pause{150};
    // A previous launcher is known to be ending: retry even without the ".old" file.
    bool previous_ending = false;
    // Deleting the ".old" file again after a previous launcher let go of the port: Windows keeps
    // the program's file mapped a moment longer, and refuses to delete it until then.
    int removal_retries = 20;
    // Ends the retries early.
    std::stop_token stop{};
};

// Binds the instance port, retrying while the previous launcher may still hold it, and deletes
// the ".old" file once bound; when a previous launcher held the port or is ending, a deletion
// that fails is retried for a while (the same pause), and a file that stays is left for the
// next start. Nothing when another launcher keeps the port.
std::optional<platform::Socket> claim_instance_port(std::uint16_t port,
                                                    const ClaimOptions& options);
// Second start: lets the running launcher take the foreground (`let_it_come_forward`), then
// sends "update\n" or "show\n" to it; silent on any failure.
void hand_over(
    std::uint16_t port, bool update,
    const std::function<void()>& let_it_come_forward = platform::let_others_take_foreground);
// What one received line asks for: UpdateRequested (with a catalogue id, else "kestro") for
// text that begins with "update", otherwise ShowWindow. Bytes beyond the first 64 are ignored.
WorkerMessage instance_message(std::string_view received);
// How many clients may wait for their line at once; a new one then drops the oldest waiting.
inline constexpr std::size_t kMaxWaitingClients = 16;

// A client whose line hasn't arrived yet.
struct WaitingClient {
    platform::Socket socket;
    TimePoint deadline;  // 2 s after it was accepted
};

// The listener and its waiting clients, oldest first. Clients are served side by side, so an
// idle or slow one never holds up the next.
struct InstanceServer {
    platform::Socket listener;
    std::deque<WaitingClient> waiting;
    // Readable once the server is to end; may be left out.
    platform::Socket wake;
    // While accepting fails (out of descriptors, say), the listener rests until then, each rest
    // twice the last, from 50 ms up to 1 s; a client taken ends the rests.
    TimePoint listener_rests_until{};
    std::chrono::milliseconds listener_rest{0};
};

// One turn of the listener: waits for a new client or a line (at most until the first waiting
// client's time is up), then sends the message of every line that arrived or client whose 2 s
// passed (as an empty line) and brings the window forward for each; then takes the clients
// that wait at the listener. A listener that has a client waiting none of which can be taken
// rests, so a failing accept never keeps the thread busy. False once the UI is gone (a send
// failed) or the wake socket became readable.
bool serve_instance_turn(InstanceServer& server, const MessageSender& sender, const UiContext& ui);
// The listener loop on its own thread, until the UI is gone or a stop is requested.
void run_instance_server(std::stop_token stop, platform::Socket listener, MessageSender sender,
                         UiContext ui);
// The listener loop on a worker of its own. Answers its bell: a byte sent into it (through
// give_up_instance_port) ends the loop and closes the port; nothing when the system gave no
// socket pair, and the port is then held until the workers stop.
std::shared_ptr<platform::Socket> start_instance_server(Workers& workers, const Effects& effects,
                                                        platform::Socket listener,
                                                        MessageSender sender, UiContext ui);
// Ends the listener loop started with that bell, which lets go of the port a moment later.
void give_up_instance_port(const std::shared_ptr<platform::Socket>& ring);

}  // namespace zumbra
