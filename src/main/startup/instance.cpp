#include "main/startup/instance.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/catalogue/catalogue.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"
#include "main/app/workers.h"

namespace zumbra {
namespace {

constexpr std::size_t kMaxLine = 64;
constexpr auto kLineWait = std::chrono::seconds(2);
constexpr auto kFirstListenerRest = std::chrono::milliseconds(50);
constexpr auto kLongestListenerRest = std::chrono::milliseconds(1000);

}  // namespace

std::optional<platform::Socket> claim_instance_port(std::uint16_t port,
                                                    const ClaimOptions& options) {
    std::optional<std::filesystem::path> old_file;
    if (options.exe_path) {
        old_file = *options.exe_path;
        *old_file += ".old";
    }
    std::error_code ec;
    bool handing_over =
        options.previous_ending || (old_file && std::filesystem::exists(*old_file, ec));
    auto listener = platform::listen_loopback(port);
    // Whether a previous launcher may have ended just now: its file may still be in use.
    const bool previous_just_ended = options.previous_ending || !listener;
    for (int i = 0; !listener && handing_over && i < options.retries; ++i) {
        if (!wait_unless_stopped(options.stop, options.retry_pause)) break;
        listener = platform::listen_loopback(port);
    }
    if (!listener || !old_file) return listener;
    const int removal_retries = previous_just_ended ? options.removal_retries : 0;
    for (int i = 0; !std::filesystem::remove(*old_file, ec) && ec && i < removal_retries; ++i)
        if (!wait_unless_stopped(options.stop, options.retry_pause)) break;
    return listener;
}

void hand_over(std::uint16_t port, bool update, const std::function<void()>& let_it_come_forward) {
    // Before the line goes out: the running launcher may raise its window as soon as it reads
    // it, and Windows lets it only while this (foreground) program allows it.
    let_it_come_forward();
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
    // With nobody waiting there is no deadline; the wait ends now and then all the same, every
    // second when no wake socket can end it early.
    auto wait = std::chrono::milliseconds(server.wake.valid() ? 60000 : 1000);
    TimePoint now = Clock::now();
    auto until = [&](TimePoint moment) {
        return std::chrono::ceil<std::chrono::milliseconds>(
            std::max(moment - now, Clock::duration{}));
    };
    for (const WaitingClient& client : server.waiting)
        wait = std::min(wait, until(client.deadline));
    // A resting listener is left out of the wait: its waiting client would end every wait at once.
    const bool resting = now < server.listener_rests_until;
    if (resting) wait = std::min(wait, until(server.listener_rests_until));
    const std::size_t first_client = resting ? 0 : 1;
    std::vector<const platform::Socket*> sockets;
    if (!resting) sockets.push_back(&server.listener);
    for (const WaitingClient& client : server.waiting) sockets.push_back(&client.socket);
    if (server.wake.valid()) sockets.push_back(&server.wake);
    std::vector<bool> ready = platform::wait_readable(sockets, wait);
    if (server.wake.valid() && ready.back()) return false;

    now = Clock::now();
    std::deque<WaitingClient> still_waiting;
    for (std::size_t i = 0; i < server.waiting.size(); ++i) {
        WaitingClient& client = server.waiting[i];
        bool readable = ready[i + first_client];
        if (!readable && now < client.deadline) {
            still_waiting.push_back(std::move(client));
            continue;
        }
        // Silence until the deadline counts as an empty line.
        std::string line = readable ? platform::receive_once(client.socket, kMaxLine) : "";
        if (!send_and_wake(sender, ui, instance_message(line))) return false;
        show_main_window(ui);
    }
    server.waiting = std::move(still_waiting);

    if (resting || !ready[0]) return true;
    // Bounded per turn, so lines of clients already taken are read between bursts.
    std::size_t taken = 0;
    for (; taken < kMaxWaitingClients; ++taken) {
        auto client = platform::accept_waiting_client(server.listener);
        if (!client) break;
        if (server.waiting.size() == kMaxWaitingClients) server.waiting.pop_front();
        server.waiting.push_back({std::move(*client), Clock::now() + kLineWait});
    }
    if (taken > 0) {
        server.listener_rest = std::chrono::milliseconds(0);
    } else {
        // A client waits, yet none could be taken: accepting fails, and would fail again at once.
        server.listener_rest =
            std::clamp(server.listener_rest * 2, std::chrono::milliseconds(kFirstListenerRest),
                       std::chrono::milliseconds(kLongestListenerRest));
        server.listener_rests_until = Clock::now() + server.listener_rest;
    }
    return true;
}

namespace {

// The loop itself: `wake` ends it once a byte arrives there; a stop sends one through `ring`.
void serve_until_ended(std::stop_token stop, platform::Socket listener, platform::Socket wake,
                       std::shared_ptr<platform::Socket> ring, const MessageSender& sender,
                       const UiContext& ui) {
    InstanceServer server{std::move(listener), {}, std::move(wake), {}, {}};
    StopWake on_stop(stop, [ring] {
        if (ring) platform::send_all(*ring, "x");
    });
    while (!stop.stop_requested() && serve_instance_turn(server, sender, ui)) {
    }
}

}  // namespace

void run_instance_server(std::stop_token stop, platform::Socket listener, MessageSender sender,
                         UiContext ui) {
    // A stop wakes the wait for clients, which may otherwise last a minute.
    auto wake = platform::wake_pair();
    if (!wake)
        return serve_until_ended(std::move(stop), std::move(listener), {}, nullptr, sender, ui);
    serve_until_ended(std::move(stop), std::move(listener), std::move(wake->first),
                      std::make_shared<platform::Socket>(std::move(wake->second)), sender, ui);
}

std::shared_ptr<platform::Socket> start_instance_server(Workers& workers, const Effects& effects,
                                                        platform::Socket listener,
                                                        MessageSender sender, UiContext ui) {
    auto wake = platform::wake_pair();
    std::shared_ptr<platform::Socket> ring;
    auto ends = std::make_shared<platform::Socket>();
    if (wake) {
        ring = std::make_shared<platform::Socket>(std::move(wake->second));
        *ends = std::move(wake->first);
    }
    auto held = std::make_shared<platform::Socket>(std::move(listener));
    start_worker(workers, effects, [held, ends, ring, sender, ui](std::stop_token stop) {
        serve_until_ended(std::move(stop), std::move(*held), std::move(*ends), ring, sender, ui);
    });
    return ring;
}

void give_up_instance_port(const std::shared_ptr<platform::Socket>& ring) {
    if (ring) platform::send_all(*ring, "x");
}

}  // namespace zumbra
