// The project's development web service (build/zumbra-devserver) for one test: on a free
// loopback port, with its own state folder, stopped when the fixture ends. On Linux it is a child
// process of the test; on Windows (tests under Wine) the Linux service is started and stopped
// for the test by zumbra-devserver-broker, named by ZUMBRA_DEVSERVER_BROKER=127.0.0.1:PORT.
// Tests point the launcher's HTTP code at base_url() and steer the service through control().
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zumbra::testing {

// The running service as the system sees it (support/posix/devserver_run.cpp,
// support/windows/devserver_run.cpp).
struct DevServerRun;
struct DevServerRunEnd {
    void operator()(DevServerRun* run) const;
};

struct DevServer {
    int port = 0;  // before run, which sets it
    std::unique_ptr<DevServerRun, DevServerRunEnd> run;

    // Starts the service and waits for its "listening on" line; extra_args go on its command
    // line (for example {"--game-binary", path}). Throws std::runtime_error when it doesn't
    // come up.
    explicit DevServer(std::vector<std::string> extra_args = {});
    // Stops the service with SIGTERM, waits for it and removes its state folder.
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // "http://127.0.0.1:PORT", without a trailing slash.
    std::string base_url() const;
    // POSTs body to /_control/<action> (e.g. "publish", "fault", "reset") and returns the JSON
    // answer; throws std::runtime_error unless the service answered 200.
    nlohmann::json control(const std::string& action,
                           const nlohmann::json& body = nlohmann::json::object()) const;
    // Installs a fault for requests to path (see the README's control section for the fields).
    void fault(const std::string& path, nlohmann::json fault) const;
    // Every request the service received outside /_control/, oldest first.
    nlohmann::json requests() const;
    // Stops the service now (what the destructor does); returns its exit status as waitpid
    // gave it. Safe to call twice.
    int stop();
};

// A test suite whose tests share one service, started once for the suite.
struct DevServerSuite : ::testing::Test {
    static inline DevServer* server = nullptr;
    static void SetUpTestSuite() { server = new DevServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
};

// "http://127.0.0.1:PORT" of a loopback port with nothing behind it.
std::string dead_loopback_url();

// $ZUMBRA_BUILD_DIR/zumbra-devserver; throws std::runtime_error when the variable isn't set.
std::filesystem::path devserver_binary();

// What the system-specific halves do (not for tests).
// Starts the service with the extra arguments; its port goes to *port. Throws
// std::runtime_error when it doesn't come up.
std::unique_ptr<DevServerRun, DevServerRunEnd> start_devserver(
    const std::vector<std::string>& extra_args, int* port);
// Stops it, waits for it and removes its state; its exit status as waitpid gave it.
int stop_devserver(DevServerRun& run);

}  // namespace zumbra::testing
