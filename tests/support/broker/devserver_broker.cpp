// zumbra-devserver-broker: runs the development web service (a Linux program) for test programs
// that can't start or wait for it themselves, such as the Windows tests running under Wine.
//
//   zumbra-devserver-broker --listen 127.0.0.1:PORT [--devserver PATH] [--service-arg ARG]...
//
// Listens on 127.0.0.1 (port 0 picks a free one) and prints "listening on 127.0.0.1:PORT" once
// clients can connect. Each connection is one service:
//   client: a JSON array of strings and a newline, the service's extra arguments
//   broker: starts PATH --listen 127.0.0.1:0 --state <fresh folder> <each --service-arg>
//           <arguments> (no shell) and
//           answers "port N" once the service listens, or "error <why>" and closes
//   client: "stop" and a newline, or closes the connection
//   broker: stops the service (SIGTERM, then SIGKILL after 20 s), removes its state folder and
//           answers "stopped <status as waitpid gave it>"
// SIGTERM or SIGINT stops every service, removes their folders and ends the broker. PATH
// defaults to zumbra-devserver beside this program. --service-arg gives every service the same
// arguments, such as the Windows demo game to pack ("--game-platform", "windows",
// "--game-binary", its path).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t max_request = 64u << 10;
constexpr auto request_timeout = std::chrono::seconds(30);
constexpr auto startup_timeout = std::chrono::seconds(60);
constexpr auto shutdown_timeout = std::chrono::seconds(20);
constexpr std::size_t max_services = 64;

fs::path devserver;
std::vector<std::string> service_args;  // before each client's own
std::atomic<bool> stopping{false};

struct Session {
    int client = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};
std::mutex sessions_mutex;
std::list<Session> sessions;

// One line from the descriptor without its end, waiting at most until the deadline; nothing
// when it closes, falls silent, fails or sends more than `limit` bytes first.
std::optional<std::string> read_line(int fd, Clock::time_point deadline, std::size_t limit) {
    std::string line;
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd watch{fd, POLLIN, 0};
        int ready = ::poll(&watch, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char c = 0;
        ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) return std::nullopt;
        if (c == '\n') return line;
        if (line.size() >= limit) return std::nullopt;
        line += c;
    }
}

void send_line(int fd, const std::string& text) {
    std::string line = text + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
        ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// The extra arguments of a request line: exactly a JSON array of strings. The service's address
// and state folder are the broker's to choose.
std::optional<std::vector<std::string>> parse_request(const std::string& line, std::string* why) {
    nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_array()) {
        *why = "the request is not a JSON array of strings";
        return std::nullopt;
    }
    std::vector<std::string> args;
    for (const nlohmann::json& arg : request) {
        if (!arg.is_string()) {
            *why = "the request is not a JSON array of strings";
            return std::nullopt;
        }
        const std::string& text = arg.get_ref<const std::string&>();
        if (text.find('\0') != std::string::npos) {
            *why = "an argument holds a NUL byte";
            return std::nullopt;
        }
        for (const char* own : {"--listen", "--state"}) {
            if (text == own || text.starts_with(std::string(own) + "=")) {
                *why = std::string(own) + " is the broker's to choose";
                return std::nullopt;
            }
        }
        args.push_back(text);
    }
    return args;
}

struct Service {
    pid_t pid = -1;
    fs::path folder;  // holds the --state folder
};

// Starts the service; its port, or nothing with the reason in *why (and nothing left running).
std::optional<int> start_service(Service& service, const std::vector<std::string>& extra,
                                 std::string* why) {
    std::string pattern = (fs::temp_directory_path() / "zumbra-broker-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        *why = "no state folder";
        return std::nullopt;
    }
    service.folder = pattern;
    std::vector<std::string> args = {devserver.string(), "--listen", "127.0.0.1:0", "--state",
                                     (service.folder / "state").string()};
    args.insert(args.end(), service_args.begin(), service_args.end());
    args.insert(args.end(), extra.begin(), extra.end());
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        *why = "pipe failed";
        return std::nullopt;
    }
    sigset_t none;
    sigemptyset(&none);
    const pid_t parent = ::getpid();
    service.pid = ::fork();
    if (service.pid == 0) {
        // The service ends with the thread that watches it, should the broker die.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        int in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0) ::_exit(127);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (service.pid < 0) {
        ::close(out[0]);
        *why = "fork failed";
        return std::nullopt;
    }
    std::optional<std::string> line = read_line(out[0], Clock::now() + startup_timeout, 4096);
    ::close(out[0]);
    const std::string prefix = "listening on http://127.0.0.1:";
    int port = 0;
    if (line && line->starts_with(prefix)) {
        const char* first = line->data() + prefix.size();
        const char* last = line->data() + line->size();
        if (std::from_chars(first, last, port).ptr != last || port <= 0 || port > 65535) port = 0;
    }
    if (port == 0) {
        *why = "zumbra-devserver did not start (it said \"" + line.value_or("") + "\")";
        return std::nullopt;
    }
    return port;
}

// Stops the service, waits for it and removes its folder; its status as waitpid gave it.
int stop_service(Service& service) {
    int status = 0;
    if (service.pid > 0) {
        ::kill(service.pid, SIGTERM);
        auto deadline = Clock::now() + shutdown_timeout;
        while (::waitpid(service.pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(service.pid, SIGKILL);
                ::waitpid(service.pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        service.pid = -1;
    }
    if (!service.folder.empty()) {
        std::error_code ec;
        fs::remove_all(service.folder, ec);
        service.folder.clear();
    }
    return status;
}

void serve(Session& session) {
    const int client = session.client;
    std::string why;
    std::optional<std::string> line =
        read_line(client, Clock::now() + request_timeout, max_request);
    std::optional<std::vector<std::string>> args;
    if (!line)
        why = "no request line";
    else
        args = parse_request(*line, &why);
    if (args) {
        Service service;
        std::optional<int> port = start_service(service, *args, &why);
        if (port) {
            send_line(client, "port " + std::to_string(*port));
            // Runs until the client says stop, closes, or the broker ends (which shuts the
            // connection down).
            std::optional<std::string> next =
                read_line(client, Clock::time_point::max(), max_request);
            int status = stop_service(service);
            if (next == "stop")
                send_line(client, "stopped " + std::to_string(status));
            else if (next)
                send_line(client, "error unknown request; stopped " + std::to_string(status));
        } else {
            stop_service(service);
        }
    }
    if (!why.empty()) {
        send_line(client, "error " + why);
        std::cerr << "zumbra-devserver-broker: " << why << "\n";
    }
    // Under the lock, so the broker's end never shuts down a descriptor number reused since.
    std::lock_guard lock(sessions_mutex);
    ::close(client);
    session.done = true;
}

// Joins the sessions that have ended.
void forget_ended_sessions() {
    std::lock_guard lock(sessions_mutex);
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (it->done) {
            it->thread.join();
            it = sessions.erase(it);
        } else {
            ++it;
        }
    }
}

int usage(const std::string& why) {
    std::cerr << "zumbra-devserver-broker: " << why
              << "\nusage: zumbra-devserver-broker --listen 127.0.0.1:PORT [--devserver PATH]"
                 " [--service-arg ARG]...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> listen;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--listen" && i + 1 < argc)
            listen = argv[++i];
        else if (arg == "--devserver" && i + 1 < argc)
            devserver = argv[++i];
        else if (arg == "--service-arg" && i + 1 < argc)
            service_args.emplace_back(argv[++i]);
        else
            return usage("unknown argument " + arg);
    }
    const std::string host = "127.0.0.1:";
    unsigned port = 0;
    if (!listen || !listen->starts_with(host) ||
        std::from_chars(listen->data() + host.size(), listen->data() + listen->size(), port).ptr !=
            listen->data() + listen->size() ||
        port > 65535)
        return usage("--listen wants 127.0.0.1:PORT (only loopback)");
    if (devserver.empty()) {
        std::error_code ec;
        devserver = fs::read_symlink("/proc/self/exe", ec).parent_path() / "zumbra-devserver";
    }
    if (::access(devserver.c_str(), X_OK) != 0)
        return usage("no zumbra-devserver at " + devserver.string());

    // Stop signals are taken by one thread with sigwait; a client gone mid-answer is no signal.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::cerr << "zumbra-devserver-broker: can't listen on " << *listen << "\n";
        return 1;
    }
    std::thread signals([listener, stop_signals] {
        int signal = 0;
        ::sigwait(&stop_signals, &signal);
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);  // ends the accept below
    });
    std::printf("listening on 127.0.0.1:%u\n", ntohs(address.sin_port));
    std::fflush(stdout);

    while (!stopping) {
        sockaddr_in peer{};
        socklen_t peer_size = sizeof peer;
        int client =
            ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (stopping) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        forget_ended_sessions();
        // Only this machine's loopback clients; the listener is bound there, so this holds.
        const bool loopback = (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
        std::lock_guard lock(sessions_mutex);
        if (!loopback || sessions.size() >= max_services) {
            send_line(client, loopback ? "error too many services" : "error not a loopback client");
            ::close(client);
            continue;
        }
        Session& session = sessions.emplace_back();
        session.client = client;
        session.thread = std::thread(serve, std::ref(session));
    }
    {
        // Every service stops: its client's connection ends as if the client had closed it.
        std::lock_guard lock(sessions_mutex);
        for (Session& session : sessions)
            if (!session.done) ::shutdown(session.client, SHUT_RDWR);
    }
    for (Session& session : sessions) session.thread.join();
    signals.join();
    ::close(listener);
    return 0;
}
