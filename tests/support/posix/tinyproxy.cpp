#include "support/tinyproxy.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/platform/platform.h"

namespace zumbra::testing {

namespace fs = std::filesystem;

namespace {

// A loopback port nobody listens on now; the proxy takes it a moment later (a start that loses
// the port to someone else is tried again).
int free_port() {
    auto listener = platform::listen_loopback(0);
    if (!listener) throw std::runtime_error("no free loopback port");
    return platform::local_port(*listener);
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TinyProxy::TinyProxy(const fs::path& where) : folder(where) {
    auto program = find_program("tinyproxy");
    if (!program) throw std::runtime_error("tinyproxy is not installed");
    fs::create_directories(folder);
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = free_port();
        fs::remove(folder / "tinyproxy.log");
        // Loopback only, for this machine's clients only; it passes requests to loopback origins
        // as to any other, and runs as the test's user.
        std::ofstream(folder / "tinyproxy.conf")
            << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n"
            << "Allow 127.0.0.1\nDisableViaHeader Yes\nLogLevel Info\n"
            << "LogFile \"" << (folder / "tinyproxy.log").string() << "\"\n";
        child = spawn({*program, "-d", "-c", (folder / "tinyproxy.conf").string()},
                      {"PATH=/usr/bin:/bin"}, folder / "stdout.txt", folder / "stderr.txt");
        bool up = eventually(
            [&] {
                return child.reap(false) ||
                       file_text(folder / "tinyproxy.log").find("Accepting connections") !=
                           std::string::npos;
            },
            std::chrono::seconds(20));
        if (up && !child.reap(false)) return;
        child.kill_and_reap();
    }
    throw std::runtime_error("tinyproxy did not start: " + file_text(folder / "tinyproxy.log") +
                             file_text(folder / "stderr.txt"));
}

TinyProxy::~TinyProxy() {
    child.kill_and_reap();
}

std::string TinyProxy::address() const {
    return "127.0.0.1:" + std::to_string(port);
}

std::vector<std::string> TinyProxy::requests() const {
    std::vector<std::string> found;
    std::istringstream log(file_text(folder / "tinyproxy.log"));
    const std::string mark = "]: Request (file descriptor ";
    for (std::string line; std::getline(log, line);) {
        auto at = line.find(mark);
        if (at == std::string::npos) continue;
        auto start = line.find("): ", at);
        if (start == std::string::npos) continue;
        std::string request = line.substr(start + 3);
        // "GET http://host/path HTTP/1.1" without its version
        if (auto version = request.rfind(" HTTP/"); version != std::string::npos)
            request.resize(version);
        found.push_back(request);
    }
    return found;
}

}  // namespace zumbra::testing
