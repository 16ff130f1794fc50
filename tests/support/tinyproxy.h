// Debian's tinyproxy on a free loopback port, for the tests of the system's proxy settings: a
// private configuration and log in a folder of the test, run in the foreground, stopped when the
// record ends. Linux only (support/posix/tinyproxy.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/processes.h"

namespace zumbra::testing {

struct TinyProxy {
    std::filesystem::path folder;
    int port = 0;
    Child child;

    // Starts it and waits until it accepts connections; throws std::runtime_error when it
    // doesn't come up.
    explicit TinyProxy(const std::filesystem::path& folder);
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    // "127.0.0.1:PORT"
    std::string address() const;
    // The requests it passed on, oldest first, as "METHOD URL" ("GET http://127.0.0.1:1/a").
    std::vector<std::string> requests() const;
};

}  // namespace zumbra::testing
