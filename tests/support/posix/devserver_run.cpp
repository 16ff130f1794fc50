// The service as a child process of the test.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/devserver.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zumbra::testing {

struct DevServerRun {
    TempDir state;  // holds the service's --state folder
    // The running child, or -1 when there is none to stop: before the spawn, after a failed one
    // and once stop_devserver has reaped it.
    pid_t pid = -1;
};

// The service is stopped before the delete, since the delete destroys the TempDir its state folder
// lies in. For a run already stopped by hand, the stop does nothing.
void DevServerRunEnd::operator()(DevServerRun* run) const {
    if (run) stop_devserver(*run);
    delete run;
}

namespace {

// Generous: the service packs three archives before it listens, slower under sanitizers.
constexpr int startup_timeout_ms = 60000;
constexpr auto shutdown_timeout = std::chrono::seconds(20);

// Reads up to the first newline; empty when the pipe closes or time runs out first.
std::string read_line(int fd, int timeout_ms) {
    std::string line;
    // One deadline covers the whole line, so a service that writes slowly can't stretch the wait
    // byte by byte.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return {};
        pollfd watch{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to go on.
        if (::poll(&watch, 1, static_cast<int>(left)) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line += c;
    }
}

}  // namespace

std::unique_ptr<DevServerRun, DevServerRunEnd> start_devserver(
    const std::vector<std::string>& extra_args, int* port) {
    // Owned from the start: a throw further down runs the deleter, which stops a child that is
    // already running.
    std::unique_ptr<DevServerRun, DevServerRunEnd> run(new DevServerRun);
    std::vector<std::string> args = {devserver_binary().string(), "--listen", "127.0.0.1:0",
                                     "--state", (run->state.path / "state").string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change until the spawn is done.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    // The child starts with no signals blocked, whatever this test thread blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // The parent closes its own write end right after this. Otherwise read_line would never see
    // the pipe close when the service dies early, and would wait out the whole timeout.
    int spawned = ::posix_spawn(&run->pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        // After a failed spawn the pid's value is unspecified; the deleter must not signal
        // whatever it names.
        run->pid = -1;
        throw std::runtime_error("cannot start " + args[0]);
    }
    std::string line = read_line(out[0], startup_timeout_ms);
    ::close(out[0]);
    const std::string prefix = "listening on http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0)
        throw std::runtime_error("zumbra-devserver did not start (it said \"" + line + "\")");
    *port = std::stoi(line.substr(prefix.size()));
    return run;
}

// Returns the raw wait status, to be taken apart with WIFEXITED and the like, or 0 when there is
// nothing to stop. A service that outlasts shutdown_timeout is killed, which shows as ended by
// SIGKILL.
int stop_devserver(DevServerRun& run) {
    if (run.pid <= 0) return 0;
    ::kill(run.pid, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + shutdown_timeout;
    // With WNOHANG, 0 means still running; the pid (reaped) and -1 (error) both end the loop.
    while (::waitpid(run.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(run.pid, SIGKILL);
            ::waitpid(run.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.pid = -1;
    return status;
}

}  // namespace zumbra::testing
