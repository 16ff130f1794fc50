// The service for tests under Wine: a Windows program can't usefully start or wait for a Linux
// program, so zumbra-devserver-broker (a Linux program the test stage starts) runs it. One
// connection to the broker is one service: the request line names its extra arguments, the
// broker answers its port, and the service stops when this end says "stop" or closes.
#include <charconv>
#include <chrono>
#include <stdexcept>

#include "core/platform/platform.h"
#include "support/devserver.h"

namespace zumbra::testing {

struct DevServerRun {
    platform::Socket broker;
    std::string pending;  // bytes after the last line read
};

void DevServerRunEnd::operator()(DevServerRun* run) const {
    if (run) stop_devserver(*run);
    delete run;
}

namespace {

// Generous: the service packs three archives before it listens.
constexpr auto startup_timeout = std::chrono::seconds(90);
constexpr auto shutdown_timeout = std::chrono::seconds(40);
constexpr std::size_t max_line = 4096;

// The next line from the broker without its end; empty when it closes, falls silent or
// sends too much.
std::string read_line(DevServerRun& run, std::chrono::milliseconds timeout) {
    platform::set_receive_timeout(run.broker, timeout);
    for (;;) {
        if (auto end = run.pending.find('\n'); end != std::string::npos) {
            std::string line = run.pending.substr(0, end);
            run.pending.erase(0, end + 1);
            return line;
        }
        if (run.pending.size() > max_line) return {};
        std::string part = platform::receive_once(run.broker, max_line);
        if (part.empty()) return {};
        run.pending += part;
    }
}

std::uint16_t broker_port() {
    const std::optional<std::string> address = platform::env("ZUMBRA_DEVSERVER_BROKER");
    if (!address || address->empty())
        throw std::runtime_error(
            "ZUMBRA_DEVSERVER_BROKER is not set: the Windows tests reach the development web "
            "service through zumbra-devserver-broker (started on the Linux side; see "
            "tests/support/broker/devserver_broker.cpp) at 127.0.0.1:PORT");
    const std::string prefix = "127.0.0.1:";
    unsigned port = 0;
    const char* first = address->data() + prefix.size();
    const char* last = address->data() + address->size();
    if (!address->starts_with(prefix) || first == last ||
        std::from_chars(first, last, port).ptr != last || port == 0 || port > 65535)
        throw std::runtime_error("ZUMBRA_DEVSERVER_BROKER is not 127.0.0.1:PORT: " + *address);
    return static_cast<std::uint16_t>(port);
}

}  // namespace

std::unique_ptr<DevServerRun, DevServerRunEnd> start_devserver(
    const std::vector<std::string>& extra_args, int* port) {
    const std::uint16_t broker = broker_port();
    std::optional<platform::Socket> socket =
        platform::connect_loopback(broker, std::chrono::seconds(20));
    if (!socket)
        throw std::runtime_error("no zumbra-devserver-broker answers on 127.0.0.1:" +
                                 std::to_string(broker));
    std::unique_ptr<DevServerRun, DevServerRunEnd> run(new DevServerRun{std::move(*socket), {}});
    if (!platform::send_all(run->broker, nlohmann::json(extra_args).dump() + "\n"))
        throw std::runtime_error("zumbra-devserver-broker took no request");
    const std::string line = read_line(*run, startup_timeout);
    const std::string prefix = "port ";
    int answered = 0;
    if (!line.starts_with(prefix) ||
        std::from_chars(line.data() + prefix.size(), line.data() + line.size(), answered).ptr !=
            line.data() + line.size() ||
        answered <= 0 || answered > 65535)
        throw std::runtime_error("zumbra-devserver did not start (the broker said \"" + line +
                                 "\")");
    *port = answered;
    return run;
}

int stop_devserver(DevServerRun& run) {
    if (!run.broker.valid()) return 0;
    int status = 0;
    if (platform::send_all(run.broker, "stop\n")) {
        const std::string line = read_line(run, shutdown_timeout);
        const std::string prefix = "stopped ";
        if (line.starts_with(prefix))
            std::from_chars(line.data() + prefix.size(), line.data() + line.size(), status);
    }
    run.broker = platform::Socket();
    return status;
}

}  // namespace zumbra::testing
