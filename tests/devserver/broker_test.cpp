// zumbra-devserver-broker, which runs the development web service for the Windows tests under
// Wine. This program is built with the Windows edition's DevServer (support/windows/
// devserver_run.cpp uses only the platform layer), so the very code the Windows tests use is
// what talks to the broker here.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/net/http.h"
#include "core/platform/platform.h"
#include "support/devserver.h"
#include "support/processes.h"
#include "support/temp_dir.h"

// Starts real broker processes and checks the line protocol they speak over TCP: a client sends a
// JSON array of arguments and gets a "port N" or an "error" line back. Broker spawns the program
// with a TMPDIR of its own and reads the port from its output, so tests can count running services
// by their state folders, while http_status tells whether a service still answers. A service lives
// as long as the connection that asked for it, so closing the socket ends it. Other tests go
// through DevServer, which finds the broker by ZUMBRA_DEVSERVER_BROKER, so that must be set first.
extern char** environ;

namespace zumbra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DevServer;
using testing::ScopedEnv;
using testing::TempDir;

// Answers nullopt when no response head arrived, which keeps a stopped service apart from one that
// answers with an HTTP error.
std::optional<std::uint16_t> http_status(const std::string& url) {
    HttpAgent agent;
    agent.total_limit = 20s;
    agent.connect_limit = 5s;
    HttpReply reply = http_fetch(agent, HttpRequest{"GET", url, {}, {}}, 1u << 20);
    if (!reply.head) return std::nullopt;
    return reply.head->status;
}

// A broker of the test's own, its temporary folders (the services' state) in `temp`.
struct Broker {
    // Declared first because temp is built from it. It is also destroyed last, after the
    // destructor has ended the child that writes there.
    TempDir dir;
    fs::path temp = dir.path / "tmp";
    testing::Child child;
    // Stays 0 if the broker never reported a port; tests check this before they connect.
    std::uint16_t port = 0;

    explicit Broker(std::vector<std::string> extra = {}) {
        fs::create_directories(temp);
        std::vector<std::string> env;
        // Copies the environment without its TMPDIR, so the one added below is the only one and
        // the state folders land where folders() counts them.
        for (char** entry = environ; *entry; ++entry)
            if (!std::string_view(*entry).starts_with("TMPDIR=")) env.emplace_back(*entry);
        env.push_back("TMPDIR=" + temp.string());
        const fs::path build = testing::devserver_binary().parent_path();
        // Port 0 lets the system pick a free one, so the real number has to be read from the
        // output.
        std::vector<std::string> args = {(build / "zumbra-devserver-broker").string(), "--listen",
                                         "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        child = testing::spawn(args, env, dir.path / "out.txt", dir.path / "err.txt");
        const std::string prefix = "listening on 127.0.0.1:";
        testing::eventually([&] {
            const std::string out = testing::read_file(dir.path / "out.txt");
            if (!out.starts_with(prefix) || !out.ends_with("\n")) return false;
            port = static_cast<std::uint16_t>(std::stoi(out.substr(prefix.size())));
            return true;
        });
    }
    ~Broker() { child.kill_and_reap(); }

    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    // The state folders of the services it runs now.
    std::size_t folders() const {
        // Each matching name adds true, which counts as 1, and other entries add 0.
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(temp))
            count += entry.path().filename().string().starts_with("zumbra-broker-");
        return count;
    }
    // Sends one request line on a new connection and answers the broker's first line.
    std::string answer(platform::Socket& socket, const std::string& request) const {
        EXPECT_TRUE(platform::send_all(socket, request));
        platform::set_receive_timeout(socket, 60s);
        // Reads one byte at a time so that nothing after the newline is consumed, which lets a
        // caller check what follows. If the data ends early, the partial line is returned without
        // its newline.
        std::string line;
        while (!line.ends_with("\n")) {
            std::string part = platform::receive_once(socket, 1);
            if (part.empty()) break;
            line += part;
        }
        return line;
    }
};

TEST(DevServerBroker, RunsAServiceForEachConnectionAndStopsIt) {
    Broker broker;
    ASSERT_NE(broker.port, 0) << testing::read_file(broker.dir.path / "err.txt");
    ScopedEnv env("ZUMBRA_DEVSERVER_BROKER", broker.address().c_str());
    {
        DevServer server;
        DevServer other;
        EXPECT_NE(server.port, other.port);
        EXPECT_EQ(broker.folders(), 2u);
        server.control("reset");
        EXPECT_EQ(http_status(server.base_url() + "/launcher/latest.json"), 200);
        EXPECT_EQ(server.requests().size(), 1u) << "the service's own log, through the broker";
        EXPECT_EQ(other.requests().size(), 0u);

        // Kept because it is needed after the service has stopped.
        const std::string url = server.base_url();
        int status = server.stop();
        // stop() hands back a wait status, not an exit code, so it has to be taken apart with the
        // macros.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(server.stop(), 0) << "a second stop does nothing";
        EXPECT_EQ(http_status(url + "/launcher/latest.json"), std::nullopt);
        EXPECT_EQ(broker.folders(), 1u) << "its state folder is gone";
    }
    EXPECT_EQ(broker.folders(), 0u);

    // A client that goes away without a word stops its service too.
    std::optional<platform::Socket> socket = platform::connect_loopback(broker.port, 5s);
    ASSERT_TRUE(socket);
    const std::string line = broker.answer(*socket, "[]\n");
    ASSERT_TRUE(line.starts_with("port ")) << line;
    // Cuts off "port " (5 characters) and the newline: "port 41234\n" has 11, so 11 - 6 = 5
    // characters from position 5 give "41234".
    const std::string url = "http://127.0.0.1:" + line.substr(5, line.size() - 6);
    EXPECT_EQ(http_status(url + "/launcher/latest.json"), 200);
    socket.reset();
    // Nothing reports the end of the service on this path, so the test polls until the folder has
    // gone.
    EXPECT_TRUE(testing::eventually([&] { return broker.folders() == 0; }, 30s));
    EXPECT_EQ(http_status(url + "/launcher/latest.json"), std::nullopt);
}

TEST(DevServerBroker, RefusesBadRequestsAndServicesThatDontStart) {
    Broker broker;
    ASSERT_NE(broker.port, 0);
    struct Case {
        std::string request;
        std::string answer;
    };
    const Case cases[] = {
        {"not json\n", "error the request is not a JSON array of strings\n"},
        {"{\"a\":1}\n", "error the request is not a JSON array of strings\n"},
        {"[\"--game-binary\", 1]\n", "error the request is not a JSON array of strings\n"},
        {"[\"--state\", \"/\"]\n", "error --state is the broker's to choose\n"},
        {"[\"--listen=0.0.0.0:80\"]\n", "error --listen is the broker's to choose\n"},
        {"[\"a\\u0000b\"]\n", "error an argument holds a NUL byte\n"},
        {"[\"--no-such-option\"]\n", "error zumbra-devserver did not start (it said \"\")\n"},
        {"stop\n", "error the request is not a JSON array of strings\n"},
    };
    for (const Case& c : cases) {
        auto socket = platform::connect_loopback(broker.port, 5s);
        ASSERT_TRUE(socket);
        EXPECT_EQ(broker.answer(*socket, c.request), c.answer) << c.request;
        // An empty read after the error line shows that the connection was closed.
        EXPECT_EQ(platform::receive_once(*socket, 64), "") << "and closes: " << c.request;
        EXPECT_EQ(broker.folders(), 0u) << c.request;
    }
    // A request line without end within the bound is no request.
    auto socket = platform::connect_loopback(broker.port, 5s);
    ASSERT_TRUE(socket);
    // 128 << 10 is 131072 characters. The line does end in a newline, but too late to be accepted.
    EXPECT_EQ(broker.answer(*socket, "[\"" + std::string(128 << 10, 'x') + "\"]\n"),
              "error no request line\n");
}

TEST(DevServerBroker, EveryServiceGetsTheBrokersOwnArgumentsFirst) {
    struct Case {
        const char* platform;
        bool starts;  // a Windows game needs --game-binary, which no one gave
    };
    for (const Case& c : {Case{"linux", true}, Case{"windows", false}}) {
        // Each --service-arg passes on one argument, so an option and its value take two: the
        // service sees --game-platform linux.
        Broker broker({"--service-arg", "--game-platform", "--service-arg", c.platform});
        ASSERT_NE(broker.port, 0);
        auto socket = platform::connect_loopback(broker.port, 5s);
        ASSERT_TRUE(socket);
        const std::string line = broker.answer(*socket, "[]\n");
        EXPECT_EQ(line.starts_with("port "), c.starts) << c.platform << ": " << line;
        socket.reset();
        EXPECT_TRUE(testing::eventually([&] { return broker.folders() == 0; }, 30s));
    }
}

TEST(DevServerBroker, EndingTheBrokerStopsItsServices) {
    Broker broker;
    ASSERT_NE(broker.port, 0);
    auto socket = platform::connect_loopback(broker.port, 5s);
    ASSERT_TRUE(socket);
    const std::string line = broker.answer(*socket, "[]\n");
    ASSERT_TRUE(line.starts_with("port ")) << line;
    const std::string url = "http://127.0.0.1:" + line.substr(5, line.size() - 6);
    EXPECT_EQ(http_status(url + "/launcher/latest.json"), 200);
    // The socket stays open to the end of the test, so it is the broker's exit that must stop the
    // service, not a closed connection.
    ASSERT_EQ(broker.folders(), 1u);

    ::kill(broker.child.pid, SIGTERM);
    // Polls without blocking, so a broker that ignores the signal fails the test after 30 seconds
    // instead of hanging it.
    ASSERT_TRUE(testing::eventually([&] { return broker.child.reap(false); }, 30s));
    // A normal exit with code 0, not death by the signal, shows that the broker handled SIGTERM
    // and shut down in order.
    EXPECT_TRUE(WIFEXITED(*broker.child.status) && WEXITSTATUS(*broker.child.status) == 0);
    EXPECT_EQ(http_status(url + "/launcher/latest.json"), std::nullopt);
    EXPECT_EQ(broker.folders(), 0u);
}

TEST(DevServerBroker, WithoutTheBrokerTheWindowsServiceSaysWhatIsMissing) {
    // Null removes the variable for this scope, even if the tests were started with it set.
    ScopedEnv env("ZUMBRA_DEVSERVER_BROKER", nullptr);
    try {
        DevServer server;
        ADD_FAILURE() << "started without a broker";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("ZUMBRA_DEVSERVER_BROKER is not set"))
            << e.what();
    }
    // Has the form of host and port, yet it is refused because the host is a name.
    ScopedEnv other("ZUMBRA_DEVSERVER_BROKER", "localhost:80");
    EXPECT_THROW(DevServer(), std::runtime_error) << "only 127.0.0.1:PORT";
}

}  // namespace
}  // namespace zumbra
