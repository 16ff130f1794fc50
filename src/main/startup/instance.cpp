#include "main/startup/instance.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/catalogue/catalogue.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"

namespace zumbra {
namespace {

constexpr std::size_t kMaxLine = 64;
constexpr auto kLineWait = std::chrono::seconds(2);

// Written once on the UI thread when the app is created, read by the listener and tray threads.
std::atomic<std::shared_ptr<UiShared>*> g_main_window{nullptr};

}  // namespace

std::optional<platform::Socket> claim_instance_port(std::uint16_t port, const ClaimOptions& options) {
    std::optional<std::filesystem::path> old_file;
    if (options.exe_path) {
        old_file = *options.exe_path;
        *old_file += ".old";
    }
    std::error_code ec;
    bool handing_over =
        options.previous_ending || (old_file && std::filesystem::exists(*old_file, ec));
    auto listener = platform::listen_loopback(port);
    for (int i = 0; !listener && handing_over && i < options.retries; ++i) {
        std::this_thread::sleep_for(options.retry_pause);
        listener = platform::listen_loopback(port);
    }
    if (listener && old_file) std::filesystem::remove(*old_file, ec);
    return listener;
}

void hand_over(std::uint16_t port, bool update) {
    auto socket = platform::connect_loopback(port, std::chrono::milliseconds(800));
    if (!socket) return;
    platform::send_all(*socket, update ? "update\n" : "show\n");
}

WorkerMessage instance_message(std::string_view received) {
    std::string text = to_utf8_lossy(received.substr(0, kMaxLine));
    std::string_view view = text;
    if (!view.starts_with("update")) return ShowWindow{};
    std::string_view id = trim_ascii(view.substr(6));
    return UpdateRequested{std::string(is_catalogue_id(id) ? id : find_game("").id)};
}

bool serve_instance_turn(InstanceServer& server, const MessageSender& sender, const UiContext& ui) {
    // With nobody waiting there is no deadline; the wait ends now and then all the same.
    auto wait = std::chrono::milliseconds(60000);
    TimePoint now = Clock::now();
    for (const WaitingClient& client : server.waiting)
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                  std::max(client.deadline - now, Clock::duration{})));
    std::vector<const platform::Socket*> sockets{&server.listener};
    for (const WaitingClient& client : server.waiting) sockets.push_back(&client.socket);
    std::vector<bool> ready = platform::wait_readable(sockets, wait);

    now = Clock::now();
    std::deque<WaitingClient> still_waiting;
    for (std::size_t i = 0; i < server.waiting.size(); ++i) {
        WaitingClient& client = server.waiting[i];
        bool readable = ready[i + 1];
        if (!readable && now < client.deadline) {
            still_waiting.push_back(std::move(client));
            continue;
        }
        // Silence until the deadline counts as an empty line.
        std::string line = readable ? platform::receive_once(client.socket, kMaxLine) : "";
        if (!sender.send(instance_message(line))) return false;
        show_main_window();
        request_repaint(ui);
    }
    server.waiting = std::move(still_waiting);

    if (!ready[0]) return true;
    // Bounded per turn, so lines of clients already taken are read between bursts.
    for (std::size_t taken = 0; taken < kMaxWaitingClients; ++taken) {
        auto client = platform::accept_waiting_client(server.listener);
        if (!client) break;
        if (server.waiting.size() == kMaxWaitingClients) server.waiting.pop_front();
        server.waiting.push_back({std::move(*client), Clock::now() + kLineWait});
    }
    return true;
}

void run_instance_server(platform::Socket listener, MessageSender sender, UiContext ui) {
    InstanceServer server{std::move(listener), {}};
    while (serve_instance_turn(server, sender, ui)) {
    }
}

void set_main_window(const UiContext& ui) {
    // Kept for the whole run; the handle is never replaced.
    auto* handle = new std::shared_ptr<UiShared>(ui.shared);
    std::shared_ptr<UiShared>* expected = nullptr;
    if (!g_main_window.compare_exchange_strong(expected, handle)) delete handle;
}

void show_main_window() {
    std::shared_ptr<UiShared>* handle = g_main_window.load();
    if (!handle) return;
    UiContext ui{*handle};
    send_window_command(ui, WindowCommand::Show);
    send_window_command(ui, WindowCommand::Restore);
    send_window_command(ui, WindowCommand::Focus);
}

}  // namespace zumbra
