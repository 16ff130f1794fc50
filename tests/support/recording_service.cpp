/*
 * Runs a small HTTP server on one background thread that handles one connection at a time: it
 * reads a request, records it under the mutex and answers. The constructor opens the listener and
 * the wake pair before it starts the thread; the destructor writes to the pair to end the loop,
 * then joins. Tests get a copy of the record from their own thread.
 */
#include "support/recording_service.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace zumbra::testing {
namespace {

constexpr std::size_t max_request = 1u << 20;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One request from the connection, not yet answered; nothing when it broke off or made no sense.
std::optional<RecordingService::Seen> serve(const platform::Socket& client) {
    platform::set_receive_timeout(client, std::chrono::seconds(10));
    std::string data;
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        std::string part = platform::receive_once(client, 4096);
        // The size is checked before the new part is added, so a head may pass max_request by one
        // part before the loop gives up.
        if (part.empty() || data.size() > max_request) return std::nullopt;
        data += part;
    }
    const std::string head = data.substr(0, head_end);
    // Bytes that came in together with the head already belong to the body; the loop further down
    // reads only the rest.
    std::string body = data.substr(head_end + 4);
    RecordingService::Seen seen;
    const std::size_t first_space = head.find(' ');
    // Without any space, first_space + 1 wraps round to 0 and this search fails too, so one check
    // covers both.
    const std::size_t second_space = head.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) return std::nullopt;
    seen.method = head.substr(0, first_space);
    seen.path = head.substr(first_space + 1, second_space - first_space - 1);
    // Header names may come in any case, so they are looked up in a lower-case copy; method and
    // path keep their case.
    const std::string fields = lower(head);
    std::size_t length = 0;
    if (auto at = fields.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::stoul(fields.substr(at + 17));
    if (length > max_request) return std::nullopt;
    // Such a client holds its body back until it gets this interim answer, while the loop below
    // waits for the body.
    if (fields.find("\r\nexpect: 100-continue") != std::string::npos && body.size() < length)
        platform::send_all(client, "HTTP/1.1 100 Continue\r\n\r\n");
    while (body.size() < length) {
        std::string part = platform::receive_once(client, 4096);
        if (part.empty()) return std::nullopt;
        body += part;
    }
    seen.body = body.substr(0, length);
    return seen;
}

void answer(const platform::Socket& client) {
    platform::send_all(client,
                       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                       "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
}

}  // namespace

RecordingService::RecordingService() {
    listener = platform::listen_loopback(0);
    wake = platform::wake_pair();
    if (!listener || !wake) throw std::runtime_error("no loopback listener for the service");
    port = platform::local_port(*listener);
    thread = std::thread([this] {
        for (;;) {
            const platform::Socket* watched[] = {&*listener, &wake->first};
            std::vector<bool> ready = platform::wait_readable(watched, std::chrono::seconds(1));
            // ready follows the order of watched: 0 is the listener, 1 the wake socket. The wake
            // socket goes first, so waiting connections can't delay the end.
            if (ready[1]) return;
            if (!ready[0]) continue;
            std::optional<platform::Socket> client = platform::accept_waiting_client(*listener);
            if (!client) continue;
            if (std::optional<Seen> request = serve(*client)) {
                // Recorded before the answer goes out, so a caller that has its answer finds
                // its request here.
                {
                    std::lock_guard lock(mutex);
                    seen.push_back(std::move(*request));
                }
                answer(*client);
            }
        }
    });
}

RecordingService::~RecordingService() {
    platform::send_all(wake->second, "x");
    thread.join();
}

std::vector<RecordingService::Seen> RecordingService::requests() {
    std::lock_guard lock(mutex);
    return seen;
}

}  // namespace zumbra::testing
