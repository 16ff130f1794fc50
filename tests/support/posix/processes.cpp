/*
 * Starts programs, follows them until they are reaped, and runs a private X server for tests that
 * need a display. spawn forks a program with the environment it is given, usually from
 * child_environment, and returns a Child; reap and kill_and_reap then collect its end exactly
 * once. VirtualDisplay is built from these same pieces. The shell helpers and the /proc search
 * stand apart and share no state with them.
 */
#include "support/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace zumbra::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool Child::reap(bool block) {
    // Once reaped, the pid may belong to another process, so the stored status answers and waitpid
    // isn't called again.
    if (status) return true;
    int raw = 0;
    pid_t got = ::waitpid(pid, &raw, block ? 0 : WNOHANG);
    if (got == pid) status = raw;
    return status.has_value();
}

void Child::kill_and_reap() {
    // A child not yet reaped keeps its pid even after it ends, so the kill can't hit a stranger.
    if (pid > 0 && !reap(false)) {
        ::kill(pid, SIGKILL);
        reap(true);
    }
}

// Forked by hand rather than through a shell, so the pid is the program's own and SIGKILL hits
// exactly it.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const fs::path& out_file, const fs::path& err_file, int inherit_fd) {
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<char*> argv, envp;
    // execve doesn't write to the strings, so the const can be cast away. It also does no PATH
    // search: args[0] must be the program's path.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string out_path = out_file.string(), err_path = err_file.string();
    // Taken before the fork, for the child to compare with.
    pid_t parent = ::getpid();

    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after the prctl; one that died before it
        // shows as a changed parent pid. Linux ties the signal to the thread that forked, so that
        // thread must outlive the child.
        if (::getppid() != parent) ::_exit(127);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Clears close-on-exec in the child alone; the parent's descriptor keeps its flag and
        // doesn't leak into other programs.
        if (inherit_fd >= 0) ::fcntl(inherit_fd, F_SETFD, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (child.pid < 0) throw std::runtime_error("fork failed");
    return child;
}

namespace {

// The "=" makes a name match whole, so "HOMEPAGE=x" stays; "XDG_" has none and takes in the whole
// family.
bool is_redirected_variable(std::string_view entry) {
    for (std::string_view name :
         {"APPDATA=", "HOME=", "DISPLAY=", "XAUTHORITY=", "WAYLAND_DISPLAY=", "XDG_"})
        if (entry.starts_with(name)) return true;
    return false;
}

}  // namespace

// The test's environment with every folder the launcher (or Mesa) might write to moved into the
// temporary folder, never the real home.
std::vector<std::string> child_environment(const fs::path& root, const fs::path& appdata,
                                           const std::string& display) {
    std::vector<std::string> env;
    // Inherited entries are left out rather than followed by a second one, as a lookup could find
    // the old value first.
    for (char** entry = environ; *entry; ++entry)
        if (!is_redirected_variable(*entry)) env.emplace_back(*entry);
    fs::path home = root / "home";
    fs::create_directories(home);
    env.push_back("APPDATA=" + appdata.string());
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("XDG_STATE_HOME=" + (home / "state").string());
    // With an empty display the child gets no display variable at all, not even the inherited one.
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
}

ShellRun run_shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, n);
    int raw = ::pclose(pipe);
    // -1 stands for a shell that didn't exit by itself. Only standard output is captured.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

std::vector<pid_t> children_named(const std::string& name) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries that aren't processes have no readable stat line, and a process may end during
        // the walk; both are skipped.
        if (!std::getline(stat, line)) continue;
        // The line reads "pid (name) state parent ...", and the name may hold spaces and brackets,
        // hence the last ')': "42 (a) b) S 7" gives "a) b", S and 7.
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // Zombies have ended and only wait to be reaped. The kernel cuts names to 15 characters,
        // so a longer `name` finds nothing. "self" never gets as far as stoi, since this process
        // isn't its own parent.
        if (parent == ::getpid() && state != 'Z' && comm.starts_with(name))
            found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

std::string run_command(const std::string& command) {
    return run_shell(command).out;
}

std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    // The first match wins, as in a shell, but empty PATH entries are skipped.
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0)
            return (fs::path(dir) / name).string();
    return std::nullopt;
}

// One X server can serve all runs of a test, so the runs measure the launcher rather than an
// X server's start-up.
VirtualDisplay::VirtualDisplay(const std::string& xvfb, const fs::path& root,
                               const std::string& screen) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The pipe's write end is the one descriptor handed on; once the parent closes its copy, a
    // server that dies shows as a closed pipe.
    server = spawn({xvfb, "-displayfd", std::to_string(ready[1]), "-screen", "0", screen,
                    "-nolisten", "tcp", "-noreset"},
                   child_environment(root, root / "unused", ""), root / "xvfb.out",
                   root / "xvfb.err", ready[1]);
    ::close(ready[1]);
    // Xvfb writes the display number it picked once it accepts clients.
    std::string number;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        pollfd watch{ready[0], POLLIN, 0};
        // Short waits, so the deadline is checked at least about every 100 ms.
        if (::poll(&watch, 1, 100) <= 0) continue;
        char c = 0;
        if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(ready[0]);
    // The destructor doesn't run when a constructor throws, so the server is ended here.
    if (number.empty()) {
        server.kill_and_reap();
        throw std::runtime_error("Xvfb didn't start: " + testing::read_file(root / "xvfb.err"));
    }
    display = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    if (server.pid > 0 && !server.reap(false)) {
        ::kill(server.pid, SIGTERM);
        // SIGTERM lets the server remove its lock and socket files; after five seconds
        // kill_and_reap forces the end, and it does nothing if the server is already reaped.
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!server.reap(false) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server.kill_and_reap();
    }
}

}  // namespace zumbra::testing
