// A web service on a loopback port that answers every request with 200 and "{}" and records
// what it received: for tests that look at the requests the launcher sends, not the answers.
// Built on the platform's loopback sockets, so it runs wherever the launcher does.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/platform.h"

namespace zumbra::testing {

struct RecordingService {
    struct Seen {
        std::string method;
        std::string path;
        std::string body;
    };

    std::optional<platform::Socket> listener;
    std::optional<std::pair<platform::Socket, platform::Socket>> wake;  // ends the loop
    std::uint16_t port = 0;
    std::thread thread;
    std::mutex mutex;
    std::vector<Seen> seen;

    // Listening once constructed: a request made before the loop runs waits in the backlog.
    RecordingService();
    ~RecordingService();
    RecordingService(const RecordingService&) = delete;
    RecordingService& operator=(const RecordingService&) = delete;

    std::vector<Seen> requests();
};

}  // namespace zumbra::testing
