// The project's development web service (build/zumbra-devserver) as a child process of one
// test: on a free loopback port, with its own state folder, stopped when the fixture ends.
// Tests point the launcher's HTTP code at base_url() and steer the service through control().
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace zumbra::testing {

struct DevServer {
    TempDir state;  // the service's --state folder
    pid_t pid = -1;
    int port = 0;

    // Starts the service and waits for its "listening on" line; extra_args go on its command
    // line (for example {"--game-binary", path}). Throws std::runtime_error when it doesn't
    // come up.
    explicit DevServer(std::vector<std::string> extra_args = {});
    // Stops the service with SIGTERM and reaps it.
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

}  // namespace zumbra::testing
